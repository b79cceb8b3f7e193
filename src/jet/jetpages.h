#pragma once

// Building blocks of the Jet 4 writer: pages, rows on pages, usage maps, the
// header page, text encoding. Internal to src/jet (and its tests); the layout
// is docs/jet4-format.md.

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <map>
#include <memory>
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

// Where finished pages go: page n at n × 4096, in any order.
class PageSink {
public:
    virtual ~PageSink() = default;
    // kPageSize bytes at data. False on a failure, with errorString() set.
    virtual bool writePage(quint32 page, const char* data) = 0;
    virtual QString errorString() const = 0;
};

// The whole file in memory.
class ByteSink : public PageSink {
public:
    bool writePage(quint32 page, const char* data) override;
    QString errorString() const override { return {}; }
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

// The file's pages as they are numbered. Row pages stay in memory while open
// (rows still come) and go to the sink when closed; raw pages (the header,
// definitions, bitmaps) and pages still open are written by finish(). Pages
// whose number is given later (a table's data pages, see PageSpool) are
// counted by allocate().
class FileBuilder {
public:
    explicit FileBuilder(PageSink& sink) : m_sink(sink) {}
    quint32 addRawPage();
    quint32 addRowPage(quint32 owner);
    RowPage& rowPage(quint32 page) { return m_open.at(page); }
    void setRawPage(quint32 page, QByteArray bytes) { m_raw[page] = std::move(bytes); }
    // Writes an open row page out and forgets it.
    bool closePage(quint32 page);
    // n pages numbered from the result on, their bytes written at once by the caller.
    quint32 allocate(quint32 n);
    bool writePage(quint32 page, const char* data);
    quint32 pageCount() const { return m_count; }
    // Writes every page still held. False on a sink failure.
    bool finish();
    QString errorString() const { return m_sink.errorString(); }

private:
    PageSink& m_sink;
    quint32 m_count = 0;
    std::map<quint32, RowPage> m_open;
    std::map<quint32, QByteArray> m_raw;
};

// Finished pages whose numbers are not known yet, kept in order: in memory up
// to a budget, then in an unnamed temporary file in the given folder.
class PageSpool {
public:
    static constexpr qsizetype kMemoryBudget = qsizetype(32) << 20;
    explicit PageSpool(QString folder, qsizetype memoryBudget = kMemoryBudget)
        : m_folder(std::move(folder)), m_budget(memoryBudget) {}
    ~PageSpool();
    bool add(const QByteArray& page);
    quint32 count() const { return m_count; }
    // Writes the pages at first, first + 1, …, and empties the spool.
    bool drain(FileBuilder& file, quint32 first);
    QString errorString() const { return m_error; }

private:
    QString m_folder;
    qsizetype m_budget;
    QByteArray m_memory;
    std::unique_ptr<QTemporaryFile> m_file;
    quint32 m_count = 0;
    QString m_error;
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
