#include "codec.h"

#include <array>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace korvel {

namespace {

// Unicode of the bytes 0x80..0xFF in Windows-1251. 0x98 has no character of
// its own; like Windows, it maps to U+0098 so that every byte round-trips.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// The byte of every UTF-16 unit, 0 for none (no unit above U+007F maps to
// byte 0): one lookup per character of every reply.
const std::vector<unsigned char>& reverseTable() {
    static const auto table = [] {
        std::vector<unsigned char> t(0x10000, 0);
        for (int i = 0; i < 128; ++i) t[kHighHalf[i]] = static_cast<unsigned char>(0x80 + i);
        return t;
    }();
    return table;
}

}  // namespace

std::optional<unsigned char> cp1251Byte(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) return static_cast<unsigned char>(u);
    const unsigned char b = reverseTable()[u];
    if (b == 0) return std::nullopt;
    return b;
}

QChar cp1251Char(unsigned char byte) {
    return byte < 0x80 ? QChar(char16_t(byte)) : QChar(kHighHalf[byte - 0x80]);
}

QByteArray encodeCp1251(const QString& text, qsizetype room) {
    QByteArray out(text.size() + room, Qt::Uninitialized);
    char* to = out.data();
    const char16_t* from = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype n = 0;
    qsizetype i = 0;
#ifdef __SSE2__
    // Sixteen ASCII characters at a time become their bytes by narrowing;
    // a block with any other character goes the way below.
    for (; i + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
        const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(short(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), _mm_packus_epi16(a, b));
        n += 16;
    }
#endif
    const std::vector<unsigned char>& table = reverseTable();
    for (; i < size; ++i) {
        const char16_t u = from[i];
        if (u < 0x80) {
            to[n++] = char(u);
            continue;
        }
        // A character outside the Basic Multilingual Plane is one character
        // to the sender, two UTF-16 units here: one "?".
        if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(from[i + 1])) ++i;
        const unsigned char b = table[u];
        to[n++] = b ? char(b) : '?';
    }
    out.truncate(n + room);
    return out;
}

QByteArray encodeCp1251(const QString& text) {
    return encodeCp1251(text, 0);
}

QString decodeCp1251(const QByteArray& bytes) {
    return decodeCp1251(bytes.constData(), bytes.size());
}

QString decodeCp1251(const char* bytes, qsizetype size) {
    QString out(size, Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    const auto* from = reinterpret_cast<const unsigned char*>(bytes);
    const qsizetype n = size;
    qsizetype i = 0;
#ifdef __SSE2__
    // Sixteen ASCII bytes at a time become their characters by widening.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        if (_mm_movemask_epi8(v) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_unpacklo_epi8(v, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8),
                         _mm_unpackhi_epi8(v, _mm_setzero_si128()));
    }
#endif
    for (; i < n; ++i) to[i] = from[i] < 0x80 ? char16_t(from[i]) : kHighHalf[from[i] - 0x80];
    return out;
}

}  // namespace korvel
