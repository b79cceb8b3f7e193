#include "jetwire/tablereader.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace korvel::db {

QString jetTypeName(int type) {
    switch (JetType(type)) {
        case JetType::Boolean:
            return QStringLiteral("boolean");
        case JetType::Byte:
            return QStringLiteral("byte");
        case JetType::Integer:
            return QStringLiteral("integer");
        case JetType::Long:
            return QStringLiteral("long");
        case JetType::Currency:
            return QStringLiteral("currency");
        case JetType::Single:
            return QStringLiteral("single");
        case JetType::Double:
            return QStringLiteral("double");
        case JetType::DateTime:
            return QStringLiteral("datetime");
        case JetType::Binary:
            return QStringLiteral("binary");
        case JetType::Text:
            return QStringLiteral("text");
        case JetType::Ole:
            return QStringLiteral("ole");
        case JetType::Memo:
            return QStringLiteral("memo");
        case JetType::Guid:
            return QStringLiteral("guid");
        case JetType::Numeric:
            return QStringLiteral("numeric");
        case JetType::Complex:
            return QStringLiteral("complex");
    }
    return QStringLiteral("type%1").arg(type);
}

namespace {

// The digit of character i of a stored text (one byte a character, or two
// when wide), or a value outside 0..9 for any other character.
template <bool Wide>
inline int digitAt(const unsigned char* s, std::uint32_t i) {
    if constexpr (Wide) return s[2 * i + 1] != 0 ? -1 : s[2 * i] - '0';
    return s[i] - '0';
}

// The codes of the groups from character i to count (a multiple of four),
// one at a time; false at the first that is not four digits giving a code
// of 0..255.
template <bool Wide>
bool codesOneByOne(const unsigned char* s, std::uint32_t i, std::uint32_t count, int keyOffset,
                   unsigned char* to) {
    for (; i < count; i += 4) {
        int value = 0;
        for (std::uint32_t d = 0; d < 4; ++d) {
            const int digit = digitAt<Wide>(s, i + d);
            if (digit < 0 || digit > 9) return false;
            value = value * 10 + digit;
        }
        const qint64 code = qint64(value) - keyOffset;
        if (code < 0 || code > 255) return false;
        *to++ = static_cast<unsigned char>(code);
    }
    return true;
}

// The SIMD paths convert whole blocks of the text from character `done` on,
// their codes written from codes + done / 4, and advance `done` past them:
// the rest is left to the next path (SSE2 leaves none). What
// is not a digit, or gives a code outside 0..255, is only noted (the
// largest digit seen, the bits of every code), looked at once after the
// blocks: texts that fail are few, and a branch a group would cost more
// than finishing them. The key is within -255..9999 (storedTextToCodes), so
// a code fits 16 bits.
//
// A wide text's units are packed to bytes with unsigned saturation first:
// a unit above 255 becomes 255 and one with the top bit set 0, neither a
// digit, so the bytes are digits exactly where the units are.

#ifdef __SSE2__
// The four group values of sixteen digit characters as 32-bit lanes, the
// characters' largest digit noted in maxDigit.
inline __m128i groupValuesSse2(__m128i chars, __m128i& maxDigit) {
    const __m128i digits = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
    maxDigit = _mm_max_epu8(maxDigit, digits);
    // A 16-bit lane holds a + 256b of the digits a, b; times 2561 it is
    // 256(10a + b) + a, below 2^16: its high byte is the pair's value.
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(digits, _mm_set1_epi16(2561)), 8);
    return _mm_madd_epi16(pairs, _mm_set1_epi32(100 | (1 << 16)));
}

template <bool Wide>
inline __m128i loadCharsSse2(const unsigned char* at) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if constexpr (!Wide) return first;
    return _mm_packus_epi16(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)));
}

// The sixteen characters of a text of one to three groups, its last group
// repeated to fill them (a group no worse than the text's own).
template <bool Wide>
inline __m128i shortTextSse2(const unsigned char* s, std::uint32_t count) {
    using Group = std::conditional_t<Wide, std::int64_t, std::int32_t>;
    const std::uint32_t last = count - 4;
    auto group = [&](std::uint32_t k) {
        Group g;
        std::memcpy(&g, s + std::min(4 * k, last) * sizeof(Group) / 4, sizeof(Group));
        return g;
    };
    if constexpr (Wide)
        return _mm_packus_epi16(_mm_set_epi64x(group(1), group(0)),
                                _mm_set_epi64x(group(2), group(2)));
    else
        return _mm_setr_epi32(group(0), group(1), group(2), group(2));
}

