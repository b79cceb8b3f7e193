#pragma once

// The one seam through which the db layer reads Access files. Everything that
// crosses it is plain data (texts, QVariant values, lists), so that the
// reading can move into a supervised helper process — damaged files can make
// libmdb crash or loop — or to another library without touching the registry
// and the cursor above it.

#include "base/result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <memory>

namespace korvel::db {

// Jet's own column type codes.
enum class JetType : int {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,  // 16-bit
    Long = 0x04,     // 32-bit
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0a,
    Ole = 0x0b,
    Memo = 0x0c,
    Guid = 0x0f,
    Numeric = 0x10,
    Complex = 0x12,
};

// "text", "memo", "long", ... as korvel-base's JSON names the types; the Jet
// name ("byte", "single", "currency", "ole", "binary", "guid", "numeric",
// "complex") for the others; "type<n>" for a code Jet does not define.
QString jetTypeName(int type);

struct ColumnInfo {
    QString name;
    int type = int(JetType::Text);  // a JetType code (kept as int: files may hold others)
    int size = 0;                   // Jet's declared size in bytes
};

// A whole table, rows in the order the file stores them. Every value is a
// null QVariant for a Null, else by column type:
//   Text, Memo                 QString (memo read whole)
//   Boolean                    bool (never Null in Jet)
//   Byte, Integer, Long, Complex  qint64
//   Single, Double, Currency, Numeric  double (doubles bit-exact from the file)
//   DateTime                   QDateTime in Qt::UTC, used as a zone-less
//                              carrier of the stored wall-clock value
//   Binary, Ole, Guid          QByteArray
struct TableData {
    QString name;
    QList<ColumnInfo> columns;
    QList<QVariantList> rows;
};

// What an open or a read of the reader gives instead of its value, and why
// (the error's words, which may be empty for NoSuchTable). The numbers
// travel on the helper's wire (readerprotocol.h).
//   NoSuchTable  the file holds no table of that name (a read only).
//   Failed       the file could not be opened as a Jet database, or the
//                table could not be read as it is stored (a damaged file, a
//                helper that crashed, stalled or ran out of a limit).
//   Changed      the file was written while it was read, so the rows may mix
//                two of its states (a read only).
//   OverBudget   the request's answer grew past its byte budget (a crafted
//                or damaged file; a real table of a dish base is far
//                smaller).
enum class ReadCause : std::uint8_t { Ok, NoSuchTable, Failed, Changed, OverBudget };
inline constexpr ReadCause kLastReadCause = ReadCause::OverBudget;

// A file that opened.
struct OpenedFile {
    QStringList tables;  // user tables, in catalog order
    // Set when the file opened but its rows are read the slow way (whole
    // tables through libmdb) because our page reader could not map it: why.
    QString slowReading;
    // What is plainly wrong with a file that still opened, one text each: a
    // length that is no whole number of pages (a file cut short), a table
    // whose definition the catalogue places past the file's end.
    QStringList damage;
};

// Failed when the file does not open (the error says why).
using OpenResult = Result<OpenedFile, ReadCause>;
// A table, or why it did not read (any cause).
using ReadResult = Result<TableData, ReadCause>;

// What readRows reads of a table.
struct RowRequest {
    // Indexes into the table's columns of the values to convert; every other
    // value comes back Null. Empty: every column.
    QList<int> columns;
    // When >= 0, the index of a Text column: only rows whose value in it may
    // equal key without regard to letter case are read (through an index of
    // that column, built on first use and kept while the file is open).
    // These are candidates, in stored order: the caller still applies its own
    // comparison. Ignored for a column of another type.
    int keyColumn = -1;
    QString key;
    // Text and memo values of a Jet 4 file as their stored bytes (a JetText
    // value) instead of QString: the reader helper's form for the wire, so
    // that a text is converted once, on the receiving side.
    bool storedTextForm = false;
    // Text and memo columns whose values the caller reads unscrambled (the
    // dish base's four-digit groups, keyOffset being the installation's key):
    // a value that unscrambles cleanly may come back unscrambled (an
    // UnscrambledText value; the helper sends its character codes, a quarter
    // of the stored size) instead of its text.
    // Never a column the caller compares: the codes are not the text.
    QList<int> codedColumns;
    int keyOffset = 0;
};

// A stored text made only of four-digit groups, each one a Windows-1251
// code plus the key offset, given unscrambled: a character a group. The
// stored text is Set_Code(text, keyOffset) (jetwire/scrambledform.h): the two forms
// map one to one, since every character came from a code.
struct UnscrambledText {
    QString text;
};

// A Jet 4 text as stored (plain UCS-2 or compressed); decodeJet4Text
// (jetwire/jet4text.h) gives its characters.
struct JetText {
    QByteArray bytes;
};

// The form in which texts are compared for an index: each code point case
// folded, as Jet's (and QString's) case-insensitive comparison does, so that
// texts that compare equal have equal keys.
QString foldedKey(const QString& text);

// Who reads the rows of a table. Auto: our page reader (pagereader.h) for
// Jet 4 files, libmdb itself for the files the page reader does not read
// (Jet 3, encrypted pages): what the servers use. Libmdb: libmdb alone, the
// reference the page reader is held against. Pages: the page reader alone,
// a file it does not read failing to open. The catalog and the table
// definitions are libmdb's in every case.
enum class RowSource { Auto, Libmdb, Pages };

// One open file. Not copyable; one reader per connection.
class TableReader {
public:
    virtual ~TableReader() = default;
    virtual OpenResult open(const QString& path) = 0;
    // The table named (compared without regard to letter case): its name and
    // columns, no rows.
    virtual ReadResult readSchema(const QString& name) = 0;
    // The rows of that table that the request selects, in stored order.
    virtual ReadResult readRows(const QString& name, const RowRequest& request) = 0;
    // The whole table.
    ReadResult readTable(const QString& name) { return readRows(name, RowRequest{}); }
    virtual void close() = 0;
    // The process that reads for this reader, while one runs (0: none, or
    // the reading happens in this process).
    virtual qint64 helperProcessId() const { return 0; }
};

}  // namespace korvel::db

// Each holds one implicitly shared array: a QVariant keeps it in place.
Q_DECLARE_TYPEINFO(korvel::db::JetText, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(korvel::db::UnscrambledText, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(korvel::db::JetText)
Q_DECLARE_METATYPE(korvel::db::UnscrambledText)
