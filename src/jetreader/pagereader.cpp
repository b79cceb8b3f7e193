#include "jetreader/pagereader.h"

#include "jetreader/jetvalues.h"
#include "jetwire/jet4text.h"
#include "jetwire/readerprotocol.h"
#include "jetwire/tablereader.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <unordered_set>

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

}  // namespace

PageFile::~PageFile() {
    close();
}

bool PageFile::open(const QString& path, QString* why) {
    close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        *why = QStringLiteral("пустой файл");
        return false;
    }
    void* mapped = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_data = static_cast<const unsigned char*>(mapped);
    m_bytes = std::size_t(st.st_size);
    m_pages = std::uint32_t(qMin<std::size_t>(m_bytes / kPage, 0xFFFFFFFEu));
    // The page that starts where the whole ones end, as libmdb reads it: the
    // file's last bytes, zeros after them (all zeros when the file ends on a
    // page boundary).
    m_tailBytes.assign(kPage, 0);
    const std::size_t tailFrom = std::size_t(m_pages) * kPage;
    if (m_bytes > tailFrom)
        std::memcpy(m_tailBytes.data(), m_data + tailFrom,
                    qMin<std::size_t>(m_bytes - tailFrom, kPage));
    m_tail = m_tailBytes.data();
    return true;
}

void PageFile::release() const {
    if (m_data) ::madvise(const_cast<unsigned char*>(m_data), m_bytes, MADV_DONTNEED);
}

void PageFile::close() {
    if (m_data) ::munmap(const_cast<unsigned char*>(m_data), m_bytes);
    m_data = nullptr;
    m_bytes = 0;
    m_pages = 0;
    m_tail = nullptr;
}

TableScanner::TableScanner(const PageFile& file, const TableLayout& layout)
    : m_file(file), m_layout(layout), m_fields(std::size_t(layout.columns.size())) {}

bool TableScanner::ownsPage(std::uint32_t n) const {
    const unsigned char* page = m_file.page(n);
    return page && page[0] == kDataPage && readU32(page + 4) == m_layout.definitionPage;
}

void TableScanner::noteFault(RowLocation at, const char* what) {
    if (!m_fault.isEmpty()) return;
    m_fault = QStringLiteral("страница %1, строка %2: %3")
                  .arg(at.page)
                  .arg(at.row)
                  .arg(QString::fromUtf8(what));
}

std::int64_t TableScanner::nextMappedPage(std::uint32_t after) const {
    const QByteArray& map = m_layout.usageMap;
    const auto* m = reinterpret_cast<const unsigned char*>(map.constData());
    const std::uint32_t size = std::uint32_t(map.size());
    if (size < 1) return 0;
    // libmdb returns the page as a signed 32-bit number: one past 2^31 reads
    // as negative, which it takes for a map it cannot use.
    auto asLibmdbReturns = [](std::uint32_t n) -> std::int64_t {
        const auto v = std::int32_t(n);
        return v < 0 ? -1 : std::int64_t(v);
    };
    if (m[0] == 0) {  // a start page and a bitmap of the pages after it
        if (size < 5) return 0;
        const std::uint32_t first = readU32(m + 1);
        const std::uint32_t bits = (size - 5) * 8;
        for (std::uint32_t i = after >= first ? after - first + 1 : 0; i < bits; ++i)
            if (m[5 + i / 8] & (1u << (i % 8))) return asLibmdbReturns(first + i);
        return 0;
    }
    if (m[0] == 1) {  // a list of bitmap pages, each covering kUsageBitmapBits pages
        const std::uint32_t bits = kUsageBitmapBits;
        const std::uint32_t entries = (size - 1) / 4;
        std::uint32_t offset = (after + 1) % bits;
        for (std::uint32_t e = (after + 1) / bits; e < entries; ++e) {
            const std::uint32_t bitmapPage = readU32(m + 1 + 4 * e);
            // (libmdb goes on to the next entry without starting it at its
            // first page: the offset carries over.)
            if (bitmapPage == 0) continue;
            const unsigned char* bitmap = m_file.page(bitmapPage);
            if (!bitmap) return -1;
            for (std::uint32_t i = offset; i < bits; ++i)
                if (bitmap[4 + i / 8] & (1u << (i % 8))) return asLibmdbReturns(e * bits + i);
            offset = 0;
        }
        return 0;
    }
    return -1;  // a map type libmdb does not know
}

