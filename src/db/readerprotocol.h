#pragma once

// The wire between the db layer and its reader helper (korvel-jetreader):
// frames of a 32-bit little-endian length, a kind byte and the payload, over
// one stream socket. Requests: Open(path), Schema(table), Rows(table,
// request), Close. Answers: Opened; a table's head (status, error, columns,
// row count) and then its rows in chunks; Closed. Values travel as a tag byte and their bytes;
// texts as UTF-16 code units, so that nothing is converted twice.

#include "db/tablereader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace korvel::db::wire {

enum Kind : std::uint8_t {
    kOpen = 1,
    kClose = 3,
    kSchema = 4,
    kRows = 5,
    kOpened = 0x81,
    kTableHead = 0x82,
    kRowChunk = 0x83,
    kClosed = 0x84,
    // Sent by the helper while it works on a request, at least every
    // kKeepAliveMs: a helper that says nothing for longer is stalled.
    kKeepAlive = 0x85,
};

inline constexpr int kKeepAliveMs = 400;

// The value tag of a text in its stored Jet 4 form.
inline constexpr std::uint8_t kJetTextTag = 9;

// Frames larger than this are refused on both sides (a damaged length field
// must not make either side allocate without bound).
inline constexpr std::uint32_t kMaxFrame = 256u * 1024 * 1024;
// Rows are sent in chunks of about this many bytes.
inline constexpr int kChunkBytes = 256 * 1024;

class Encoder {
public:
    explicit Encoder(Kind kind);
    void u8(std::uint8_t v) { m_bytes.append(char(v)); }
    void u32(std::uint32_t v);
    void i64(std::int64_t v);
    void text(const QString& s);
    void bytes(const QByteArray& b);
    void value(const QVariant& v);
    // A Jet 4 text as stored (decoded on arrival, like a JetText value).
    void jetText(const unsigned char* bytes, int size);
    // The same, with the bytes appended by fill (a memo read along its chain).
    template <typename Fill>
    void jetTextWith(Fill&& fill) {
        u8(kJetTextTag);
        const qsizetype at = m_bytes.size();
        u32(0);
        fill(&m_bytes);
        const std::uint32_t n = std::uint32_t(m_bytes.size() - at - 4);
        for (int b = 0; b < 4; ++b) m_bytes[at + b] = char((n >> (8 * b)) & 0xFF);
    }
    // The text value that begins at valueStart, the last one written, as its
    // codes when it unscrambles cleanly (storedTextToCodes); else unchanged.
    void narrowToCodes(qsizetype valueStart, int keyOffset);
    qsizetype size() const { return m_bytes.size(); }
    // Drops everything after the first n bytes (an unfinished row).
    void truncate(qsizetype n) { m_bytes.truncate(n); }
    // The finished frame, length in front.
    QByteArray frame();

private:
    QByteArray m_bytes;
};

// Reads a frame's payload (the bytes after the kind). Any read past the end
// sets failed() and yields zeros, so a decoder never reads outside its frame.
class Decoder {
public:
    explicit Decoder(const QByteArray& payload)
        : m_p(payload.constData()), m_end(payload.constData() + payload.size()) {}
    std::uint8_t u8();
    std::uint32_t u32();
    std::int64_t i64();
    QString text();
    QByteArray bytes();
    QVariant value();
    bool failed() const { return m_failed; }
    bool atEnd() const { return m_p == m_end; }

private:
    bool take(std::size_t n);
    const char* m_p;
    const char* m_end;
    bool m_failed = false;
};

// The head of a table's answer and its row chunks, built from a ReadResult.
QByteArray tableHeadFrame(const ReadResult& result);
// The same for rowCount rows that follow (sent without result's rows).
QByteArray tableHeadFrame(const ReadResult& result, qsizetype rowCount);

// A Rows request's arguments, and reading them back.
void encodeRowRequest(Encoder& e, const RowRequest& request);
RowRequest decodeRowRequest(Decoder& in);
// Hands the rows to send as chunk frames, one chunk at a time, so that the
// sender writes while it encodes and the receiver decodes meanwhile. Returns
// false as soon as send does.
template <typename Emit>
bool forEachRowChunk(const QList<QVariantList>& rows, Emit&& send) {
    qsizetype i = 0;
    while (i < rows.size()) {
        Encoder e(kRowChunk);
        e.u32(0);  // count, patched below
        std::uint32_t count = 0;
        while (i < rows.size() && (count == 0 || e.size() < kChunkBytes)) {
            for (const QVariant& v : rows[i]) e.value(v);
            ++i;
            ++count;
        }
        QByteArray frame = e.frame();
        // The count sits right after length (4) and kind (1).
        for (int b = 0; b < 4; ++b) frame[5 + b] = char((count >> (8 * b)) & 0xFF);
        if (!send(frame)) return false;
    }
    return true;
}

}  // namespace korvel::db::wire