template <bool Wide>
bool codesSse2(const unsigned char* s, std::uint32_t& done, std::uint32_t count, int keyOffset,
               unsigned char* codes) {
    constexpr std::uint32_t kUnit = Wide ? 2 : 1;  // bytes a character
    const __m128i key = _mm_set1_epi16(std::int16_t(keyOffset));
    __m128i maxDigit = _mm_setzero_si128();
    __m128i codeBits = _mm_setzero_si128();
    // Eight codes as 16-bit lanes from two blocks of sixteen characters.
    auto eight = [&](const unsigned char* at) {
        const __m128i lo = groupValuesSse2(loadCharsSse2<Wide>(at), maxDigit);
        const __m128i hi = groupValuesSse2(loadCharsSse2<Wide>(at + 16 * kUnit), maxDigit);
        const __m128i codes = _mm_sub_epi16(_mm_packs_epi32(lo, hi), key);
        codeBits = _mm_or_si128(codeBits, codes);
        return codes;
    };
    // The four codes of sixteen characters.
    auto four = [&](__m128i chars) {
        const __m128i values = groupValuesSse2(chars, maxDigit);
        const __m128i codes = _mm_sub_epi16(_mm_packs_epi32(values, values), key);
        codeBits = _mm_or_si128(codeBits, codes);
        return _mm_cvtsi128_si32(_mm_packus_epi16(codes, codes));
    };
    std::uint32_t i = done;  // (locals, which the stores cannot change)
    unsigned char* to = codes + i / 4;
    for (; i + 64 <= count; i += 64, to += 16) {
        const unsigned char* at = s + i * kUnit;
        const __m128i codes = _mm_packus_epi16(eight(at), eight(at + 32 * kUnit));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), codes);
    }
    for (; i + 16 <= count; i += 16, to += 4) {
        const int last = four(loadCharsSse2<Wide>(s + i * kUnit));
        std::memcpy(to, &last, 4);
    }
    // The last one to three groups with the sixteen characters that end the
    // text, some done again: most texts are short, and a group at a time
    // costs several times as much.
    if (i < count && count >= 16) {
        i = count - 16;
        const int last = four(loadCharsSse2<Wide>(s + i * kUnit));
        std::memcpy(codes + i / 4, &last, 4);
        i = count;
    } else if (i < count) {  // the whole text, of one to three groups
        const int got = four(shortTextSse2<Wide>(s, count));
        to[0] = static_cast<unsigned char>(got);
        if (count > 4) to[1] = static_cast<unsigned char>(got >> 8);
        if (count > 8) to[2] = static_cast<unsigned char>(got >> 16);
        i = count;
    }
    done = i;
    const __m128i zero = _mm_setzero_si128();
    const __m128i notDigits = _mm_subs_epu8(maxDigit, _mm_set1_epi8(9));
    const __m128i above255 = _mm_and_si128(codeBits, _mm_set1_epi16(std::int16_t(0xFF00)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(notDigits, above255), zero)) == 0xFFFF;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define KORVEL_CODES_AVX2 1
// Functions, not lambdas, since a lambda does not take the target.
__attribute__((target("avx2"))) inline __m256i groupValuesAvx2(__m256i chars, __m256i& maxDigit) {
    const __m256i digits = _mm256_sub_epi8(chars, _mm256_set1_epi8('0'));
    maxDigit = _mm256_max_epu8(maxDigit, digits);
    const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(10 | (1 << 8)));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi32(100 | (1 << 16)));
}

template <bool Wide>
__attribute__((target("avx2"))) inline __m256i loadCharsAvx2(const unsigned char* at) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    if constexpr (!Wide) return first;
    // Packing works within each 16-byte half: the halves' characters are
    // put back in order.
    const __m256i packed =
        _mm256_packus_epi16(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

// Two blocks of 32 characters' sixteen codes as 16-bit lanes, in the order
// of the packs (groups 0-3 and 8-11 of the 64 characters, then 4-7, 12-15).
template <bool Wide>
__attribute__((target("avx2"))) inline __m256i sixteenCodesAvx2(const unsigned char* at,
                                                                __m256i key, __m256i& maxDigit,
                                                                __m256i& codeBits) {
    constexpr std::uint32_t kUnit = Wide ? 2 : 1;
    const __m256i lo = groupValuesAvx2(loadCharsAvx2<Wide>(at), maxDigit);
    const __m256i hi = groupValuesAvx2(loadCharsAvx2<Wide>(at + 32 * kUnit), maxDigit);
    const __m256i codes = _mm256_sub_epi16(_mm256_packs_epi32(lo, hi), key);
    codeBits = _mm256_or_si256(codeBits, codes);
    return codes;
}

template <bool Wide>
__attribute__((target("avx2"))) bool codesAvx2(const unsigned char* s, std::uint32_t& done,
                                               std::uint32_t count, int keyOffset,
                                               unsigned char* codes) {
    constexpr std::uint32_t kUnit = Wide ? 2 : 1;
    const __m256i key = _mm256_set1_epi16(std::int16_t(keyOffset));
    // The packs leave each 16-byte half with four codes of each 32
    // characters: the four-code pieces go back in order.
    const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i maxDigit = _mm256_setzero_si256();
    __m256i codeBits = _mm256_setzero_si256();
    std::uint32_t i = done;
    unsigned char* to = codes + i / 4;
    for (; i + 128 <= count; i += 128, to += 32) {
        const unsigned char* at = s + i * kUnit;
        const __m256i first = sixteenCodesAvx2<Wide>(at, key, maxDigit, codeBits);
        const __m256i second = sixteenCodesAvx2<Wide>(at + 64 * kUnit, key, maxDigit, codeBits);
        const __m256i codes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), inOrder);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), codes);
    }
    done = i;
    const __m256i notDigits = _mm256_subs_epu8(maxDigit, _mm256_set1_epi8(9));
    const __m256i above255 = _mm256_and_si256(codeBits, _mm256_set1_epi16(std::int16_t(0xFF00)));
    return _mm256_testz_si256(_mm256_or_si256(notDigits, above255), _mm256_set1_epi8(-1)) != 0;
}
#endif

