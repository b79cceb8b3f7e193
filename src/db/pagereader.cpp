/*
 * Maps a Jet 4 database file into memory and reads a table's rows straight from its pages.
 * PageFile owns the mapping; TableScanner follows the table's usage map to its pages, hands out
 * row locations, and load() turns one location into field positions in m_fields, with m_page
 * pointing at the row's page. The value readers work on that loaded row, so load() or useKept()
 * has to come first, while peekText() reads one column without it. Page pointers lead into the
 * mapping and die with PageFile::close(). A visitor that returns false ends the whole walk.
 */
#include "db/pagereader.h"

#include "db/jetvalues.h"
#include "db/readerprotocol.h"
#include "db/tablereader.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::db {

namespace {

constexpr int kPage = PageFile::kPageSize;
constexpr int kRowCountOffset = 12;  // Jet 4 data page: row count, then the offset table
constexpr int kOffsetMask = 0x1fff;
constexpr int kDeletedFlag = 0x4000;
constexpr int kMaxRowNumber = 1000;  // libmdb refuses row numbers beyond this
constexpr int kMemoHeader = 12;
// A memo or OLE value longer than this is cut (a damaged length field must
// not make us allocate without bound).
constexpr qint64 kMaxLongValue = 256LL * 1024 * 1024;
constexpr unsigned char kDataPage = 0x01;
constexpr int kUsageBitmapBits = (kPage - 4) * 8;  // pages one type-1 bitmap page covers

// The bounds of row `row` on a page, as libmdb finds them: the row's start
// (flags masked off), its length, and whether it is flagged deleted.
struct RowBounds {
    int start = 0;
    int length = 0;
    bool deleted = false;
};

// Rows fill a page from its end downwards, so a row ends where the row before it starts, and row 0
// ends at the page's end. On a 4096-byte page, slots 0x0FC0 and 0x4F80 give row 0 at 4032 with 64
// bytes, and row 1 at 3968 with 64 bytes and flagged deleted. An empty or deleted row still
// returns true; callers check for those themselves.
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

bool isSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}

}  // namespace

// The bytes FF FE 41 00 10 04 00 42 give three characters: 41 is read as one byte, the 0 switches
// to pairs, 10 04 becomes U+0410, the next 0 switches back and 42 is again one byte. Without the
// FF FE mark the whole text is two-byte units. A length of zero or less gives a null QString.
QString decodeJet4Text(const unsigned char* p, int n) {
    if (n <= 0) return QString();
    QString out;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        // Compressed: one byte a character (U+0001..U+00FF) until a 0 byte
        // switches to two bytes a character, and the next 0 back. Most
        // compressed texts never switch.
        if (!std::memchr(p + 2, 0, std::size_t(n - 2)))
            return QString::fromLatin1(reinterpret_cast<const char*>(p) + 2, n - 2);
        // No input byte yields more than one unit, so n units are room enough for the loop; the
        // surplus is cut off afterwards.
        out.resize(n);
        char16_t* to = reinterpret_cast<char16_t*>(out.data());
        qsizetype count = 0;
        bool compressed = true;
        int i = 2;
        while (i < n) {
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                to[count++] = char16_t(p[i]);
                ++i;
            } else if (i + 1 < n) {
                const char16_t u = char16_t(p[i] | (p[i + 1] << 8));
                // Each surrogate is replaced by itself, even within a valid pair, so one character
                // beyond U+FFFF comes out as two question marks.
                to[count++] = isSurrogate(u) ? u'?' : u;
                i += 2;
            } else {
                break;  // an odd last byte
            }
        }
        out.resize(count);
        return out;
    }
    // An odd last byte is dropped: five bytes give two units.
    const int units = n / 2;
    out.resize(units);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    std::memcpy(to, p, std::size_t(units) * 2);  // little-endian, as the file
    int i = 0;
#ifdef __SSE2__
    // Eight units at a time: texts without surrogates (nearly all) pass here.
    const __m128i mask = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    for (; i + 8 <= units; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i));
        // i stays at the start of the group that holds a surrogate, and the plain loop below goes
        // on from there to the end of the text.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, mask), surrogate)) != 0) break;
    }
#endif
    for (; i < units; ++i)
        if (isSurrogate(to[i])) to[i] = u'?';
    return out;
}

PageFile::~PageFile() {
    close();
}

