/*
 * Turns requests, answers and cell values into length-prefixed frames and back, for both ends of
 * the helper's socket. An Encoder leaves four bytes for the length, appends kind and payload to
 * one growing buffer, and fills the length in when frame() is called. The receiver gives five
 * bytes to readFrameHead(), then the payload to the decoder for that kind, which reads fields
 * through a Decoder in the order they were written. Payloads carry no field names, so an encoder
 * and its decoder must change together.
 */
#include "jetwire/readerprotocol.h"

#include "jetwire/jet4text.h"
#include "jetwire/scrambledform.h"

#include "base/codec.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace korvel::db::wire {

namespace {
// Encoder and Decoder must agree on these numbers. Zero has to stay kNull: a failed Decoder yields
// 0 from u8(), so further values read as null instead of as some other type.
enum Tag : std::uint8_t {
    kNull = 0,
    kText = 1,
    kInt = 2,
    kDouble = 3,
    kFalse = 4,
    kTrue = 5,
    kDateTime = 6,
    kBytes = 7,
    kLatin1Text = 8,         // a text whose every unit is below 256, one byte each
    kJetText = kJetTextTag,  // a text as a Jet 4 file stores it (decoded on arrival)
    kScrambledCodes = 10,    // an UnscrambledText as the codes of its characters
};

// Whether every unit of s is below 256, so that it travels a byte a unit.
bool isLatin1(const QString& s) {
    const char16_t* units = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype n = s.size();
    qsizetype i = 0;
#ifdef __SSE2__
    // Sixteen units at a time: their high bytes together must be zero.
    const __m128i high = _mm_set1_epi16(short(0xFF00));
    // Only full groups of sixteen go through here; for 20 units this loop checks the first 16 and
    // the plain loop below the last 4.
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
        const __m128i over = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) != 0xFFFF) return false;
    }
#endif
    for (; i < n; ++i)
        if (units[i] > 0xFF) return false;
    return true;
}
}  // namespace

Encoder::Encoder(Kind kind) {
    // A row chunk is closed only after the row that takes it past kChunkBytes, so the extra 64 KB
    // usually absorbs that last row without a reallocation.
    reserve(kind == kRowChunk ? kChunkBytes + 64 * 1024 : 256);
    u32(0);  // the length, written by frame()
    u8(kind);
}

Encoder::Encoder(Kind kind, const QByteArray& finishedFrames, QByteArray storage)
    : m_bytes(std::move(storage)) {
    reserve(finishedFrames.size() + (kind == kRowChunk ? kChunkBytes + 64 * 1024 : 256));
    std::memcpy(grow(finishedFrames.size()), finishedFrames.constData(),
                std::size_t(finishedFrames.size()));
    // The new frame begins behind the finished ones. size(), patchU32() and the length in frame()
    // all count from here, so the earlier frames keep their own lengths.
    m_start = m_size;
    u32(0);
    u8(kind);
}

void Encoder::reserve(qsizetype bytes) {
    // Growing by half again keeps appending linear.
    m_capacity = qMax(bytes, m_capacity + m_capacity / 2);
    // Resizing may move the buffer, so m_data is fetched again, and a pointer from grow() holds
    // only until the next call that appends.
    m_bytes.resize(m_capacity);
    m_data = m_bytes.data();
}

void Encoder::i64(std::int64_t v) {
    // Copied in the host's byte order, unlike u32(), which spells out little-endian.
    // Decoder::i64() copies it back the same way, so both ends must share a byte order.
    std::memcpy(grow(8), &v, 8);
}

void Encoder::text(const QString& s) {
    // The count is in UTF-16 units, not bytes: a text of 3 units takes 4 + 6 bytes.
    u32(std::uint32_t(s.size()));
    std::memcpy(grow(s.size() * 2), s.constData(), std::size_t(s.size()) * 2);
}

