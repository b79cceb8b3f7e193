#include "jetwire/scrambledform.h"

#include "base/codec.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/operator.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// A QString's units are read as the bytes of a stored wide (UCS-2 LE) text.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the scrambled form is read as little-endian units");

namespace korvel::db {

namespace {

// The digit of character i of a stored text (one byte a character, or two
// when wide), or a value outside 0..9 for any other character.
template <bool Wide>
inline int digitAt(const unsigned char* s, std::uint32_t i) {
    if constexpr (Wide) return s[2 * i + 1] != 0 ? -1 : s[2 * i] - '0';
    return s[i] - '0';
}

// The value 0..9999 of the group of four characters from character i on, or
// -1 when one of them is not a digit.
template <bool Wide>
inline int groupValueAt(const unsigned char* s, std::uint32_t i) {
    int value = 0;
    for (std::uint32_t d = 0; d < 4; ++d) {
        const int digit = digitAt<Wide>(s, i + d);
        if (digit < 0 || digit > 9) return -1;
        value = value * 10 + digit;
    }
    return value;
}

// The character code a group's value gives under the key offset, or -1 when
// it gives none (a code outside 0..255). Also for the values Set_Str reads
// as numbers, which may lie far out of range.
template <typename Number>
inline int codeOfGroup(Number value, int keyOffset) {
    const Number code = value - Number(keyOffset);
    return code < 0 || code > 255 ? -1 : int(code);
}

// Under a key outside this range no group (0000..9999) gives a code of
// 0..255; within it a code fits 16 bits, as the SIMD paths take it.
constexpr bool keyGivesCodes(int keyOffset) {
    return keyOffset >= -255 && keyOffset <= 9999;
}

// The reference: the codes of the groups from character i to count (a
// multiple of four), one at a time; false at the first that is not four
// digits giving a code of 0..255.
template <bool Wide>
bool codesOneByOne(const unsigned char* s, std::uint32_t i, std::uint32_t count, int keyOffset,
                   unsigned char* to) {
    for (; i < count; i += 4) {
        const int value = groupValueAt<Wide>(s, i);
        const int code = value < 0 ? -1 : codeOfGroup(value, keyOffset);
        if (code < 0) return false;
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
// than finishing them. The key is one keyGivesCodes takes, so a code fits
// 16 bits.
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
        const __m128i got = _mm_sub_epi16(_mm_packs_epi32(lo, hi), key);
        codeBits = _mm_or_si128(codeBits, got);
        return got;
    };
    // The four codes of sixteen characters.
    auto four = [&](__m128i chars) {
        const __m128i values = groupValuesSse2(chars, maxDigit);
        const __m128i got = _mm_sub_epi16(_mm_packs_epi32(values, values), key);
        codeBits = _mm_or_si128(codeBits, got);
        return _mm_cvtsi128_si32(_mm_packus_epi16(got, got));
    };
    std::uint32_t i = done;  // (locals, which the stores cannot change)
    unsigned char* to = codes + i / 4;
    for (; i + 64 <= count; i += 64, to += 16) {
        const unsigned char* at = s + i * kUnit;
        const __m128i sixteen = _mm_packus_epi16(eight(at), eight(at + 32 * kUnit));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), sixteen);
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
    const __m256i got = _mm256_sub_epi16(_mm256_packs_epi32(lo, hi), key);
    codeBits = _mm256_or_si256(codeBits, got);
    return got;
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
        const __m256i thirtyTwo =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), inOrder);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), thirtyTwo);
    }
    done = i;
    const __m256i notDigits = _mm256_subs_epu8(maxDigit, _mm256_set1_epi8(9));
    const __m256i above255 = _mm256_and_si256(codeBits, _mm256_set1_epi16(std::int16_t(0xFF00)));
    return _mm256_testz_si256(_mm256_or_si256(notDigits, above255), _mm256_set1_epi8(-1)) != 0;
}
#endif

// The codes of count characters (whole groups) by the path given; false
// when the text is not clean.
template <bool Wide>
bool codesOf(CodesPath path, const unsigned char* s, std::uint32_t count, int keyOffset,
             unsigned char* codes) {
    if (!keyGivesCodes(keyOffset)) return false;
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
    const bool clean = compressed ? codesOf<false>(path, bytes + 2, count, keyOffset, codes)
                                  : codesOf<true>(path, bytes, count, keyOffset, codes);
    return clean ? qsizetype(count / 4) : -1;
}

qsizetype storedTextToCodes(const unsigned char* bytes, std::uint32_t size, int keyOffset,
                            unsigned char* codes) {
    return storedTextToCodes(pathInUse(), bytes, size, keyOffset, codes);
}

}  // namespace korvel::db

