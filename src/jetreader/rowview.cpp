#include "jetreader/rowview.h"

#include "jetreader/jetvalues.h"
#include "jetreader/pagefile.h"
#include "jetwire/tablereader.h"

namespace korvel::db {

namespace {

constexpr int kPage = PageFile::kPageSize;
constexpr int kOffsetMask = 0x1fff;
constexpr int kDeletedFlag = 0x4000;

}  // namespace

bool findRow(const unsigned char* page, int row, RowBounds* out) {
    if (row < 0 || row > kMaxRowNumber) return false;
    const int slot = kRowCountOffset + 2 + row * 2;
    if (slot + 2 > kPage) return false;
    const int raw = readU16(page + slot);
    const int start = raw & kOffsetMask;
    const int next = row == 0 ? kPage : readU16(page + slot - 2) & kOffsetMask;
    if (start >= kPage || start > next || next > kPage) return false;
    out->start = start;
    out->length = next - start;
    out->deleted = (raw & kDeletedFlag) != 0;
    return true;
}

const char* rowFaultText(RowCrack crack) {
    switch (crack) {
        case RowCrack::ColumnCountPastPage:
            return "счётчик столбцов строки выходит за конец страницы";
        case RowCrack::NullMaskPastPage:
            return "маска NULL строки выходит за конец страницы";
        case RowCrack::Read:
        case RowCrack::Skipped:
            break;
    }
    return nullptr;
}

RowView::RowView(const TableLayout& layout)
    : m_layout(layout),
      m_fixedOrdinal(std::size_t(layout.columns.size())),
      m_fields(std::size_t(layout.columns.size())) {
    unsigned fixedSoFar = 0;
    for (qsizetype i = 0; i < layout.columns.size(); ++i)
        if (layout.columns[i].fixed) m_fixedOrdinal[std::size_t(i)] = fixedSoFar++;
}

RowCrack RowView::crack(const unsigned char* page, int row) {
    m_page = nullptr;
    RowBounds b;
    if (!page || !findRow(page, row, &b) || b.length == 0 || b.deleted) return RowCrack::Skipped;
    // The row's layout, read from both ends, with libmdb's checks and no
    // others.
    const int start = b.start;
    const int rowEnd = start + b.length;  // one past the row
    const int end = rowEnd - 1;           // last byte of the row
    // The column count takes two bytes even of a row of one: libmdb then
    // reads the byte after it, which for the page's last byte is in its
    // other page buffer.
    if (start + 1 >= kPage) return RowCrack::ColumnCountPastPage;
    const int rowColumns = readU16(page + start);
    const int maskBytes = (rowColumns + 7) / 8;
    if (maskBytes + 1 >= end) return RowCrack::Skipped;
    const int maskAt = end - maskBytes + 1;  // the null mask: the row's last bytes
    int rowVarColumns = 0;
    // The table of variable offsets, read backwards: offset i is at
    // varOffsets - 2 * i, for i up to rowVarColumns. libmdb reads it from the
    // row's end without looking where the row starts; a damaged count may
    // reach into the page before the row (never before byte 2: the check).
    const unsigned char* varOffsets = nullptr;
    if (m_layout.variableColumns > 0) {
        rowVarColumns = readU16(page + end - maskBytes - 1);
        if (maskBytes + 3 + rowVarColumns * 2 + 2 > end) return RowCrack::Skipped;
        varOffsets = page + end - maskBytes - 3;
    }
    // Counted unsigned, as libmdb counts: more variable columns than columns
    // leaves every fixed column in the row.
    const unsigned rowFixedColumns = unsigned(rowColumns) - unsigned(rowVarColumns);
    for (qsizetype i = 0; i < m_layout.columns.size(); ++i) {
        const ColumnLayout& c = m_layout.columns[i];
        Field& f = m_fields[std::size_t(i)];
        if (c.fixed && m_fixedOrdinal[std::size_t(i)] < rowFixedColumns) {
            f.start = start + 2 + c.fixedOffset;
            f.size = c.size;
        } else if (!c.fixed && unsigned(c.varIndex) < unsigned(rowVarColumns)) {
            const int from = readU16(varOffsets - 2 * c.varIndex);
            const int to = readU16(varOffsets - 2 * (c.varIndex + 1));
            f.start = start + from;
            f.size = to - from;
        } else {
            // Not in the row (a column added after it was written): Null.
            f.start = 0;
            f.size = 0;
            f.null = true;
            continue;
        }
        // Only where a field ends is held against the row.
        if (f.start + f.size > rowEnd) return RowCrack::Skipped;
        // The column's bit of the null mask, which libmdb reads even past
        // the mask (a row with fewer columns than its count of them says):
        // the page's next bytes, or past the page its other buffer.
        const int maskByte = maskAt + c.number / 8;
        if (maskByte >= kPage) return RowCrack::NullMaskPastPage;
        f.null = !(page[maskByte] & (1u << (c.number % 8)));
        // An offset out of order gives a negative length, which libmdb
        // leaves to the value's reader: the value is Null (a flag's value
        // lives in the mask, so it keeps it).
        if (f.size < 0) {
            if (c.type != int(JetType::Boolean)) f.null = true;
            f.start = start;
            f.size = 0;
        }
    }
    m_page = page;
    return RowCrack::Read;
}

}  // namespace korvel::db