void TableScanner::forEachOwnedPage(const std::function<bool(std::uint32_t)>& visit) {
    // libmdb's cursor: the last page read. Each step asks the map for the
    // next page after it; a map that cannot be used sends the step to read
    // every page from the cursor on (the cursor's page again included: its
    // rows come twice, as libmdb gives them) up to the next one the table
    // owns. The cursor only goes up, so the scan ends; the bound on its
    // steps is a second guard.
    constexpr std::uint64_t kMaxSteps = 1u << 26;
    std::uint64_t steps = 0;
    std::uint32_t cursor = 0;
    for (;;) {
        bool owned = false;
        for (;;) {
            if (++steps > kMaxSteps) {
                noteFault(RowLocation{cursor, 0}, "карта страниц таблицы не кончается");
                return;
            }
            const std::int64_t next = nextMappedPage(cursor);
            if (next < 0) break;
            if (next == 0 || std::uint32_t(next) == cursor) return;
            if (!m_file.page(std::uint32_t(next)))
                return;  // libmdb's scan ends at a page it cannot read
            cursor = std::uint32_t(next);
            if (ownsPage(cursor)) {
                owned = true;
                break;
            }
        }
        std::uint32_t found = cursor;
        if (!owned) {
            do {
                if (!m_file.page(cursor)) return;
                found = cursor++;
            } while (!ownsPage(found));
        }
        if (!visit(found)) return;
    }
}
void TableScanner::forEachRow(const std::function<bool(RowLocation)>& visit) {
    bool firstPage = true;
    forEachOwnedPage([&](std::uint32_t n) {
        const unsigned char* page = m_file.page(n);
        // libmdb tries every row the count gives; none past kMaxRowNumber is
        // found. It looks at the count only after a page's first row, except
        // on the scan's first page: there a count of 0 gives no rows, on any
        // later page row 0 is tried all the same.
        const int count = readU16(page + kRowCountOffset);
        const int rows = qMin<int>(firstPage ? count : qMax(count, 1), kMaxRowNumber + 1);
        firstPage = false;
        for (int r = 0; r < rows; ++r) {
            RowBounds b;
            if (!findRow(page, r, &b) || b.length == 0 || b.deleted) continue;
            if (!visit(RowLocation{n, std::uint16_t(r)})) return false;
        }
        return true;
    });
}

