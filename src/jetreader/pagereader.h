#pragma once

// Our own reader of a Jet 4 table's data pages, used inside the reader helper
// where libmdb would cost a seek, a read and an iconv call for every page,
// row and value. libmdb still reads the catalog and the table definitions;
// this reads only what they describe: the pages a table's usage map owns,
// the rows on them, their values and memo chains. The page and row layout is
// written up in docs/jet4-format.md; where libmdb reads a layout in a
// particular way (which rows it skips, how it decodes text), this reads it in
// the same way, so that both give the same rows and values — the tests hold
// them side by side on every file they have.
//
// Every offset and length read from the file is checked before it is used,
// and a damaged file is read as libmdb reads it: the rows libmdb skips are
// skipped, the values it reads as Null are Null. Where libmdb's reading of a
// damaged row would depend on bytes outside the page (its other page
// buffer), the scanner notes a fault and the caller refuses the table rather
// than guess. docs/reader-checks.md lists every check and what it does.

#include "jetreader/pagecheck.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <vector>

namespace korvel::db {

namespace wire {
class Encoder;
}

// One column as the table definition describes it (libmdb's reading of it).
struct ColumnLayout {
    int type = 0;         // Jet's type code
    int number = 0;       // the column's number: its bit in the null mask
    int varIndex = 0;     // its slot in a row's table of variable offsets
    int fixedOffset = 0;  // its place in the fixed area (fixed columns)
    bool fixed = false;
    int size = 0;          // declared size in bytes
    int numericScale = 0;  // NUMERIC columns: digits after the point
};

struct TableLayout {
    std::uint32_t definitionPage = 0;  // the TDEF page: owner of the table's data pages
    int variableColumns = 0;           // the definition's count of variable columns
    QList<ColumnLayout> columns;       // in the order rows are reported
    QByteArray usageMap;               // the owned-pages map row, as stored
};

// A row's place in the file. Only the db layer's helper ever sees one.
struct RowLocation {
    std::uint32_t page = 0;
    std::uint16_t row = 0;
};

// A Jet 4 file mapped for reading.
class PageFile {
public:
    static constexpr int kPageSize = 4096;

    PageFile() = default;
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    // Maps path; false with *why when it cannot.
    bool open(const QString& path, QString* why);
    void close();
    bool isOpen() const { return m_data != nullptr; }

    // Page n as libmdb reads it, or null when libmdb cannot read it. libmdb
    // reads every page that starts at or before the end of the file: the
    // last one, cut short or starting right at the end, with zeros where the
    // file ends. A page given is used by the read under way: the check set
    // with watch() sums it, the tail page included (a copy taken at open: a
    // write there since shows only where it changed the file's stamp).
    const unsigned char* page(std::uint32_t n) const {
        const unsigned char* bytes = n < m_pages    ? m_data + std::size_t(n) * kPageSize
                                     : n == m_pages ? m_tail
                                                    : nullptr;
        if (bytes && m_check) m_check->touch(n, bytes);
        if (n != m_lastGiven) {
            m_lastGiven = n;
            ++m_pageChanges;
        }
        return bytes;
    }
    std::uint32_t pageCount() const { return m_pages; }
    // How often page() has given another page than the one before: how far
    // a read has gone through the mapping, roughly, since it was opened.
    std::uint64_t pageChanges() const { return m_pageChanges; }
    // Unmaps the pages read so far from this process (they stay in the
    // system's page cache and map again on their next use, unchanged: the
    // mapping is shared and read-only). A scan of a large file would else
    // keep all of it resident here.
    void release() const;
    // Every page given from now on is touched on check (null: none); the
    // check must outlive its use here and be reset for pageCount() + 1 pages,
    // so that it sums the tail page too.
    void watch(PageCheck* check) { m_check = check; }

private:
    PageCheck* m_check = nullptr;
    const unsigned char* m_data = nullptr;
    std::size_t m_bytes = 0;
    std::uint32_t m_pages = 0;  // whole pages
    // The page after the whole ones, zero-filled past the file's end; null
    // while closed.
    const unsigned char* m_tail = nullptr;
    std::vector<unsigned char> m_tailBytes;
    mutable std::uint32_t m_lastGiven = 0xFFFFFFFFu;
    mutable std::uint64_t m_pageChanges = 0;
};

// Reads one table of an open PageFile. Cheap to make; holds no page.
class TableScanner {
public:
    TableScanner(const PageFile& file, const TableLayout& layout);

