#pragma once

// The wire between the db layer and its reader helper (korvel-jetreader):
// frames of a 32-bit little-endian length, a kind byte and the payload, over
// one stream socket. Requests: Open(path), Schema(table), Rows(table,
// request), Close. Answers: Opened; to Schema, a table's head (status,
// error, columns, row count 0); to Rows, the head (row count: the rows that
// follow), the rows in chunks, and an end (the answer's final status and
// error); Closed. The end may come before all the rows the head counted: its
// status is then not Ok (the file changed while it was read, the answer grew
// past its budget), and the rows that came are not the answer. The helper
// checks its read only once the rows are out, hence the end. Values travel
// as a tag byte and their bytes; texts as UTF-16 code units, so that nothing
// is converted twice.

#include "jetwire/tablereader.h"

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
    kTableEnd = 0x86,
};

inline constexpr int kKeepAliveMs = 400;

// The value tag of a text in its stored Jet 4 form.
inline constexpr std::uint8_t kJetTextTag = 9;

// Frames larger than this are refused on both sides (a damaged length field
// must not make either side allocate without bound). The server's side
// refuses less: what one answer may take (SupervisedReader::Limits).
inline constexpr std::uint32_t kMaxFrame = 256u * 1024 * 1024;
// Rows are sent in chunks of about this many bytes.
inline constexpr int kChunkBytes = 256 * 1024;

class Encoder {
public:
    explicit Encoder(Kind kind);
    // The same, written after frames already finished (sent with this one
    // in one write), into storage's room (a finished frame of before).
    Encoder(Kind kind, const QByteArray& finishedFrames, QByteArray storage);
    void u8(std::uint8_t v) { *grow(1) = char(v); }
    void u32(std::uint32_t v) { putU32(grow(4), v); }
    void i64(std::int64_t v);
    void text(const QString& s);
    void bytes(const QByteArray& b);
    void value(const QVariant& v);
    // The values as value() writes those of these types.
    void nullValue();
    void intValue(std::int64_t v);
    void doubleValue(double v);
    void boolValue(bool v);
    // A Jet 4 text as stored (decoded on arrival, like a JetText value). As
    // codes when asked for and the text unscrambles cleanly
    // (storedTextToCodes), like an UnscrambledText value.
    void jetText(const unsigned char* bytes, int size);
    void jetTextOrCodes(const unsigned char* bytes, int size, int keyOffset);
    // The size of this frame so far, length and kind included.
    qsizetype size() const { return m_size - m_start; }
    // Overwrites the 32-bit value written at byte at of this frame (a count
    // known only later).
    void patchU32(qsizetype at, std::uint32_t v) { putU32(m_data + m_start + at, v); }
    // The finished frame, length in front (after the finished frames given).
    QByteArray frame();

private:
    static void putU32(char* to, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) to[i] = char((v >> (8 * i)) & 0xFF);
    }
    // Room for n more bytes at the end: where they go.
    char* grow(qsizetype n) {
        if (m_size + n > m_capacity) reserve(m_size + n);
        char* at = m_data + m_size;
        m_size += n;
        return at;
    }
    void reserve(qsizetype bytes);

    // Written through m_data up to m_size; m_bytes holds m_capacity bytes
    // (its size) until frame() cuts it, so that a write is a copy, not a
    // call into QByteArray.
    QByteArray m_bytes;
    char* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    qsizetype m_start = 0;  // where this frame begins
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

// The end of a Rows answer.
QByteArray tableEndFrame(ReadResult::Status status, const QString& error);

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
        // The count sits right after length (4) and kind (1).
        e.patchU32(5, count);
        if (!send(e.frame())) return false;
    }
    return true;
}

}  // namespace korvel::db::wire