void Encoder::bytes(const QByteArray& b) {
    u32(std::uint32_t(b.size()));
    std::memcpy(grow(b.size()), b.constData(), std::size_t(b.size()));
}

void Encoder::nullValue() {
    u8(kNull);
}

void Encoder::intValue(std::int64_t v) {
    u8(kInt);
    i64(v);
}

void Encoder::doubleValue(double v) {
    u8(kDouble);
    std::int64_t raw;
    std::memcpy(&raw, &v, 8);
    i64(raw);
}

void Encoder::boolValue(bool v) {
    u8(v ? kTrue : kFalse);
}

void Encoder::value(const QVariant& v) {
    if (v.isNull()) {
        nullValue();
        return;
    }
    // These two types are registered at run time, so they have no constant id for the switch below
    // and are compared here. A JetText arrives as a plain QString, while an UnscrambledText keeps
    // its type.
    if (v.metaType() == QMetaType::fromType<JetText>()) {
        u8(kJetText);
        bytes(v.value<JetText>().bytes);
        return;
    }
    if (v.metaType() == QMetaType::fromType<UnscrambledText>()) {
        u8(kScrambledCodes);
        bytes(encodeCp1251(v.value<UnscrambledText>().text));
        return;
    }
    switch (v.typeId()) {
        case QMetaType::QString: {
            // Most of a dish base's text is scrambled digits: half the bytes.
            const QString s = v.toString();
            if (isLatin1(s)) {
                u8(kLatin1Text);
                bytes(s.toLatin1());
            } else {
                u8(kText);
                text(s);
            }
            return;
        }
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UChar:
            // Integer widths are not kept: each of these types arrives as a qint64.
            intValue(v.toLongLong());
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            doubleValue(v.toDouble());
            return;
        case QMetaType::Bool:
            boolValue(v.toBool());
            return;
        case QMetaType::QDateTime:
            u8(kDateTime);
            // Only the instant travels, in milliseconds; the time zone is dropped and the value
            // arrives in UTC.
            i64(v.toDateTime().toMSecsSinceEpoch());
            return;
        case QMetaType::QByteArray:
            u8(kBytes);
            bytes(v.toByteArray());
            return;
        default:
            // A type without a tag of its own goes as its string form, which is empty when Qt has
            // no conversion for it.
            u8(kText);
            text(v.toString());
            return;
    }
}

void Encoder::jetText(const unsigned char* bytes, int size) {
    u8(kJetText);
    u32(std::uint32_t(size));
    if (size > 0) std::memcpy(grow(size), bytes, std::size_t(size));
}

void Encoder::jetTextOrCodes(const unsigned char* bytes, int size, int keyOffset) {
    // The codes are written where they would go; a text that does not
    // unscramble is written over them as it is stored.
    const qsizetype valueStart = m_size;
    // Five bytes for the tag and the count, then room for size / 4 codes, the most that may be
    // written at at + 5. With size 40 this takes 15 bytes; if 8 codes come back, the frame ends 13
    // bytes after valueStart.
    char* at = grow(5 + size / 4);
    const qsizetype n = storedTextToCodes(bytes, std::uint32_t(size), keyOffset,
                                          reinterpret_cast<unsigned char*>(at + 5));
    if (n < 0) {
        // Taking the size back drops the reserved room, so the stored form starts at the same
        // byte. jetText() may move the buffer, after which at must not be used.
        m_size = valueStart;
        jetText(bytes, size);
        return;
    }
    at[0] = char(kScrambledCodes);
    putU32(at + 1, std::uint32_t(n));
    m_size = valueStart + 5 + n;
}

QByteArray Encoder::frame() {
    // The length counts the kind and payload but not its own four bytes: a Close request is 5
    // bytes long and carries length 1.
    putU32(m_data + m_start, std::uint32_t(m_size - m_start - 4));
    m_bytes.resize(m_size);  // keeps the allocation
    m_data = nullptr;
    // The encoder is spent after this: the length and kind are written only by the constructors,
    // so a further frame needs a new Encoder.
    m_size = m_capacity = m_start = 0;
    return std::move(m_bytes);
}

