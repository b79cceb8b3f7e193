#include "jet/jetpages.h"

#include <cstring>

namespace korvel::jet::detail {

// Low byte first: 0x1234 is stored as 34 12. The array must already reach at + 1, as nothing is
// enlarged here.
void put16(QByteArray& b, qsizetype at, quint16 v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

void put32(QByteArray& b, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Copies the bit pattern into an integer and writes it low byte first, so the result does not
// depend on the host's byte order.
void putDouble(QByteArray& b, qsizetype at, double v) {
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) b[at + i] = char((bits >> (8 * i)) & 0xFF);
}

void append16(QByteArray& b, quint16 v) {
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

void append32(QByteArray& b, quint32 v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}

QByteArray ucs2(const QString& s) {
    QByteArray out(s.size() * 2, '\0');
    for (qsizetype i = 0; i < s.size(); ++i) put16(out, 2 * i, s.at(i).unicode());
    return out;
}

std::optional<QByteArray> encodeText(const QString& s, bool allowCompression) {
    bool narrow = true;
    for (QChar ch : s)
        if (ch.unicode() == 0 || ch.unicode() > 0xFF) {
            narrow = false;
            break;
        }
    // The marker costs two bytes, so compression pays from three characters on: 3 take 5 bytes
    // instead of 6, while 2 take 4 either way.
    if (allowCompression && narrow && s.size() > 2 && s.size() <= 1024) {
        QByteArray out("\xFF\xFE", 2);
        out.reserve(2 + s.size());
        for (QChar ch : s) out.append(char(ch.unicode()));
        return out;
    }
    // U+FEFF in little-endian order is FF FE, the same bytes as the marker. Only such a text goes
    // on to the mixed form below, even when allowCompression is false.
    if (s.isEmpty() || s.at(0).unicode() != 0xFEFF) return ucs2(s);
    QByteArray out("\xFF\xFE", 2);
    bool compressed = true;
    for (QChar ch : s) {
        const ushort u = ch.unicode();
        if (u >= 1 && u <= 0xFF) {
            // A zero byte switches between the modes, starting in one-byte mode. U+FEFF followed
            // by "A" gives FF FE, 00, FF FE, 00, 41.
            if (!compressed) {
                out.append('\0');
                compressed = true;
            }
            out.append(char(u));
        } else {
            if ((u & 0xFF) == 0) return std::nullopt;
            if (compressed) {
                out.append('\0');
                compressed = false;
            }
            append16(out, u);
        }
    }
    return out;
}

// Does not check for space: call fits() first. The extra 2 bytes are the row's entry in the offset
// table. Returns the row's slot number, which never changes afterwards.
int RowPage::add(const QByteArray& row) {
    m_rows.push_back(row);
    m_used += int(row.size()) + 2;
    return int(m_rows.size()) - 1;
}

int RowPage::reserve(int size) {
    return add(QByteArray(size, '\0'));
}

// The size must equal the reserved one because m_used was already charged for it.
void RowPage::fill(int row, const QByteArray& bytes) {
    Q_ASSERT(bytes.size() == m_rows[size_t(row)].size());
    m_rows[size_t(row)] = bytes;
}

// Offsets grow from byte 14 upwards while rows are packed from the page end downwards. Rows of 10
// and 20 bytes start at 4086 and 4066, and the free space is 4082 - 12 - 22 = 4048, exactly the
// gap between the offset table and the last row.
QByteArray RowPage::bytes() const {
    QByteArray page(kPageSize, '\0');
    page[0] = 0x01;
    page[1] = 0x01;
    put16(page, 2, quint16(kRowSpace - m_used));
    put32(page, 4, m_owner);
    put16(page, 12, quint16(m_rows.size()));
    int end = kPageSize;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const QByteArray& row = m_rows[i];
        const int start = end - int(row.size());
        std::memcpy(page.data() + start, row.constData(), size_t(row.size()));
        put16(page, kDataPageHeader + 2 * qsizetype(i), quint16(start));
        end = start;
    }
    return page;
}

bool ByteSink::writePage(quint32 page, const char* data) {
    const qsizetype at = qsizetype(page) * kPageSize;
    // Pages may come in any order: writing page 3 first grows the array to 16384 bytes, with zeros
    // for the pages before it.
    if (m_bytes.size() < at + kPageSize) m_bytes.resize(at + kPageSize, '\0');
    std::memcpy(m_bytes.data() + at, data, kPageSize);
    return true;
}

// The number is taken at once, but the bytes stay zero until setRawPage() replaces them; they are
// written in finish().
quint32 FileBuilder::addRawPage() {
    m_raw.emplace(m_count, QByteArray(kPageSize, '\0'));
    return m_count++;
}

quint32 FileBuilder::addRowPage(quint32 owner) {
    m_open.emplace(m_count, RowPage(owner));
    return m_count++;
}

bool FileBuilder::closePage(quint32 page) {
    const auto it = m_open.find(page);
    // Closing a page that is not open counts as success. Once closed, a page cannot take rows
    // again: rowPage() on its number throws.
    if (it == m_open.end()) return true;
    const QByteArray bytes = it->second.bytes();
    m_open.erase(it);
    return writePage(page, bytes.constData());
}

// finish() knows nothing of these pages, so the caller has to write every one of them.
quint32 FileBuilder::allocate(quint32 n) {
    const quint32 first = m_count;
    m_count += n;
    return first;
}

bool FileBuilder::writePage(quint32 page, const char* data) {
    return m_sink.writePage(page, data);
}

bool FileBuilder::finish() {
    for (auto& [page, raw] : m_raw) {
        // Brings a page set through setRawPage() to full size, since the sink reads kPageSize
        // bytes whatever the array's length.
        raw.resize(kPageSize, '\0');
        if (!writePage(page, raw.constData())) return false;
    }
    m_raw.clear();
    // closePage() erases the entry, so the first one is taken anew each time instead of iterating
    // over a changing map.
    while (!m_open.empty())
        if (!closePage(m_open.begin()->first)) return false;
    return true;
}

PageSpool::~PageSpool() = default;

bool PageSpool::add(const QByteArray& page) {
    Q_ASSERT(page.size() == kPageSize);
    ++m_count;
    if (!m_file && m_memory.size() + kPageSize <= m_budget) {
        // The whole budget's room at once: grown step by step, each step
        // would copy what the spool holds, the old room and the new one
        // both taken meanwhile. Room not written to takes no memory.
        if (m_memory.isEmpty()) m_memory.reserve(m_budget);
        m_memory += page;
        return true;
    }
    if (!m_file) {
        m_file = std::make_unique<QTemporaryFile>(m_folder + QStringLiteral("/.jet-pages-XXXXXX"));
        if (!m_file->open() || m_file->write(m_memory) != m_memory.size()) {
            m_error = QStringLiteral("cannot write a temporary file in %1: %2")
                          .arg(m_folder, m_file->errorString());
            return false;
        }
        m_memory = QByteArray();
    }
    if (m_file->write(page) != page.size()) {
        m_error = QStringLiteral("cannot write a temporary file in %1: %2")
                      .arg(m_folder, m_file->errorString());
        return false;
    }
    return true;
}

// Take first from allocate(count()) before calling, because the count is reset here. The spool is
// emptied even when a write fails, so a failed drain cannot be repeated.
bool PageSpool::drain(FileBuilder& file, quint32 first) {
    bool ok = true;
    if (!m_file) {
        for (quint32 i = 0; ok && i < m_count; ++i)
            ok = file.writePage(first + i, m_memory.constData() + qsizetype(i) * kPageSize);
        if (!ok) m_error = file.errorString();
    } else {
        QByteArray page(kPageSize, '\0');
        // Writing left the file position at the end; reading has to start from the first page.
        ok = m_file->seek(0);
        for (quint32 i = 0; ok && i < m_count; ++i) {
            if (m_file->read(page.data(), kPageSize) != kPageSize) {
                m_error = QStringLiteral("cannot read back a temporary file in %1: %2")
                              .arg(m_folder, m_file->errorString());
                ok = false;
            } else if (!file.writePage(first + i, page.constData())) {
                m_error = file.errorString();
                ok = false;
            }
        }
        m_file.reset();
    }
    m_memory = QByteArray();
    m_count = 0;
    return ok;
}

// Rows share a page until it is full: each takes 69 + 2 of the 4082 bytes, so 57 fit. The page has
// to stay open until fill() has run for all its rows. The result packs page and slot: page 5, slot
// 3 gives 0x503.
quint32 UsageMaps::reserve() {
    if (m_current < 0 || !m_file.rowPage(quint32(m_current)).fits(kUsageMapRowBytes))
        m_current = m_file.addRowPage(0);
    const int row = m_file.rowPage(quint32(m_current)).reserve(kUsageMapRowBytes);
    return pgRow(quint32(m_current), row);
}

namespace {

// One type byte, four bytes for the start page and 64 bytes of bits make the 69-byte row. Every
// page must lie in start .. start + 511. With start 16, page 21 is bit 5, so byte 5 gets 0x20.
QByteArray inlineMap(quint32 start, const std::vector<quint32>& pages) {
    QByteArray map(kUsageMapRowBytes, '\0');
    map[0] = 0x00;
    put32(map, 1, start);
    for (quint32 p : pages) {
        const quint32 bit = p - start;
        map[5 + bit / 8] = char(map[5 + bit / 8] | (1 << (bit % 8)));
    }
    return map;
}

}  // namespace

QString UsageMaps::fill(quint32 row, const std::vector<quint32>& pages) {
    RowPage& page = m_file.rowPage(row >> 8);
    const int slot = int(row & 0xFF);
    if (pages.empty()) {
        page.fill(slot, inlineMap(0, {}));
        return {};
    }
    // The start is rounded down to a multiple of 8, which costs up to 7 pages of the window. Pages
    // 13 to 519 still fit (start 8, distance 511); with page 520 the other form is needed.
    const quint32 start = pages.front() & ~7u;
    if (pages.back() - start < quint32(kInlineMapPages)) {
        page.fill(slot, inlineMap(start, pages));
        return {};
    }
    // Type 1: entry k is a bitmap page for pages k·32736 …
    std::vector<qint64> bitmapPage(kMaxBitmapPages, -1);
    std::vector<QByteArray> bitmaps(kMaxBitmapPages);
    for (quint32 p : pages) {
        // Page 40000 falls in bitmap 1 as bit 7264, which is byte 4 + 908, lowest bit.
        const quint32 k = p / kBitmapPagePages;
        // The row has room for 17 four-byte entries after its type byte. This error returns before
        // any bitmap page is added, so the file's numbering is unchanged.
        if (k >= quint32(kMaxBitmapPages))
            return QStringLiteral("the file grows past %1 pages, more than a usage map can list")
                .arg(kMaxBitmapPages * kBitmapPagePages);
        if (bitmaps[k].isEmpty()) {
            bitmaps[k] = QByteArray(kPageSize, '\0');
            bitmaps[k][0] = 0x05;
            bitmaps[k][1] = 0x01;
        }
        const quint32 bit = p - k * kBitmapPagePages;
        bitmaps[k][4 + bit / 8] = char(bitmaps[k][4 + bit / 8] | (1 << (bit % 8)));
    }
    QByteArray map(kUsageMapRowBytes, '\0');
    map[0] = 0x01;
    for (int k = 0; k < kMaxBitmapPages; ++k) {
        // A range without pages gets no bitmap page, and its entry stays 0.
        if (bitmaps[size_t(k)].isEmpty()) continue;
        // This raises the file's page count, so fillGlobalMap() must not run before the last
        // fill().
        const quint32 at = m_file.addRawPage();
        m_file.setRawPage(at, bitmaps[size_t(k)]);
        put32(map, 1 + 4 * k, at);
    }
    page.fill(slot, map);
    return {};
}

void fillGlobalMap(FileBuilder& file) {
    // Bit set = free. Pages below the window's start count as used, so the
    // window starts near the end of the file and marks the pages beyond it.
    const quint32 total = file.pageCount();
    // With 1001 pages the window starts at 1000 and marks 1001 to 1511 as free. With exactly 512
    // it starts at 0 and nothing is left to mark.
    const quint32 start = total <= quint32(kInlineMapPages) ? 0 : (total & ~7u);
    std::vector<quint32> freePages;
    for (quint32 p = std::max(total, start); p < start + quint32(kInlineMapPages); ++p)
        freePages.push_back(p);
    // Page 1 must still be an open row page with space for two more rows.
    RowPage& page = file.rowPage(1);
    page.add(inlineMap(start, freePages));
    page.add(inlineMap(0, {}));
}

// XOR makes this its own inverse: a second run with the same key restores the data. The key must
// not be empty, as its length is a divisor. The state starts afresh on each call, so a block has
// to be processed in one piece.
void rc4(const QByteArray& key, char* data, qsizetype size) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (qsizetype n = 0, i = 0, j = 0; n < size; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[n] = char(static_cast<unsigned char>(data[n]) ^ s[(s[i] + s[j]) & 0xFF]);
    }
}

QByteArray headerPage(const QString& password, double createdOle) {
    QByteArray page(kPageSize, '\0');
    page[0] = 0x00;
    page[1] = 0x01;
    // Sixteen bytes include the terminating zero of the 15-character name.
    std::memcpy(page.data() + 4, "Standard Jet DB", 16);
    page[0x14] = 0x01;  // Jet 4
    const quint32 constants[] = {0x100, 0x101, 2, 3, 4, 5};
    for (int i = 0; i < 6; ++i) put32(page, 0x18 + 4 * i, constants[i]);
    put16(page, 0x3C, 1252);
    put32(page, 0x3E, 0);  // database key: no page encryption
    // The password, UCS-2 padded with zeros, XORed with the creation day.
    QByteArray pw = ucs2(password.left(20));
    pw.resize(40, '\0');
    QByteArray mask(4, '\0');
    // Only the whole days count: 45000.75 gives 45000, or the mask C8 AF 00 00, repeated over the
    // field. A reader can rebuild it from the date stored at 0x72.
    put32(mask, 0, quint32(qint32(createdOle)));
    for (int i = 0; i < 40; ++i) pw[i] = char(pw[i] ^ mask[i % 4]);
    std::memcpy(page.data() + 0x42, pw.constData(), 40);
    put16(page, 0x6E, 0x0409);  // sort order: General, legacy
    putDouble(page, 0x72, createdOle);
    // Covers 0x18 to 0x97, so every field in that range must be set before this call, and the
    // fields from 0x98 on stay readable as written.
    rc4(QByteArray("\xC7\xDA\x39\x6B", 4), page.data() + 0x18, 128);
    put32(page, 0x98, 0x0654);
    std::memcpy(page.data() + 0x9C, "4.0", 4);
    return page;
}

}  // namespace korvel::jet::detail