// Any earlier mapping is dropped first, so after a failure the object holds no file. Whole pages
// alone are counted: with 4096-byte pages, a file of 10000 bytes has two, and its last 1808 bytes
// belong to no page.
bool PageFile::open(const QString& path, QString* why) {
    close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    // An empty file has to be turned away here, because mmap refuses a length of zero.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        *why = QStringLiteral("пустой файл");
        return false;
    }
    // The mapping outlives the descriptor, which is closed at once. It is shared, so what another
    // program writes to the file can show up in pages already handed out.
    void* mapped = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_data = static_cast<const unsigned char*>(mapped);
    m_bytes = std::size_t(st.st_size);
    m_pages = std::uint32_t(qMin<std::size_t>(m_bytes / kPage, 0xFFFFFFFFu));
    return true;
}

// Can be called again without harm, as open() and the destructor both do. munmap gets the full
// byte length of the mapping, which may exceed the counted pages.
void PageFile::close() {
    if (m_data) ::munmap(const_cast<unsigned char*>(m_data), m_bytes);
    m_data = nullptr;
    m_bytes = 0;
    m_pages = 0;
}

TableScanner::TableScanner(const PageFile& file, const TableLayout& layout)
    : m_file(file), m_layout(layout), m_fields(std::size_t(layout.columns.size())) {}

// A usage map bit is not enough: the page must also be marked as a data page and name this table's
// definition page at offset 4.
bool TableScanner::ownsPage(std::uint32_t n) const {
    const unsigned char* page = m_file.page(n);
    return page && page[0] == kDataPage && readU32(page + 4) == m_layout.definitionPage;
}

// The map's first byte picks the way: 0 is a bitmap held in the map itself, 1 a list of bitmap
// pages, and an empty map or another value means going through the file page by page.
void TableScanner::forEachOwnedPage(const std::function<bool(std::uint32_t)>& visit) {
    const QByteArray& map = m_layout.usageMap;
    const auto* m = reinterpret_cast<const unsigned char*>(map.constData());
    const int size = int(map.size());
    std::uint32_t from = 0;  // the page after which to look, as libmdb's cursor
    bool bruteForce = size < 1 || (m[0] != 0 && m[0] != 1);
    if (!bruteForce && m[0] == 0) {
        if (size < 5) return;
        // Bit i stands for page first + i. With first at 100, bit 3 of the second bitmap byte is i
        // = 11, so page 111.
        const std::uint32_t first = readU32(m + 1);
        const std::uint32_t bits = std::uint32_t(size - 5) * 8;
        // Page 0 is the file's header and holds no rows, so its bit is passed over when the bitmap
        // starts there.
        for (std::uint32_t i = first == 0 ? 1 : 0; i < bits; ++i) {
            if (!(m[5 + i / 8] & (1u << (i % 8)))) continue;
            const std::uint32_t n = first + i;
            if (n < first) return;        // wrapped past the last page number
            if (!m_file.page(n)) return;  // libmdb's scan ends at an unreadable page
            if (ownsPage(n) && !visit(n)) return;
        }
        return;
    }
    if (!bruteForce) {
        // Type 1: a list of bitmap pages, each covering kUsageBitmapBits pages.
        const int entries = (size - 1) / 4;
        for (int e = 0; e < entries; ++e) {
            // An entry of 0 has no bitmap, yet its position still counts towards base. With
            // 4096-byte pages an entry covers 32736 pages, so bit 5 of the second entry is page
            // 32741 whether or not the first entry is 0.
            const std::uint32_t bitmapPage = readU32(m + 1 + 4 * e);
            if (bitmapPage == 0) continue;
            const unsigned char* bitmap = m_file.page(bitmapPage);
            if (!bitmap) {
                bruteForce = true;  // as libmdb: an unreadable map falls back to a scan
                break;
            }
            const std::uint32_t base = std::uint32_t(e) * kUsageBitmapBits;
            for (std::uint32_t i = (e == 0 ? 1 : 0); i < std::uint32_t(kUsageBitmapBits); ++i) {
                if (!(bitmap[4 + i / 8] & (1u << (i % 8)))) continue;
                const std::uint32_t n = base + i;
                if (!m_file.page(n)) return;
                from = n;
                if (ownsPage(n) && !visit(n)) return;
            }
        }
        if (!bruteForce) return;
    }
    // Every page from the cursor on that belongs to the table.
    for (std::uint32_t n = from; m_file.page(n); ++n) {
        if (ownsPage(n) && !visit(n)) return;
    }
}