namespace korvel {

namespace {
// The character of each Windows-1251 code.
const std::array<char16_t, 256> kCodeCharacters = [] {
    std::array<char16_t, 256> characters{};
    for (int code = 0; code < 256; ++code)
        characters[std::size_t(code)] = cp1251Char(static_cast<unsigned char>(code)).unicode();
    return characters;
}();
}  // namespace

QString Num_Code4(std::int16_t n) {
    const QString t = QString::number(n);
    switch (t.size()) {
        case 1:
            return QStringLiteral("000") + t;
        case 2:
            return QStringLiteral("00") + t;
        case 3:
            return QStringLiteral("0") + t;
        case 4:
            return t;
        default:
            ShowBox(QStringLiteral("Невозможно обработать данное число: ") + t + u'\r' +
                        QStringLiteral("Длина больше 4"),
                    QString(), BoxIcon::Error, BoxButtons::Ok);
            return QString();
    }
}

QString Set_Code(const QString& plain) {
    return Set_Code(plain, env().KeyOffset);
}

QString Set_Code(const QString& plain, int keyOffset) {
    QString out;
    out.reserve(plain.size() * 4);
    for (QChar c : plain) {
        // A character with no Windows-1251 byte is stored as "?", as the
        // suite's programs store it.
        const auto group = std::int16_t(cp1251Byte(c).value_or('?') + keyOffset);
        if (group < 0 || group > 9999) {  // only under a key no installation has
            out += Num_Code4(group);
            continue;
        }
        // Num_Code4's four digits, without a text for each group.
        const QChar digits[4] = {QChar(u'0' + group / 1000), QChar(u'0' + group / 100 % 10),
                                 QChar(u'0' + group / 10 % 10), QChar(u'0' + group % 10)};
        out.append(digits, 4);
    }
    return out;
}

bool scrambledIsZeros(const QString& plain) {
    if (plain.isEmpty()) return false;
    const int k = env().KeyOffset;
    for (QChar c : plain)
        if (cp1251Byte(c).value_or('?') + k != 0) return false;
    return true;
}

bool setStrIfClean(const QString& scrambled, QString* plain) {
    const qsizetype length = scrambled.size();
    if (length % 4 != 0) return false;
    if (length == 0) {
        *plain = QString();
        return true;
    }
    if (length > qsizetype(UINT32_MAX)) return false;  // no base's text is that long
    // The text's units are read as a stored wide text's bytes, to codes as
    // the helper reads them. The codes go to the start of the plain text's
    // own storage, a byte each, and are widened in place from the last:
    // character i takes the bytes of codes 2i and 2i + 1, read by then.
    QString out(length / 4, Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    auto* codes = reinterpret_cast<unsigned char*>(to);
    const auto* units = reinterpret_cast<const unsigned char*>(scrambled.utf16());
    if (!db::codesOf<true>(db::pathInUse(), units, std::uint32_t(length), env().KeyOffset, codes))
        return false;
    for (qsizetype i = out.size() - 1; i >= 0; --i) to[i] = kCodeCharacters[codes[i]];
    *plain = std::move(out);
    return true;
}

QString Set_Str(const QString& scrambled) {
    const int k = env().KeyOffset;
    const int length = int(scrambled.size());
    const auto* units = reinterpret_cast<const unsigned char*>(scrambled.utf16());
    QString out(qsizetype(length / 4 + 1), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    qsizetype produced = 0;
    try {
        // 0-based p visits 0, 4, 8, ... while p + 1 <= length - 1.
        for (int p = 0; p + 1 <= length - 1; p += 4) {
            // A whole group of four digits (what every stored group is) is
            // read as the codes are; anything else takes the general reader.
            double value = p + 4 <= length ? db::groupValueAt<true>(units, std::uint32_t(p)) : -1;
            if (value < 0) {
                const QString group = scrambled.mid(p, 4);
                if (group.size() < 4)
                    WriteLog(QStringLiteral("Ошибочная длина строки - ") + group +
                             QStringLiteral(" - ") + scrambled);
                const std::optional<double> read = readNumber(group);
                if (!read || *read != std::trunc(*read)) throw Failure::typeMismatch();
                value = *read;
            }
            const int code = db::codeOfGroup(value, k);
            if (code < 0) throw Failure::invalidArgument();  // no character code
            to[produced++] = cp1251Char(static_cast<unsigned char>(code)).unicode();
        }
    } catch (const Failure& f) {
        WriteLog(QStringLiteral("Внутренняя ошибка - Set_Str - ") + QString::number(f.number()) +
                 QStringLiteral(" - ") + f.description());
        return QString();
    }
    if (produced == 0) return QString();  // as a text that was never appended to
    out.truncate(produced);
    return out;
}

}  // namespace korvel
