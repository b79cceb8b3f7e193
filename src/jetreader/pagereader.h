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
//
// A row is cracked once into a RowView (rowview.h): its null mask and its
// fixed and variable offsets give each column's field. The decoders of
// fielddecoder.h read every value from those fields, whether as a QVariant,
// straight into the helper's frame, or as the text an index is built of.

#include "jetreader/pagefile.h"
#include "jetreader/rowview.h"
#include "jetreader/tablelayout.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <vector>

namespace korvel::db {

namespace wire {
class Encoder;
}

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
        return sizeof(const unsigned char*) + sizeof(Field) * m_row.columnCount();
    }

    // The text of a Text column of the loaded row; false for Null (and for
    // a column of another type).
    bool textValue(int column, QString* out) const;

private:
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
    // What storedValue hands a value's decoder (pagereader.cpp).
    struct EncoderSink;

    const PageFile& m_file;
    const TableLayout& m_layout;
    RowView m_row;  // the loaded row
    QString m_fault;
    std::vector<const unsigned char*> m_keptPages;
    std::vector<Field> m_keptFields;  // m_row.columnCount() a kept row
    // A chained memo's bytes put together, for storedValue.
    mutable std::vector<unsigned char> m_chained;
    qint64 m_longValueLimit = -1;
};

}  // namespace korvel::db