// Visits live rows in page order, then row order. The row count is taken from the page as it
// stands; for a count too large, findRow() refuses the numbers whose slots lie outside the page or
// its limit, and they are skipped.
void TableScanner::forEachRow(const std::function<bool(RowLocation)>& visit) {
    forEachOwnedPage([&](std::uint32_t n) {
        const unsigned char* page = m_file.page(n);
        const int rows = readU16(page + kRowCountOffset);
        for (int r = 0; r < rows; ++r) {
            RowBounds b;
            if (!findRow(page, r, &b) || b.length == 0 || b.deleted) continue;
            if (!visit(RowLocation{n, std::uint16_t(r)})) return false;
        }
        return true;
    });
}

// m_page is cleared first and set again once all fields have passed their checks. After a failure
// m_fields may be half rewritten, but with m_page null the value readers give nothing from it.
bool TableScanner::load(RowLocation location) {
    m_page = nullptr;
    const unsigned char* page = m_file.page(location.page);
    RowBounds b;
    if (!page || !findRow(page, location.row, &b) || b.length == 0 || b.deleted) return false;
    // The row's layout, read from both ends (docs/jet4-format.md, "Row format").
    const int start = b.start;
    const int end = start + b.length - 1;  // last byte of the row
    if (b.length < 2) return false;
    const int rowColumns = readU16(page + start);
    // One bit a column, rounded up to whole bytes: nine columns take two. The mask is the row's
    // last part, and a set bit means the column has a value.
    const int maskBytes = (rowColumns + 7) / 8;
    if (maskBytes + 1 >= end) return false;
    const unsigned char* mask = page + end - maskBytes + 1;
    int rowVarColumns = 0;
    // The table of variable offsets, read backwards: offset i is at
    // varOffsets - 2 * i, for i up to rowVarColumns.
    const unsigned char* varOffsets = nullptr;
    if (m_layout.variableColumns > 0) {
        // libmdb reads these from the row's end without looking where the
        // row starts; a damaged count may reach into the page before it.
        const int at = end - maskBytes - 1;
        if (at < 0) return false;
        rowVarColumns = readU16(page + at);
        // A row with k variable columns stores k + 1 offsets; the extra one marks where the last
        // column's data ends.
        if (maskBytes + 3 + rowVarColumns * 2 + 2 > end) return false;
        // The lowest offset read must lie in the page.
        if (end - maskBytes - 3 - rowVarColumns * 2 < 0) return false;
        varOffsets = page + end - maskBytes - 3;
    }
    const int rowFixedColumns = rowColumns - rowVarColumns;
    int fixedFound = 0;
    for (int i = 0; i < m_layout.columns.size(); ++i) {
        const ColumnLayout& c = m_layout.columns[i];
        Field& f = m_fields[std::size_t(i)];
        const int byte = c.number / 8;
        // A column beyond the row's own mask was added after the row: Null.
        f.null = byte >= maskBytes || !(mask[byte] & (1u << (c.number % 8)));
        // Fixed columns are counted in layout order against the number this row was written with.
        // A Null one keeps its place in the row and is counted too, otherwise a later column would
        // be taken as present or absent wrongly.
        if (c.fixed && fixedFound < rowFixedColumns) {
            // The fixed data begins after the two-byte column count: in a row at 4000, a column
            // with offset 4 lies at 4006.
            f.start = start + 2 + c.fixedOffset;
            f.size = c.size;
            ++fixedFound;
        } else if (!c.fixed && c.varIndex >= 0 && c.varIndex < rowVarColumns) {
            // Offsets count from the row's start, and a field runs up to the next offset. Two
            // equal offsets make an empty value, which differs from Null because the mask bit is
            // set.
            const int from = readU16(varOffsets - 2 * c.varIndex);
            const int to = readU16(varOffsets - 2 * (c.varIndex + 1));
            f.start = start + from;
            f.size = to - from;
        } else {
            f.start = 0;
            f.size = 0;
            f.null = true;
        }
        // Decreasing offsets give a negative size, and others may point past the row. Refusing the
        // whole row here is what lets the value readers use start and size without checking the
        // row's bounds again.
        if (f.size < 0 || f.start < 0 || f.start + f.size > start + b.length) return false;
    }
    m_page = page;
    return true;
}

