#include "jetwire/jet4text.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace korvel::db {

namespace {

bool isSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}

}  // namespace

QString decodeJet4Text(const unsigned char* p, int n) {
    if (n <= 0) return QString();
    QString out;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        // Compressed: one byte a character (U+0001..U+00FF) until a 0 byte
        // switches to two bytes a character, and the next 0 back. Most
        // compressed texts never switch.
        if (!std::memchr(p + 2, 0, std::size_t(n - 2)))
            return QString::fromLatin1(reinterpret_cast<const char*>(p) + 2, n - 2);
        out.resize(n);
        char16_t* to = reinterpret_cast<char16_t*>(out.data());
        qsizetype count = 0;
        bool compressed = true;
        int i = 2;
        while (i < n) {
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                to[count++] = char16_t(p[i]);
                ++i;
            } else if (i + 1 < n) {
                const char16_t u = char16_t(p[i] | (p[i + 1] << 8));
                to[count++] = isSurrogate(u) ? u'?' : u;
                i += 2;
            } else {
                break;  // an odd last byte
            }
        }
        out.resize(count);
        return out;
    }
    const int units = n / 2;
    out.resize(units);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    std::memcpy(to, p, std::size_t(units) * 2);  // little-endian, as the file
    int i = 0;
#ifdef __SSE2__
    // Eight units at a time: texts without surrogates (nearly all) pass here.
    const __m128i mask = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    for (; i + 8 <= units; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, mask), surrogate)) != 0) break;
    }
#endif
    for (; i < units; ++i)
        if (isSurrogate(to[i])) to[i] = u'?';
    return out;
}

}  // namespace korvel::db