template <bool Wide>
bool codesOf(CodesPath path, const unsigned char* s, std::uint32_t count, int keyOffset,
             unsigned char* codes) {
    std::uint32_t done = 0;
#ifdef KORVEL_CODES_AVX2
    // (A text too short for a block is not worth the call.)
    if (path == CodesPath::Avx2 && count >= 128 &&
        !codesAvx2<Wide>(s, done, count, keyOffset, codes))
        return false;
#endif
#ifdef __SSE2__
    if (path != CodesPath::Portable && !codesSse2<Wide>(s, done, count, keyOffset, codes))
        return false;
#endif
    return codesOneByOne<Wide>(s, done, count, keyOffset, codes + done / 4);
}

CodesPath fastestCodesPath() {
#ifdef KORVEL_CODES_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return CodesPath::Avx2;
#endif
#ifdef __SSE2__
    return CodesPath::Sse2;
#else
    return CodesPath::Portable;
#endif
}

CodesPath& pathInUse() {
    static CodesPath path = fastestCodesPath();
    return path;
}

}  // namespace

bool cpuRunsCodesPath(CodesPath path) {
    switch (path) {
        case CodesPath::Portable:
            return true;
        case CodesPath::Sse2:
#ifdef __SSE2__
            return true;
#else
            return false;
#endif
        case CodesPath::Avx2:
            return fastestCodesPath() == CodesPath::Avx2;
    }
    return false;
}

CodesPath codesPathInUse() {
    return pathInUse();
}

void useCodesPath(CodesPath path) {
    pathInUse() = path;
}

qsizetype storedTextToCodes(CodesPath path, const unsigned char* bytes, std::uint32_t size,
                            int keyOffset, unsigned char* codes) {
    const bool compressed = size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    // A plain text of an odd length (its last byte is dropped on reading)
    // is not taken.
    const std::uint32_t count = compressed ? size - 2 : (size % 2 == 0 ? size / 2 : 0);
    if (count == 0 || count % 4 != 0) return -1;
    // Under any other key no group value (0..9999) gives a code of 0..255.
    if (keyOffset < -255 || keyOffset > 9999) return -1;
    const bool clean = compressed ? codesOf<false>(path, bytes + 2, count, keyOffset, codes)
                                  : codesOf<true>(path, bytes, count, keyOffset, codes);
    return clean ? qsizetype(count / 4) : -1;
}

qsizetype storedTextToCodes(const unsigned char* bytes, std::uint32_t size, int keyOffset,
                            unsigned char* codes) {
    return storedTextToCodes(pathInUse(), bytes, size, keyOffset, codes);
}

QString foldedKey(const QString& text) {
    // Written in place (QString::append costs a call a character): a folded
    // character takes as many units as the character, at most two.
    const qsizetype n = text.size();
    QString out(n, Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    qsizetype count = 0;
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c < 0x80) {
            to[count++] = char16_t(c >= 'A' && c <= 'Z' ? c + 32 : c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), p[i + 1]);
            ++i;
        }
        const char32_t folded = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(folded)) {
            if (count + 2 > out.size()) {  // a BMP character folded beyond it: none known
                out.resize(out.size() + 2);
                to = reinterpret_cast<char16_t*>(out.data());
            }
            to[count++] = QChar::highSurrogate(folded);
            to[count++] = QChar::lowSurrogate(folded);
        } else {
            to[count++] = char16_t(folded);
        }
    }
    out.resize(count);
    return out;
}

}  // namespace korvel::db
