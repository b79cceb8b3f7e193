#pragma once

// The wire between the db layer and its reader helper (korvel-jetreader):
// frames of a 32-bit little-endian length, a kind byte and the payload, over
// one stream socket. Requests: Open(path), Schema(table), Rows(table,
// request), Close. Answers: Opened; to Schema, a table's head (cause, error,
// columns, row count 0); to Rows, the head (row count: the rows that
// follow), the rows in chunks, and an end (the answer's final cause and
// error); Closed. The end may come before all the rows the head counted: its
// cause is then not Ok (the file changed while it was read, the answer grew
// past its budget), and the rows that came are not the answer. The helper
// checks its read only once the rows are out, hence the end. Values travel
// as a tag byte and their bytes; texts as UTF-16 code units, so that nothing
// is converted twice. A cause travels as the byte of its ReadCause.

#include "jetwire/tablereader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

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

// A frame's first five bytes: the payload's size and the frame's kind.
// Nothing for a length no frame has (none, or past kMaxFrame): the stream
// is then not ours to read on.
struct FrameHead {
    std::uint32_t payloadSize = 0;
    std::uint8_t kind = 0;
};
std::optional<FrameHead> readFrameHead(const char* fiveBytes);

// The messages, each with its encoder and its decoder side by side. An
// encoder gives the whole frame; a decoder takes the payload (what follows
// the kind) and gives nothing for one that does not hold exactly its
// message, so that a malformed frame is refused, never misread.

// Requests to the helper: Open(path), Schema(table), Rows(table, request),
// Close.
struct Request {
    Kind kind = kClose;
    QString path;   // Open
    QString table;  // Schema, Rows
    RowRequest rows;
};
QByteArray openRequest(const QString& path);
QByteArray schemaRequest(const QString& table);
QByteArray rowsRequest(const QString& table, const RowRequest& request);
QByteArray closeRequest();
// Nothing for a kind no request has, or a payload that is not its request.
// A Rows request comes back without storedTextForm (it does not travel).
std::optional<Request> decodeRequest(std::uint8_t kind, const QByteArray& payload);

// Answers without content: Closed, and KeepAlive while a request is served.
QByteArray closedFrame();
QByteArray keepAliveFrame();
bool decodeEmpty(const QByteArray& payload);

// The answer to Open.
QByteArray openedFrame(const OpenResult& result);
std::optional<OpenResult> decodeOpened(const QByteArray& payload);

// The head of a table's answer: to Schema the whole answer (rowCount 0);
// to Rows what the rows that follow in chunks are, and how many come.
struct TableHead {
    ReadCause cause = ReadCause::Ok;
    QString error;
    TableData table;  // name and columns, no rows
    std::uint32_t rowCount = 0;
};
QByteArray tableHeadFrame(const TableHead& head);
// The head of result: its rows count (they are sent in chunks after it).
QByteArray tableHeadFrame(const ReadResult& result);
std::optional<TableHead> decodeTableHead(const QByteArray& payload);

// A chunk of a Rows answer: a count, then that many rows of the head's
// width, value after value. The count is read first, so that a receiver
// can refuse what the rows would take before it makes them.
inline constexpr qsizetype kChunkCountAt = 5;  // after the length (4) and the kind (1)
std::optional<std::uint32_t> rowChunkCount(const QByteArray& payload);
// Appends the chunk's rows of width values each to rows; false (rows then
// hold part of it) when the payload is not exactly that.
bool decodeRowChunk(const QByteArray& payload, qsizetype width, QList<QVariantList>& rows);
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
        e.patchU32(kChunkCountAt, count);
        if (!send(e.frame())) return false;
    }
    return true;
}

// The end of a Rows answer: its final cause (Ok: the rows the head counted
// came, and they are the answer) and error.
struct TableEnd {
    ReadCause cause = ReadCause::Ok;
    QString error;
};
QByteArray tableEndFrame(ReadCause cause, const QString& error);
std::optional<TableEnd> decodeTableEnd(const QByteArray& payload);

// The exit status of a helper that ends on its own: its parent tells the
// faults apart by it (a fatal signal the helper dies of says the rest).
enum class HelperExit : int {
    Done = 0,          // its parent closed the socket
    NotStarted = 2,    // started by hand, or with arguments it does not know
    NotOurParent = 3,  // a request it does not know
    // An allocation failed (past its memory limit), and the helper could
    // not go on.
    OutOfMemory = 4,
};

}  // namespace korvel::db::wire