bool Decoder::take(std::size_t n) {
    // Comparing with what is left, rather than advancing m_p first, keeps a huge n from
    // overflowing the pointer. Once failed, even a read that would fit is refused, so callers may
    // check failed() after several reads.
    if (m_failed || std::size_t(m_end - m_p) < n) {
        m_failed = true;
        return false;
    }
    return true;
}

std::uint8_t Decoder::u8() {
    if (!take(1)) return 0;
    return std::uint8_t(*m_p++);
}

std::uint32_t Decoder::u32() {
    if (!take(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(m_p[i])) << (8 * i);
    m_p += 4;
    return v;
}

std::int64_t Decoder::i64() {
    if (!take(8)) return 0;
    std::int64_t v;
    std::memcpy(&v, m_p, 8);
    m_p += 8;
    return v;
}

QString Decoder::text() {
    const std::uint32_t n = u32();
    // Widened before doubling: in 32 bits a count of 0x80000000 would wrap to 0 and pass the
    // check.
    if (!take(std::size_t(n) * 2)) return {};
    QString s(qsizetype(n), Qt::Uninitialized);
    std::memcpy(s.data(), m_p, std::size_t(n) * 2);
    m_p += std::size_t(n) * 2;
    return s;
}

QByteArray Decoder::bytes() {
    const std::uint32_t n = u32();
    if (!take(n)) return {};
    QByteArray b(m_p, qsizetype(n));
    m_p += n;
    return b;
}

QVariant Decoder::value() {
    switch (u8()) {
        case kNull:
            return QVariant();
        case kText:
            return QVariant(text());
        case kJetText: {
            const std::uint32_t n = u32();
            if (!take(n)) return QVariant();
            // Decoded straight from the payload, without an intermediate QByteArray; take() has
            // already made sure that n bytes are there.
            QString s = decodeJet4Text(reinterpret_cast<const unsigned char*>(m_p), int(n));
            m_p += n;
            return QVariant(std::move(s));
        }
        case kScrambledCodes: {
            const std::uint32_t n = u32();
            if (!take(n)) return QVariant();
            QString s = decodeCp1251(m_p, qsizetype(n));
            m_p += n;
            return QVariant::fromValue(UnscrambledText{std::move(s)});
        }
        case kLatin1Text: {
            const std::uint32_t n = u32();
            if (!take(n)) return QVariant();
            QString s = QString::fromLatin1(m_p, qsizetype(n));
            m_p += n;
            return QVariant(std::move(s));
        }
        case kInt:
            return QVariant(qint64(i64()));
        case kDouble: {
            const std::int64_t raw = i64();
            double d;
            std::memcpy(&d, &raw, 8);
            return QVariant(d);
        }
        case kFalse:
            return QVariant(false);
        case kTrue:
            return QVariant(true);
        case kDateTime:
            return QVariant(QDateTime::fromMSecsSinceEpoch(i64(), QTimeZone::utc()));
        case kBytes:
            return QVariant(bytes());
        default:
            // The size of an unknown value cannot be told, so nothing after it could be read in
            // step.
            m_failed = true;
            return QVariant();
    }
}

std::optional<FrameHead> readFrameHead(const char* fiveBytes) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= std::uint32_t(std::uint8_t(fiveBytes[i])) << (8 * i);
    // The length includes the kind byte, so 0 is impossible. Bytes 01 00 00 00 03 give an empty
    // payload of kind 3, a Close; whether the kind is known is left to the caller.
    if (length < 1 || length > kMaxFrame) return std::nullopt;
    return FrameHead{length - 1, std::uint8_t(fiveBytes[4])};
}