    // Visits every row in the order libmdb's scan gives them (data pages in
    // usage-map order, or every page in file order where the map cannot be
    // used; rows in slot order), skipping the rows whose slots libmdb skips,
    // and a page twice where libmdb reads it twice. visit returns false to
    // stop.
    void forEachRow(const std::function<bool(RowLocation)>& visit);

    // Cracks the row at location into fields as libmdb's mdb_crack_row
    // does; false when libmdb skips the row (deleted, out of bounds, a
    // field past the row's end) or when fault() got set by it.
    bool load(RowLocation location);

    // What makes this table unreadable as libmdb reads it, as found by
    // forEachRow or load: empty while nothing did. The first fault found is
    // kept; the caller refuses the read with it.
    const QString& fault() const { return m_fault; }

    // Values of the loaded row, by index into layout.columns. Types as
    // TableData gives them (tablereader.h); with storedText, a text or memo
    // comes as its stored bytes (JetText).
    QVariant value(int column, bool storedText = false) const;
    // Writes the value of a column of the loaded row to out as the reader
    // helper sends it: texts and memos as their stored bytes, straight from
    // the pages (with coded, as their codes when they unscramble under
    // keyOffset: Encoder::jetTextOrCodes), the rest as value() gives it.
    // False, with nothing written, when no row is loaded or a memo's bytes
    // run past the limit set with limitLongValues.
    bool storedValue(int column, wire::Encoder& out, bool coded = false, int keyOffset = 0) const;
    // The most bytes storedValue puts together for one memo (what is left of
    // an answer's budget); negative: no limit but the reader's own cut.
    void limitLongValues(qint64 bytes) { m_longValueLimit = bytes; }

    // Keeps the loaded row's place and fields, so that it can be made the
    // loaded row again without cracking it twice. Kept rows are numbered
    // from 0 in the order kept.
    void keepLoaded();
    void useKept(std::size_t i);
    std::size_t keptCount() const { return m_keptPages.size(); }
    // What one more kept row costs.
    std::size_t keptRowBytes() const {
        return sizeof(const unsigned char*) + sizeof(Field) * m_fields.size();
    }

    // The text of a Text column of the loaded row; false for Null.
    bool textValue(int column, QString* out) const;

private:
    struct Field {
        int start = 0;  // offset in the page
        int size = 0;
        bool null = true;
    };
    // Calls visit for each data page of the table in the order libmdb's
    // scan gives them (mdb_read_next_dpg): pages from the usage map, and
    // where the map cannot be used, every page from the scan's place on.
    void forEachOwnedPage(const std::function<bool(std::uint32_t)>& visit);
    // The usage map's next page after `after` as libmdb finds it: a page
    // number; 0 when the map has no more; -1 when the map cannot be used
    // (an unknown type, a page that reads as a negative number, a bitmap
    // page it cannot read), which sends libmdb to reading every page.
    std::int64_t nextMappedPage(std::uint32_t after) const;
    bool ownsPage(std::uint32_t n) const;
    void noteFault(RowLocation at, const char* what);
    QByteArray longValue(int start, int size) const;
    void appendLongValue(int start, int size, QByteArray* out) const;
    // Calls piece(bytes, length) for each stretch of a memo or OLE value's
    // bytes, in order: one for a value stored inline or on one LVAL row,
    // one a row along a chain of them. *several is set when it is a chain.
    template <typename Piece>
    void forEachLongValuePiece(int start, int size, bool* several, Piece&& piece) const;

    const PageFile& m_file;
    const TableLayout& m_layout;
    const unsigned char* m_page = nullptr;
    std::vector<Field> m_fields;
    QString m_fault;
    std::vector<const unsigned char*> m_keptPages;
    std::vector<Field> m_keptFields;  // m_fields.size() a kept row
    // A chained memo's bytes put together, for storedValue.
    mutable std::vector<unsigned char> m_chained;
    qint64 m_longValueLimit = -1;
    // Whether a memo of total bytes stays within m_longValueLimit.
    bool withinLongValueLimit(qint64 total) const {
        return m_longValueLimit < 0 || total <= m_longValueLimit;
    }
    // The most bytes a memo or OLE value whose header starts at
    // m_page[start] can give, from its header alone: a chain that says it
    // is longer than the limit is refused before it is walked.
    qint64 longValueBound(int start, int size) const;
};

}  // namespace korvel::db
