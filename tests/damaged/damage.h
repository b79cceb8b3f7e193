#pragma once

// Builders of damaged Jet 4 files for the tests: each takes the bytes of a
// healthy file (one our writer produced, or one Access made) and patches the
// structures that docs/jet4-format.md describes, so that a reader meets the
// faults found in the wild — a usage map of size 0, a property record of
// length 0, a long-value chain that points back at itself — or a truncated
// file, or seeded random byte flips that can be replayed from the seed.
//
// Every patch returns an empty text on success, else why it could not be
// applied (the file is then unchanged or only partly changed: discard it).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace korvel::test::damage {

inline constexpr int kPageSize = 4096;

// One row of MSysObjects.
struct CatalogEntry {
    QString name;
    int type = 0;  // Type & 0x7F; 1 = table
    quint32 flags = 0;
    int tdefPage = 0;  // Id & 0xFFFFFF
    int page = 0;      // where the catalog row lies
    int row = 0;
    bool isUserTable() const { return type == 1 && (flags & 0x80000002u) == 0; }
};

// The catalog of a Jet 4 file; empty with *error set when it cannot be read.
QList<CatalogEntry> readCatalog(const QByteArray& file, QString* error = nullptr);

// The table's owned-pages map becomes a row of length 0 (a new, empty row on
// the map's page; the definition points at it).
QString zeroUsageMap(QByteArray& file, const QString& table);

// The table's catalog row gets a property blob (LvProp) whose second record
// (a value block, after a valid name block) has the length 0.
QString zeroLengthPropertyRecord(QByteArray& file, const QString& table);

// The table's catalog row gets a property blob (LvProp) stored as a chain of
// long-value rows whose only piece names itself as the next one.
QString cyclicPropertyChain(QByteArray& file, const QString& table);

// The table's catalog row gets a property blob that is neither "MR2" nor
// "KKD": libmdb says so and prints the blob as a hex dump on standard output.
QString foreignPropertyBlob(QByteArray& file, const QString& table);

// The first value of the memo column that is kept outside its row (one
// long-value row or a chain) becomes a chain whose piece names itself as the
// next one.
QString cyclicMemoChain(QByteArray& file, const QString& table, const QString& column);

// Every long-value row of the file becomes a piece of one chain, in file
// order (each row's first four bytes name the next), and every value of the
// memo column kept as 12 bytes or more points at its first piece as a chain
// of the largest length a value can declare: every memo reads as all the
// file's long values. *values (when given) is how many values now point
// there.
QString memosIntoOneChain(QByteArray& file, const QString& table, const QString& column,
                          int* values = nullptr);

// The first length bytes (length may cut inside a page).
QByteArray truncated(const QByteArray& file, qsizetype length);

// count bytes at positions drawn from seed, each XORed with a non-zero value
// drawn from seed. The same seed gives the same file.
QByteArray flipped(const QByteArray& file, quint32 seed, int count);

// Where one table's structures lie in a healthy file, for damage aimed by
// hand. Offsets are into the file.
struct RowBytes {
    int page = 0;
    int row = 0;
    qsizetype slot = 0;       // the row's entry in its page's offset table
    qsizetype start = 0;      // the row's first byte
    qsizetype end = 0;        // one past its last
    qsizetype varCount = -1;  // its count of variable columns; -1: it has none
    // Offset i of its variable-offset table (i = the count: the end of the
    // variable data), when varCount >= 0.
    qsizetype varOffset(int i) const { return varCount - 2 - 2 * qsizetype(i); }
};
struct TableBytes {
    qsizetype definition = 0;  // the TDEF page
    qsizetype usageMap = -1;   // the usage map row, and one past it
    qsizetype usageMapEnd = -1;
    QList<RowBytes> rows;  // the live rows, in page and slot order
    // A column's slot in the variable-offset tables; -1 for a fixed column
    // or none of that name.
    int varIndex(const QString& column) const;
    QList<QPair<QString, int>> varIndexes;
};
// Empty, with *error, when the table is not there to find.
TableBytes tableBytes(const QByteArray& file, const QString& table, QString* error);
quint16 get16(const QByteArray& file, qsizetype at);
void set16(QByteArray& file, qsizetype at, quint16 value);

// A small base written by our own writer, shaped like a dish base: the list
// table "Base_ID" (BD_Name, BD_Table) naming the tables "Soups" and
// "Salads", each with text, long, double, boolean and memo columns; some memo
// values inline, one on a single long-value row, one along a chain.
QByteArray sampleBase();

// Whole-file helpers.
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

}  // namespace korvel::test::damage

namespace korvel::test::damage {

// Damaged copies of one healthy Jet 4 file, numbered: mutant (seed, index)
// is always the same bytes, so that a finding names its mutant. The kind of
// damage is index % kKinds; what is hit and how comes from the seed and the
// index. Each aims at a structure the readers interpret: data page heads,
// row-offset slots, rows' column counts, variable-offset tables and null
// masks, memo pointers and long-value chains, usage maps, table-definition
// counts and column entries, truncations at and off page boundaries, and
// plain byte flips in a table's pages or anywhere.
class Mutator {
public:
    enum Kind {
        PageHead,
        RowSlot,
        RowColumnCount,
        VarOffsets,
        NullMask,
        MemoPointer,
        LongValueChain,
        UsageMap,
        DefinitionCounts,
        Truncation,
        TableByteFlips,
        AnyByteFlip,
        kKinds
    };
    static QString kindName(int kind);

    explicit Mutator(const QByteArray& healthy);
    // False (with why()) when the file has no user table to aim at.
    bool usable() const { return !m_tables.isEmpty(); }
    QString why() const { return m_why; }

    struct Mutant {
        QByteArray bytes;
        int kind = 0;
        QString how;  // what was changed, for the report
    };
    Mutant make(quint32 seed, quint32 index) const;

    struct Shape;  // what the mutator found in the file

private:
    QByteArray m_healthy;
    QList<std::shared_ptr<const Shape>> m_tables;
    QString m_why;
};

}  // namespace korvel::test::damage
