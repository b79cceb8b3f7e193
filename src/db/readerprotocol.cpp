#include "db/readerprotocol.h"

#include "db/pagereader.h"

#include "base/codec.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstring>

namespace korvel::db::wire {

namespace {
// These numbers travel in the frames, so both ends must agree on them.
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

bool isLatin1(const QString& s) {
    return QtPrivate::isLatin1(QStringView(s));
}
}  // namespace

Encoder::Encoder(Kind kind) {
    m_bytes.reserve(kind == kRowChunk ? kChunkBytes + 64 * 1024 : 256);
    m_bytes.append(4, '\0');
    m_bytes.append(char(kind));
}

void Encoder::u32(std::uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    m_bytes.append(b, 4);
}

void Encoder::i64(std::int64_t v) {
    char b[8];
    std::memcpy(b, &v, 8);
    m_bytes.append(b, 8);
}

void Encoder::text(const QString& s) {
    u32(std::uint32_t(s.size()));
    m_bytes.append(reinterpret_cast<const char*>(s.constData()), s.size() * 2);
}

void Encoder::bytes(const QByteArray& b) {
    u32(std::uint32_t(b.size()));
    m_bytes.append(b);
}

void Encoder::value(const QVariant& v) {
    if (v.isNull()) {
        u8(kNull);
        return;
    }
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
                u32(std::uint32_t(s.size()));
                m_bytes.append(s.toLatin1());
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
            u8(kInt);
            i64(v.toLongLong());
            return;
        case QMetaType::Double:
        case QMetaType::Float: {
            u8(kDouble);
            const double d = v.toDouble();
            std::int64_t raw;
            std::memcpy(&raw, &d, 8);
            i64(raw);
            return;
        }
        case QMetaType::Bool:
            u8(v.toBool() ? kTrue : kFalse);
            return;
        case QMetaType::QDateTime:
            u8(kDateTime);
            i64(v.toDateTime().toMSecsSinceEpoch());
            return;
        case QMetaType::QByteArray:
            u8(kBytes);
            bytes(v.toByteArray());
            return;
        default:
            u8(kText);
            text(v.toString());
            return;
    }
}

void Encoder::jetText(const unsigned char* bytes, int size) {
    u8(kJetText);
    u32(std::uint32_t(size));
    m_bytes.append(reinterpret_cast<const char*>(bytes), size);
}

void Encoder::narrowToCodes(qsizetype valueStart, int keyOffset) {
    if (valueStart + 5 > m_bytes.size()) return;
    unsigned char* at = reinterpret_cast<unsigned char*>(m_bytes.data()) + valueStart;
    if (at[0] != kJetText) return;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t(at[1 + i]) << (8 * i);
    if (valueStart + 5 + qsizetype(n) != m_bytes.size()) return;  // not the last value
    if (!storedTextToCodes(at + 5, &n, keyOffset)) return;
    at[0] = kScrambledCodes;
    for (int i = 0; i < 4; ++i) at[1 + i] = static_cast<unsigned char>((n >> (8 * i)) & 0xFF);
    m_bytes.truncate(valueStart + 5 + qsizetype(n));
}

QByteArray Encoder::frame() {
    const std::uint32_t length = std::uint32_t(m_bytes.size() - 4);
    for (int i = 0; i < 4; ++i) m_bytes[i] = char((length >> (8 * i)) & 0xFF);
    return std::move(m_bytes);
}

bool Decoder::take(std::size_t n) {
    // Compares with what is left instead of moving the pointer, so a huge n cannot overflow it.
    // Once failed, every later read fails too, and callers may check failed() once at the end.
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
    // Checked before allocating, so a damaged count cannot ask for more memory than the payload
    // justifies.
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
    // An exhausted payload yields tag 0, the same as a null; only failed() tells them apart.
    switch (u8()) {
        case kNull:
            return QVariant();
        case kText:
            return QVariant(text());
        case kJetText: {
            const std::uint32_t n = u32();
            if (!take(n)) return QVariant();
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
            // Without a known tag the value's length is unknown, so nothing after it could be read
            // either.
            m_failed = true;
            return QVariant();
    }
}

QByteArray tableHeadFrame(const ReadResult& result) {
    return tableHeadFrame(result, result.table.rows.size());
}

QByteArray tableHeadFrame(const ReadResult& result, qsizetype rowCount) {
    Encoder e(kTableHead);
    e.u8(std::uint8_t(result.status));
    e.text(result.error);
    e.text(result.table.name);
    e.u32(std::uint32_t(result.table.columns.size()));
    for (const ColumnInfo& c : result.table.columns) {
        e.text(c.name);
        e.u32(std::uint32_t(c.type));
        e.u32(std::uint32_t(c.size));
    }
    e.u32(std::uint32_t(rowCount));
    return e.frame();
}

void encodeRowRequest(Encoder& e, const RowRequest& request) {
    e.u32(std::uint32_t(request.columns.size()));
    for (int c : request.columns) e.u32(std::uint32_t(c));
    // A negative number survives the trip: -1 travels as 0xFFFFFFFF and int() turns it back.
    e.u32(std::uint32_t(request.keyColumn));
    e.text(request.key);
    e.u32(std::uint32_t(request.codedColumns.size()));
    for (int c : request.codedColumns) e.u32(std::uint32_t(c));
    e.u32(std::uint32_t(request.keyOffset));
}

RowRequest decodeRowRequest(Decoder& in) {
    RowRequest r;
    const std::uint32_t n = in.u32();
    // After a failed read u32() keeps returning 0, so without the failed() test a damaged count
    // could append billions of zeros. The caller must check failed() before using the request.
    for (std::uint32_t i = 0; i < n && !in.failed(); ++i) r.columns.append(int(in.u32()));
    r.keyColumn = int(in.u32());
    r.key = in.text();
    const std::uint32_t coded = in.u32();
    for (std::uint32_t i = 0; i < coded && !in.failed(); ++i) r.codedColumns.append(int(in.u32()));
    r.keyOffset = int(in.u32());
    return r;
}

}  // namespace korvel::db::wire