namespace {

// A cause as it travels: one byte, refused past the last there is.
std::optional<ReadCause> causeFrom(std::uint8_t byte) {
    if (byte > std::uint8_t(kLastReadCause)) return std::nullopt;
    return ReadCause(byte);
}

void encodeRowRequest(Encoder& e, const RowRequest& request) {
    e.u32(std::uint32_t(request.columns.size()));
    for (int c : request.columns) e.u32(std::uint32_t(c));
    // Negative numbers survive the trip through u32: -1 goes as 0xFFFFFFFF and is cast back to -1.
    e.u32(std::uint32_t(request.keyColumn));
    e.text(request.key);
    e.u32(std::uint32_t(request.codedColumns.size()));
    for (int c : request.codedColumns) e.u32(std::uint32_t(c));
    e.u32(std::uint32_t(request.keyOffset));
}

// A count of 32-bit values, each read only while the payload holds them.
QList<int> decodeIndexes(Decoder& in) {
    QList<int> out;
    const std::uint32_t n = in.u32();
    // The count is not used to reserve memory, since it may be damaged. If it says 1000 but one
    // value follows, the second read fails, a zero is appended and the loop ends; callers discard
    // the list through whole().
    for (std::uint32_t i = 0; i < n && !in.failed(); ++i) out.append(int(in.u32()));
    return out;
}

RowRequest decodeRowRequest(Decoder& in) {
    RowRequest r;
    r.columns = decodeIndexes(in);
    r.keyColumn = int(in.u32());
    r.key = in.text();
    r.codedColumns = decodeIndexes(in);
    r.keyOffset = int(in.u32());
    return r;
}

QStringList decodeTexts(Decoder& in) {
    QStringList out;
    const std::uint32_t n = in.u32();
    for (std::uint32_t i = 0; i < n && !in.failed(); ++i) out.append(in.text());
    return out;
}

void encodeTexts(Encoder& e, const QStringList& texts) {
    e.u32(std::uint32_t(texts.size()));
    for (const QString& t : texts) e.text(t);
}

// Whole: read without a fault and nothing left over.
bool whole(const Decoder& in) {
    return !in.failed() && in.atEnd();
}

}  // namespace

QByteArray openRequest(const QString& path) {
    Encoder e(kOpen);
    e.text(path);
    return e.frame();
}

QByteArray schemaRequest(const QString& table) {
    Encoder e(kSchema);
    e.text(table);
    return e.frame();
}

QByteArray rowsRequest(const QString& table, const RowRequest& request) {
    Encoder e(kRows);
    e.text(table);
    encodeRowRequest(e, request);
    return e.frame();
}

QByteArray closeRequest() {
    return Encoder(kClose).frame();
}

std::optional<Request> decodeRequest(std::uint8_t kind, const QByteArray& payload) {
    Decoder in(payload);
    Request r;
    switch (kind) {
        case kOpen:
            r.path = in.text();
            break;
        case kSchema:
            r.table = in.text();
            break;
        case kRows:
            r.table = in.text();
            r.rows = decodeRowRequest(in);
            break;
        case kClose:
            break;
        default:
            return std::nullopt;
    }
    // Leftover bytes are refused as well as missing ones, so a Close with any payload is no valid
    // request.
    if (!whole(in)) return std::nullopt;
    r.kind = Kind(kind);
    return r;
}

QByteArray closedFrame() {
    return Encoder(kClosed).frame();
}

QByteArray keepAliveFrame() {
    return Encoder(kKeepAlive).frame();
}

bool decodeEmpty(const QByteArray& payload) {
    return payload.isEmpty();
}

QByteArray openedFrame(const OpenResult& result) {
    Encoder e(kOpened);
    e.u8(result.ok() ? 1 : 0);
    e.text(result.error());
    if (result.ok()) {
        encodeTexts(e, result->tables);
        e.text(result->slowReading);
        encodeTexts(e, result->damage);
    } else {
        // Empty fields stand in for the file's, so that decodeOpened() reads one layout whether or
        // not opening succeeded.
        encodeTexts(e, {});
        e.text(QString());
        encodeTexts(e, {});
    }
    return e.frame();
}