QByteArray TableScanner::longValue(int start, int size) const {
    QByteArray out;
    appendLongValue(start, size, &out);
    return out;
}

// Hands the stored bytes of a memo or OLE field to piece without copying them. The top two bits of
// the field's first word choose the form: inline, one row elsewhere, or a chain when both are
// clear. *several is set before the first piece, so piece may rely on it; it stays false when
// there is at most one piece.
template <typename Piece>
void TableScanner::forEachLongValuePiece(int start, int size, bool* several, Piece&& piece) const {
    *several = false;
    if (size < kMemoHeader) return;
    const unsigned char* head = m_page + start;
    const std::uint32_t header = readU32(head);
    // The low 30 bits are the length. An inline value ignores it and takes the rest of the field.
    const qint64 declared = qMin<qint64>(header & 0x3fffffffu, kMaxLongValue);
    if (header & 0x80000000u) {  // inline: the rest of the field
        piece(head + kMemoHeader, qint64(size - kMemoHeader));
        return;
    }
    std::uint32_t pgRow = readU32(head + 4);
    // A place packs the page number in the upper 24 bits and the row in the low 8: 0x00012305 is
    // row 5 of page 0x123.
    auto lvalRow = [&](std::uint32_t where, const unsigned char** bytes, int* length) {
        const unsigned char* page = m_file.page(where >> 8);
        RowBounds b;
        if (!page || !findRow(page, int(where & 0xff), &b)) return false;
        *bytes = page + b.start;
        *length = b.length;
        return true;
    };
    const unsigned char* bytes = nullptr;
    int length = 0;
    if (header & 0x40000000u) {  // one LVAL row
        if (lvalRow(pgRow, &bytes, &length)) piece(bytes, qMin<qint64>(length, declared));
        return;
    }
    if ((header & 0xc0000000u) != 0) return;
    // A chain of LVAL rows, each with the next row's place in front. A chain
    // that comes back to a row already read, or runs past the declared
    // length, ends there.
    *several = true;
    // Chains of up to 64 rows are checked without allocating memory.
    std::uint32_t seen[64];  // the chain's rows so far; longer chains use the set
    int seenCount = 0;
    std::unordered_set<std::uint32_t> seenMore;
    auto firstVisit = [&](std::uint32_t at) {
        for (int i = 0; i < seenCount; ++i)
            if (seen[i] == at) return false;
        if (seenCount < 64) {
            seen[seenCount++] = at;
            return true;
        }
        return seenMore.insert(at).second;
    };
    qint64 done = 0;
    // firstVisit() records the place as it asks, so it comes last in the condition. A chain from A
    // to B and back to A gives two pieces and stops.
    while (pgRow != 0 && done < declared && firstVisit(pgRow)) {
        if (!lvalRow(pgRow, &bytes, &length) || length < 4) break;
        const std::uint32_t next = readU32(bytes);
        // A row of just four bytes adds nothing to done, so a loop of such rows is ended by
        // firstVisit() and not by the length.
        const qint64 n = qMin<qint64>(length - 4, declared - done);
        piece(bytes + 4, n);
        done += n;
        pgRow = next;
    }
}

// An upper limit taken from the header alone, so that storedValue() can refuse a huge value before
// following its chain or copying anything. It reads the loaded row's page, so a row must be
// loaded.
qint64 TableScanner::longValueBound(int start, int size) const {
    if (size < kMemoHeader) return 0;
    const std::uint32_t header = readU32(m_page + start);
    if (header & 0x80000000u) return size - kMemoHeader;  // inline
    if (header & 0x40000000u) return kPage;               // one row of a page
    return qMin<qint64>(header & 0x3fffffffu, kMaxLongValue);
}

// Appends to what *out already holds; longValue() passes an empty array.
void TableScanner::appendLongValue(int start, int size, QByteArray* out) const {
    bool chain = false;
    forEachLongValuePiece(start, size, &chain, [&](const unsigned char* bytes, qint64 n) {
        out->append(reinterpret_cast<const char*>(bytes), qsizetype(n));
    });
}

