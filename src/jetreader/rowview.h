#pragma once

// A row of a Jet 4 data page, cracked once: where each column's bytes lie
// and whether it is Null, found as libmdb's mdb_find_row and mdb_crack_row
// find them (docs/jet4-format.md, "Row format"; docs/reader-checks.md, "Rows",
// lists every check and what it does). The values are read from the view by
// the decoders of fielddecoder.h.

#include "jetreader/tablelayout.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvel::db {

// A Jet 4 data page: its row count here, the table of row offsets after it.
inline constexpr int kRowCountOffset = 12;
// libmdb finds no row numbered beyond this.
inline constexpr int kMaxRowNumber = 1000;

// The bounds of row `row` on a page, as libmdb finds them: the row's start
// (flags masked off), its length, and whether it is flagged deleted.
struct RowBounds {
    int start = 0;
    int length = 0;
    bool deleted = false;
};

// False where libmdb finds no row: a row number past what it looks at, a
// start at or past the page's end or past the row before, an end past the
// page.
bool findRow(const unsigned char* page, int row, RowBounds* out);

// Where one column's value lies in its page.
struct Field {
    int start = 0;  // offset in the page
    int size = 0;
    bool null = true;
};

// How cracking a row went: read, skipped as libmdb skips it, or a fault
// where libmdb's reading depends on bytes outside the page (the contents of
// its other page buffer), which the reader does not guess.
enum class RowCrack {
    Read,
    Skipped,
    ColumnCountPastPage,  // a row starting at the page's last byte
    NullMaskPastPage,     // a null bit read past the page
};

// The fault's text, as a refusal names it; null for Read and Skipped.
const char* rowFaultText(RowCrack crack);

// The cracked row of a table: its page and each column's field, by index
// into the layout's columns. The layout must outlive the view.
class RowView {
public:
    explicit RowView(const TableLayout& layout);

    // Cracks row `row` of page into fields. Anything but Read leaves no row
    // in the view.
    RowCrack crack(const unsigned char* page, int row);
    // The row cracked before, its page and fields as fields() gave them.
    void restore(const unsigned char* page, const Field* fields) {
        m_page = page;
        std::memcpy(m_fields.data(), fields, sizeof(Field) * m_fields.size());
    }
    void clear() { m_page = nullptr; }

    // The row's page; null when no row is in the view.
    const unsigned char* page() const { return m_page; }
    const Field& field(int column) const { return m_fields[std::size_t(column)]; }
    // Every column's field, one a column.
    const Field* fields() const { return m_fields.data(); }
    std::size_t columnCount() const { return m_fields.size(); }

private:
    const TableLayout& m_layout;
    // Each fixed column's place among the layout's fixed columns: the row
    // holds it when that is below the row's count of fixed columns.
    std::vector<unsigned> m_fixedOrdinal;
    const unsigned char* m_page = nullptr;
    std::vector<Field> m_fields;
};

}  // namespace korvel::db
