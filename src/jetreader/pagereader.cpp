#include "jetreader/pagereader.h"

#include "jetreader/fielddecoder.h"
#include "jetreader/jetvalues.h"
#include "jetreader/longvalues.h"
#include "jetwire/jet4text.h"
#include "jetwire/readerprotocol.h"
#include "jetwire/tablereader.h"

#include <cstring>

namespace korvel::db {

namespace {

constexpr int kPage = PageFile::kPageSize;
constexpr unsigned char kDataPage = 0x01;
constexpr int kUsageBitmapBits = (kPage - 4) * 8;  // pages one type-1 bitmap page covers

// A value as TableScanner::value gives it.
struct VariantSink {
    const PageFile& file;
    bool storedText;

    QVariant null() const { return QVariant(); }
    QVariant flag(bool v) const { return QVariant(v); }
    QVariant integer(qint64 v) const { return QVariant(v); }
    QVariant real(double v) const { return QVariant(v); }
    QVariant date(const QDateTime& v) const { return QVariant(v); }
    QVariant text(const unsigned char* p, int size) const {
        if (storedText)
            return QVariant::fromValue(JetText{QByteArray(reinterpret_cast<const char*>(p), size)});
        return QVariant(decodeJet4Text(p, size));
    }
    QVariant memo(const unsigned char* head, int size) const {
        const QByteArray raw = longValue(file, head, size);
        if (storedText) return QVariant::fromValue(JetText{raw});
        return QVariant(decodeJet4Text(reinterpret_cast<const unsigned char*>(raw.constData()),
                                       int(raw.size())));
    }
    QVariant ole(const unsigned char* head, int size) const {
        return QVariant(longValue(file, head, size));
    }
    QVariant binary(const unsigned char* p, int size) const {
        return QVariant(QByteArray(reinterpret_cast<const char*>(p), size));
    }
};

// The text of a Text column; false for Null and for every other type.
struct TextSink {
    QString* out;

    bool null() const { return false; }
    bool flag(bool) const { return false; }
    bool integer(qint64) const { return false; }
    bool real(double) const { return false; }
    bool date(const QDateTime&) const { return false; }
    bool text(const unsigned char* p, int size) const {
        *out = decodeJet4Text(p, size);
        return true;
    }
    bool memo(const unsigned char*, int) const { return false; }
    bool ole(const unsigned char*, int) const { return false; }
    bool binary(const unsigned char*, int) const { return false; }
};

}  // namespace

// A value written into a frame as Encoder::value() writes what
// TableScanner::value gives, texts and memos as stored (or as codes); false,
// with nothing written, for a memo or OLE value past the limit of
// long-value bytes.
struct TableScanner::EncoderSink {
    const TableScanner& scanner;
    wire::Encoder& out;
    bool coded;
    int keyOffset;

    bool within(qint64 total) const {
        return scanner.m_longValueLimit < 0 || total <= scanner.m_longValueLimit;
    }
    void stored(const unsigned char* p, int size) const {
        if (coded)
            out.jetTextOrCodes(p, size, keyOffset);
        else
            out.jetText(p, size);
    }

    bool null() const {
        out.nullValue();
        return true;
    }
    bool flag(bool v) const {
        out.boolValue(v);
        return true;
    }
    bool integer(qint64 v) const {
        out.intValue(v);
        return true;
    }
    bool real(double v) const {
        out.doubleValue(v);
        return true;
    }
    bool date(const QDateTime& v) const {
        out.value(QVariant(v));
        return true;
    }
    bool text(const unsigned char* p, int size) const {
        stored(p, size);
        return true;
    }
    bool memo(const unsigned char* head, int size) const {
        // A chain's rows lie apart: put together first.
        const unsigned char* bytes = nullptr;
        qint64 length = 0;
        if (!within(longValueBound(head, size))) return false;
        bool chain = false;
        bool over = false;
        std::vector<unsigned char>& chained = scanner.m_chained;
        chained.clear();
        forEachLongValuePiece(scanner.m_file, head, size, &chain,
                              [&](const unsigned char* b, qint64 n) {
                                  if (!chain) {
                                      bytes = b;
                                      length = n;
                                  } else if (!over && within(qint64(chained.size()) + n)) {
                                      chained.insert(chained.end(), b, b + n);
                                  } else {
                                      over = true;
                                  }
                              });
        if (over || !within(length)) {
            std::vector<unsigned char>().swap(chained);
            return false;
        }
        if (chain) {
            bytes = chained.data();
            length = qint64(chained.size());
        }
        stored(bytes, int(length));
        // Room for the usual memos stays; that of a rare huge one goes back.
        if (chained.capacity() > 1024 * 1024) std::vector<unsigned char>().swap(chained);
        return true;
    }
    bool ole(const unsigned char* head, int size) const {
        // Put together whole: one that says it is past the limit is not.
        if (!within(longValueBound(head, size))) return false;
        out.value(QVariant(longValue(scanner.m_file, head, size)));
        return true;
    }
    bool binary(const unsigned char* p, int size) const {
        out.value(QVariant(QByteArray(reinterpret_cast<const char*>(p), size)));
        return true;
    }
};

TableScanner::TableScanner(const PageFile& file, const TableLayout& layout)
    : m_file(file), m_layout(layout), m_row(layout) {}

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
    const RowCrack crack = m_row.crack(m_file.page(location.page), location.row);
    if (crack == RowCrack::Read) return true;
    if (const char* fault = rowFaultText(crack)) noteFault(location, fault);
    return false;
}

QVariant TableScanner::value(int column, bool storedText) const {
    if (!m_row.page()) return QVariant();
    return decodeField(m_layout.columns[column], m_row.field(column), m_row.page(),
                       VariantSink{m_file, storedText});
}

bool TableScanner::storedValue(int column, wire::Encoder& out, bool coded, int keyOffset) const {
    if (!m_row.page()) return false;
    return decodeField(m_layout.columns[column], m_row.field(column), m_row.page(),
                       EncoderSink{*this, out, coded, keyOffset});
}

bool TableScanner::textValue(int column, QString* out) const {
    if (!m_row.page()) return false;
    return decodeField(m_layout.columns[column], m_row.field(column), m_row.page(), TextSink{out});
}

void TableScanner::keepLoaded() {
    m_keptPages.push_back(m_row.page());
    const std::size_t at = m_keptFields.size();
    m_keptFields.resize(at + m_row.columnCount());
    std::memcpy(m_keptFields.data() + at, m_row.fields(), sizeof(Field) * m_row.columnCount());
}

void TableScanner::useKept(std::size_t i) {
    m_row.restore(m_keptPages[i], m_keptFields.data() + i * m_row.columnCount());
}

}  // namespace korvel::db