// True means exactly one value was written, Null included. False means nothing was written: no row
// is loaded, or a long value is past the limit. A number whose field is shorter than its type is
// written as Null, as value() would give it.
bool TableScanner::storedValue(int column, wire::Encoder& out, bool coded, int keyOffset) const {
    if (!m_page) return false;
    const ColumnLayout& c = m_layout.columns[column];
    const Field& f = m_fields[std::size_t(column)];
    // The values value() gives, written as Encoder::value() writes them.
    const unsigned char* p = m_page + f.start;
    const int size = f.size;
    switch (JetType(c.type)) {
        case JetType::Boolean:
            out.boolValue(!f.null);  // a flag lives in the mask
            return true;
        case JetType::Byte:
            if (f.null || size < 1) break;
            out.intValue(p[0]);
            return true;
        case JetType::Integer:
            if (f.null || size < 2) break;
            out.intValue(qint16(readU16(p)));
            return true;
        case JetType::Long:
        case JetType::Complex:
            if (f.null || size < 4) break;
            out.intValue(qint32(readU32(p)));
            return true;
        case JetType::Double:
            if (f.null || size < 8) break;
            out.doubleValue(readDouble(p));
            return true;
        case JetType::Text:
            if (f.null) break;
            if (coded)
                out.jetTextOrCodes(p, size, keyOffset);
            else
                out.jetText(p, size);
            return true;
        case JetType::Memo: {
            if (f.null) break;
            // A chain's rows lie apart: put together first.
            const unsigned char* bytes = nullptr;
            qint64 length = 0;
            if (!withinLongValueLimit(longValueBound(f.start, size))) return false;
            bool chain = false;
            bool over = false;
            // The buffer is shared by successive memos and keeps its capacity, so a chained value
            // usually needs no new allocation.
            m_chained.clear();
            forEachLongValuePiece(f.start, size, &chain, [&](const unsigned char* b, qint64 n) {
                // An inline or single-row memo is encoded straight from the mapped page; a chain
                // alone is copied.
                if (!chain) {
                    bytes = b;
                    length = n;
                } else if (!over && withinLongValueLimit(qint64(m_chained.size()) + n)) {
                    m_chained.insert(m_chained.end(), b, b + n);
                } else {
                    // The walk cannot be stopped from inside a piece, so once the limit is passed
                    // the remaining pieces are ignored and the value is refused afterwards.
                    over = true;
                }
            });
            if (over || !withinLongValueLimit(length)) {
                std::vector<unsigned char>().swap(m_chained);
                return false;
            }
            if (chain) {
                bytes = m_chained.data();
                length = qint64(m_chained.size());
            }
            if (coded)
                out.jetTextOrCodes(bytes, int(length), keyOffset);
            else
                out.jetText(bytes, int(length));
            // Room for the usual memos stays; that of a rare huge one goes back.
            if (m_chained.capacity() > 1024 * 1024) std::vector<unsigned char>().swap(m_chained);
            return true;
        }
        default:
            // An OLE value is put together whole: one that says it is past
            // the limit is not.
            if (JetType(c.type) == JetType::Ole && !f.null &&
                !withinLongValueLimit(longValueBound(f.start, size)))
                return false;
            out.value(value(column));
            return true;
    }
    // Reached by the breaks above: a Null column or a field too short for its type.
    out.nullValue();
    return true;
}

// Call it after a load() that succeeded. Rows are stored side by side, one Field per column: with
// six columns, the third kept row has fields 12 to 17. The page is kept as a pointer, so kept rows
// are usable while the file stays mapped.
void TableScanner::keepLoaded() {
    m_keptPages.push_back(m_page);
    const std::size_t at = m_keptFields.size();
    m_keptFields.resize(at + m_fields.size());
    std::memcpy(m_keptFields.data() + at, m_fields.data(), sizeof(Field) * m_fields.size());
}

// Makes kept row i the loaded one without parsing it again, replacing whatever was loaded. The
// index is not checked.
void TableScanner::useKept(std::size_t i) {
    m_page = m_keptPages[i];
    std::memcpy(m_fields.data(), m_keptFields.data() + i * m_fields.size(),
                sizeof(Field) * m_fields.size());
}