std::optional<OpenResult> decodeOpened(const QByteArray& payload) {
    Decoder in(payload);
    const std::uint8_t ok = in.u8();
    const QString error = in.text();
    OpenedFile file;
    file.tables = decodeTexts(in);
    file.slowReading = in.text();
    file.damage = decodeTexts(in);
    if (!whole(in) || ok > 1) return std::nullopt;
    // The cause is not part of this frame, so a failure arrives as ReadCause::Failed whatever it
    // was at the sender; only the error text tells more.
    if (!ok) return OpenResult::failure(ReadCause::Failed, error);
    return OpenResult(std::move(file));
}

QByteArray tableHeadFrame(const TableHead& head) {
    Encoder e(kTableHead);
    e.u8(std::uint8_t(head.cause));
    e.text(head.error);
    e.text(head.table.name);
    e.u32(std::uint32_t(head.table.columns.size()));
    for (const ColumnInfo& c : head.table.columns) {
        e.text(c.name);
        e.u32(std::uint32_t(c.type));
        e.u32(std::uint32_t(c.size));
    }
    e.u32(head.rowCount);
    return e.frame();
}

QByteArray tableHeadFrame(const ReadResult& result) {
    TableHead head;
    head.cause = result.cause();
    head.error = result.error();
    // A failed result has no table to read from, so the head keeps its empty name, no columns and
    // a row count of 0.
    if (result.ok()) {
        head.table.name = result->name;
        head.table.columns = result->columns;
        head.rowCount = std::uint32_t(result->rows.size());
    }
    return tableHeadFrame(head);
}

std::optional<TableHead> decodeTableHead(const QByteArray& payload) {
    Decoder in(payload);
    TableHead head;
    const std::optional<ReadCause> cause = causeFrom(in.u8());
    head.error = in.text();
    head.table.name = in.text();
    const std::uint32_t columns = in.u32();
    for (std::uint32_t i = 0; i < columns && !in.failed(); ++i) {
        ColumnInfo c;
        c.name = in.text();
        c.type = int(in.u32());
        c.size = int(in.u32());
        head.table.columns.append(c);
    }
    head.rowCount = in.u32();
    // The cause was read first but is judged here, together with the payload as a whole.
    if (!whole(in) || !cause) return std::nullopt;
    head.cause = *cause;
    return head;
}

std::optional<std::uint32_t> rowChunkCount(const QByteArray& payload) {
    Decoder in(payload);
    // Reads just the leading count, without decoding values; a count that passes here does not
    // mean the rows behind it are intact.
    const std::uint32_t count = in.u32();
    if (in.failed()) return std::nullopt;
    return count;
}

bool decodeRowChunk(const QByteArray& payload, qsizetype width, QList<QVariantList>& rows) {
    Decoder in(payload);
    const std::uint32_t count = in.u32();
    for (std::uint32_t r = 0; r < count && !in.failed(); ++r) {
        QVariantList row;
        row.reserve(width);
        // A chunk does not say how wide its rows are, so width must be the number of values the
        // sender wrote for each row, or values slip into the wrong rows.
        for (qsizetype c = 0; c < width; ++c) row.append(in.value());
        rows.append(std::move(row));
    }
    // Rows are appended as they are decoded, so on false the list may already hold some from this
    // chunk, the last one filled up with nulls; the caller must not use them.
    return whole(in);
}

QByteArray tableEndFrame(ReadCause cause, const QString& error) {
    Encoder e(kTableEnd);
    e.u8(std::uint8_t(cause));
    e.text(error);
    return e.frame();
}

std::optional<TableEnd> decodeTableEnd(const QByteArray& payload) {
    Decoder in(payload);
    const std::optional<ReadCause> cause = causeFrom(in.u8());
    TableEnd end;
    end.error = in.text();
    if (!whole(in) || !cause) return std::nullopt;
    end.cause = *cause;
    return end;
}

}  // namespace korvel::db::wire