bool TableScanner::load(RowLocation location) {
    m_page = nullptr;
    const unsigned char* page = m_file.page(location.page);
    RowBounds b;
    if (!page || !findRow(page, location.row, &b) || b.length == 0 || b.deleted) return false;
    // The row's layout, read from both ends (docs/jet4-format.md, "Row
    // format"), with libmdb's checks and no others (docs/reader-checks.md).
    const int start = b.start;
    const int rowEnd = start + b.length;  // one past the row
    const int end = rowEnd - 1;           // last byte of the row
    // The column count takes two bytes even of a row of one: libmdb then
    // reads the byte after it, which for the page's last byte is in its
    // other page buffer.
    if (start + 1 >= kPage) {
        noteFault(location, "счётчик столбцов строки выходит за конец страницы");
        return false;
    }
    const int rowColumns = readU16(page + start);
    const int maskBytes = (rowColumns + 7) / 8;
    if (maskBytes + 1 >= end) return false;
    const int maskAt = end - maskBytes + 1;  // the null mask: the row's last bytes
    int rowVarColumns = 0;
    // The table of variable offsets, read backwards: offset i is at
    // varOffsets - 2 * i, for i up to rowVarColumns. libmdb reads it from the
    // row's end without looking where the row starts; a damaged count may
    // reach into the page before the row (never before byte 2: the check).
    const unsigned char* varOffsets = nullptr;
    if (m_layout.variableColumns > 0) {
        rowVarColumns = readU16(page + end - maskBytes - 1);
        if (maskBytes + 3 + rowVarColumns * 2 + 2 > end) return false;
        varOffsets = page + end - maskBytes - 3;
    }
    // Counted unsigned, as libmdb counts: more variable columns than columns
    // leaves every fixed column in the row.
    const unsigned rowFixedColumns = unsigned(rowColumns) - unsigned(rowVarColumns);
    unsigned fixedFound = 0;
    for (int i = 0; i < m_layout.columns.size(); ++i) {
        const ColumnLayout& c = m_layout.columns[i];
        Field& f = m_fields[std::size_t(i)];
        if (c.fixed && fixedFound < rowFixedColumns) {
            f.start = start + 2 + c.fixedOffset;
            f.size = c.size;
            ++fixedFound;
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
        if (f.start + f.size > rowEnd) return false;
        // The column's bit of the null mask, which libmdb reads even past
        // the mask (a row with fewer columns than its count of them says):
        // the page's next bytes, or past the page its other buffer.
        const int maskByte = maskAt + c.number / 8;
        if (maskByte >= kPage) {
            noteFault(location, "маска NULL строки выходит за конец страницы");
            return false;
        }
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
    return true;
}

QByteArray TableScanner::longValue(int start, int size) const {
    QByteArray out;
    appendLongValue(start, size, &out);
    return out;
}

template <typename Piece>
void TableScanner::forEachLongValuePiece(int start, int size, bool* several, Piece&& piece) const {
    *several = false;
    if (size < kMemoHeader) return;
    const unsigned char* head = m_page + start;
    const std::uint32_t header = readU32(head);
    const qint64 declared = qMin<qint64>(header & 0x3fffffffu, kMaxLongValue);
    if (header & 0x80000000u) {  // inline: the rest of the field
        piece(head + kMemoHeader, qint64(size - kMemoHeader));
        return;
    }
    std::uint32_t pgRow = readU32(head + 4);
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
    while (pgRow != 0 && done < declared && firstVisit(pgRow)) {
        if (!lvalRow(pgRow, &bytes, &length) || length < 4) break;
        const std::uint32_t next = readU32(bytes);
        const qint64 n = qMin<qint64>(length - 4, declared - done);
        piece(bytes + 4, n);
        done += n;
        pgRow = next;
    }
}

qint64 TableScanner::longValueBound(int start, int size) const {
    if (size < kMemoHeader) return 0;
    const std::uint32_t header = readU32(m_page + start);
    if (header & 0x80000000u) return size - kMemoHeader;  // inline
    if (header & 0x40000000u) return kPage;               // one row of a page
    return qMin<qint64>(header & 0x3fffffffu, kMaxLongValue);
}

void TableScanner::appendLongValue(int start, int size, QByteArray* out) const {
    bool chain = false;
    forEachLongValuePiece(start, size, &chain, [&](const unsigned char* bytes, qint64 n) {
        out->append(reinterpret_cast<const char*>(bytes), qsizetype(n));
    });
}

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
            m_chained.clear();
            forEachLongValuePiece(f.start, size, &chain, [&](const unsigned char* b, qint64 n) {
                if (!chain) {
                    bytes = b;
                    length = n;
                } else if (!over && withinLongValueLimit(qint64(m_chained.size()) + n)) {
                    m_chained.insert(m_chained.end(), b, b + n);
                } else {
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
    out.nullValue();
    return true;
}

void TableScanner::keepLoaded() {
    m_keptPages.push_back(m_page);
    const std::size_t at = m_keptFields.size();
    m_keptFields.resize(at + m_fields.size());
    std::memcpy(m_keptFields.data() + at, m_fields.data(), sizeof(Field) * m_fields.size());
}

void TableScanner::useKept(std::size_t i) {
    m_page = m_keptPages[i];
    std::memcpy(m_fields.data(), m_keptFields.data() + i * m_fields.size(),
                sizeof(Field) * m_fields.size());
}

bool TableScanner::textValue(int column, QString* out) const {
    const Field& f = m_fields[std::size_t(column)];
    if (!m_page || f.null) return false;
    *out = decodeJet4Text(m_page + f.start, f.size);
    return true;
}

QVariant TableScanner::value(int column, bool storedText) const {
    if (!m_page) return QVariant();
    const ColumnLayout& c = m_layout.columns[column];
    const Field& f = m_fields[std::size_t(column)];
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