// Reads one variable column and leaves the loaded row as it was. It repeats the offset arithmetic
// of load(), so a change to the row layout has to be made in both. False covers Null, a fixed
// column, and a row that is deleted or does not add up.
bool TableScanner::peekText(RowLocation location, int column, QString* out) {
    const unsigned char* page = m_file.page(location.page);
    RowBounds b;
    if (!page || !findRow(page, location.row, &b) || b.length < 2 || b.deleted) return false;
    const ColumnLayout& c = m_layout.columns[column];
    if (c.fixed || m_layout.variableColumns <= 0) return false;
    const int start = b.start;
    const int end = start + b.length - 1;
    const int rowColumns = readU16(page + start);
    const int maskBytes = (rowColumns + 7) / 8;
    if (maskBytes + 1 >= end) return false;
    const int byte = c.number / 8;
    if (byte >= maskBytes || !(page[end - maskBytes + 1 + byte] & (1u << (c.number % 8))))
        return false;  // Null
    const int at = end - maskBytes - 1;
    if (at < 0) return false;
    const int rowVarColumns = readU16(page + at);
    if (maskBytes + 3 + rowVarColumns * 2 + 2 > end) return false;
    if (c.varIndex < 0 || c.varIndex >= rowVarColumns) return false;
    const int from = readU16(page + end - maskBytes - 3 - c.varIndex * 2);
    const int to = readU16(page + end - maskBytes - 3 - (c.varIndex + 1) * 2);
    if (to < from || start + to > start + b.length) return false;
    *out = decodeJet4Text(page + start + from, to - from);
    return true;
}

// Decodes the field's own bytes, so it suits Text columns; a Memo field begins with the long-value
// header instead of text.
bool TableScanner::textValue(int column, QString* out) const {
    const Field& f = m_fields[std::size_t(column)];
    if (!m_page || f.null) return false;
    *out = decodeJet4Text(m_page + f.start, f.size);
    return true;
}

// An invalid QVariant stands for Null, for a field shorter than its type and for no loaded row.
// Integers of every width come out as qint64. With storedText, Text and Memo columns keep their
// undecoded bytes as JetText.
QVariant TableScanner::value(int column, bool storedText) const {
    if (!m_page) return QVariant();
    const ColumnLayout& c = m_layout.columns[column];
    const Field& f = m_fields[std::size_t(column)];
    // Tested before Null because a cleared mask bit means false for a flag, so a Boolean column is
    // never Null here.
    if (c.type == int(JetType::Boolean)) return QVariant(!f.null);  // a flag lives in the mask
    if (f.null) return QVariant();
    const unsigned char* p = m_page + f.start;
    const int size = f.size;
    auto fixed = [&](int need) { return size >= need; };
    switch (JetType(c.type)) {
        case JetType::Byte:
            return fixed(1) ? QVariant(qint64(p[0])) : QVariant();
        case JetType::Integer:
            return fixed(2) ? QVariant(qint64(qint16(readU16(p)))) : QVariant();
        case JetType::Long:
        case JetType::Complex:
            return fixed(4) ? QVariant(qint64(qint32(readU32(p)))) : QVariant();
        case JetType::Currency: {
            if (!fixed(8)) return QVariant();
            // Currency is a signed 64-bit count of ten-thousandths: 12500 is 1.25.
            const quint64 raw = quint64(readU32(p)) | (quint64(readU32(p + 4)) << 32);
            return QVariant(double(qint64(raw)) / 10000.0);
        }
        case JetType::Single: {
            if (!fixed(4)) return QVariant();
            float v;
            std::memcpy(&v, p, sizeof v);
            return QVariant(singleToDouble(v));
        }
        case JetType::Double:
            return fixed(8) ? QVariant(readDouble(p)) : QVariant();
        case JetType::DateTime: {
            if (!fixed(8)) return QVariant();
            const double d = readDouble(p);
            // A number that oleDate() does not turn into a date is passed on as the plain double,
            // so the stored value is not lost.
            if (auto dt = oleDate(d)) return QVariant(*dt);
            return QVariant(d);
        }
        case JetType::Numeric:
            return fixed(17) ? QVariant(numericValue(p, c.numericScale)) : QVariant();
        case JetType::Text:
            if (storedText)
                return QVariant::fromValue(
                    JetText{QByteArray(reinterpret_cast<const char*>(p), size)});
            return QVariant(decodeJet4Text(p, size));
        case JetType::Memo: {
            const QByteArray raw = longValue(f.start, size);
            if (storedText) return QVariant::fromValue(JetText{raw});
            return QVariant(decodeJet4Text(reinterpret_cast<const unsigned char*>(raw.constData()),
                                           int(raw.size())));
        }
        case JetType::Ole:
            return QVariant(longValue(f.start, size));
        default:  // binary, GUID, anything else: the bytes as stored
            return QVariant(QByteArray(reinterpret_cast<const char*>(p), size));
    }
}

}  // namespace korvel::db
