#pragma once

// Building blocks of the Jet 4 writer: pages, rows on pages, usage maps, the
// header page, text encoding. Internal to src/jet (and its tests); the layout
// is docs/jet4-format.md.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace korvel::jet::detail {

inline constexpr int kPageSize = 4096;
inline constexpr int kDataPageHeader = 14;
inline constexpr int kRowSpace = kPageSize - kDataPageHeader;  // rows plus 2 bytes each
inline constexpr int kMaxRowsPerPage = 255;                    // the row byte of a pg_row
inline constexpr int kUsageMapRowBytes = 69;
inline constexpr int kInlineMapPages = 512;                   // pages one inline map covers
inline constexpr int kBitmapPagePages = (kPageSize - 4) * 8;  // pages one type-0x05 page covers
inline constexpr int kMaxBitmapPages = 17;

void put16(QByteArray& b, qsizetype at, quint16 v);
void put32(QByteArray& b, qsizetype at, quint32 v);
void putDouble(QByteArray& b, qsizetype at, double v);
void append16(QByteArray& b, quint16 v);
void append32(QByteArray& b, quint32 v);

inline quint32 pgRow(quint32 page, int row) {
    return (page << 8) | quint32(row);
}

// UCS-2LE without any marker.
QByteArray ucs2(const QString& s);

// A text value as Jet 4 stores it: the one-byte compressed form when allowed
// and every character is U+0001..U+00FF (3..1024 characters), else UCS-2LE.
// A text that begins with U+FEFF would read as the compression marker in plain
// UCS-2, so it is written in the compressed form switching to two-byte mode for
// the other characters; that fails (nullopt) only if such a character has a
// low byte of 0, which the readers take as a mode switch.
std::optional<QByteArray> encodeText(const QString& s, bool allowCompression);

// A data page under construction: rows packed from the end (§2).
class RowPage {
public:
    explicit RowPage(quint32 owner) : m_owner(owner) {}
    bool fits(int rowBytes) const {
        return int(m_rows.size()) < kMaxRowsPerPage && m_used + rowBytes + 2 <= kRowSpace;
    }
    // Bytes a further row may take (0 if none fits).
    int room() const {
        return int(m_rows.size()) < kMaxRowsPerPage ? std::max(0, kRowSpace - m_used - 2) : 0;
    }
    int add(const QByteArray& row);
    int reserve(int size);                        // a row whose bytes come later
    void fill(int row, const QByteArray& bytes);  // exactly the reserved size
    int rowCount() const { return int(m_rows.size()); }
    QByteArray bytes() const;

private:
    quint32 m_owner;
    std::vector<QByteArray> m_rows;
    int m_used = 0;
};

// The file as a list of pages; page n is written at n × 4096.
class FileBuilder {
public:
    quint32 addRawPage();
    quint32 addRowPage(quint32 owner);
    RowPage& rowPage(quint32 page) { return *m_pages[page].rows; }
    void setRawPage(quint32 page, QByteArray bytes) { m_pages[page].raw = std::move(bytes); }
    quint32 pageCount() const { return quint32(m_pages.size()); }
    QByteArray bytes() const;

private:
    struct Slot {
        std::optional<RowPage> rows;
        QByteArray raw;
    };
    std::vector<Slot> m_pages;
};

// Usage-map rows (§3): reserved early so that definitions can point at them,
// filled once the pages they list are known.
class UsageMaps {
public:
    explicit UsageMaps(FileBuilder& file) : m_file(file) {}
    quint32 reserve();
    // pages ascending. An inline map when they fit one 512-page window, else a
    // type-1 map over bitmap pages added at the end of the file. Non-empty
    // result = the error.
    QString fill(quint32 row, const std::vector<quint32>& pages);

private:
    FileBuilder& m_file;
    qint64 m_current = -1;
};

// Page 1: the free-page map Access keeps (§3). Call when the page count is final.
void fillGlobalMap(FileBuilder& file);

// Page 0 (§1), with the password masked and the block obfuscated.
QByteArray headerPage(const QString& password, double createdOle);

// RC4 keystream XOR, as the header obfuscation uses it.
void rc4(const QByteArray& key, char* data, qsizetype size);

}  // namespace korvel::jet::detail
