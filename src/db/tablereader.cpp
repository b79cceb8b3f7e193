#include "db/tablereader.h"

#include "db/libmdbreader.h"
#include "db/readerstats.h"
#include "db/supervisedreader.h"

#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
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

// The codes of count characters (a multiple of four) that must all be
// digits, each group's value less keyOffset within 0..255; false when one is
// not (what was written to `to` by then is of no use).
template <bool Wide>
bool codesOf(const unsigned char* s, std::uint32_t count, int keyOffset, unsigned char* to) {
    std::uint32_t i = 0;
#ifdef __SSE2__
    // Sixty-four characters (sixteen groups) at a time. What is not a digit,
    // or gives a code outside 0..255, is only noted in `bad` and `outside`,
    // looked at once after the loop: texts that fail are few, and a branch
    // per group would cost more than finishing them.
    const __m128i digit0 = Wide ? _mm_set1_epi16('0') : _mm_set1_epi8('0');
    const __m128i nine = Wide ? _mm_set1_epi16(9) : _mm_set1_epi8(9);
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_setr_epi16(1000, 100, 10, 1, 1000, 100, 10, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i key = _mm_set1_epi32(keyOffset);
    __m128i bad = zero;
    __m128i outside = zero;
    // The four codes of sixteen characters, as 32-bit lanes less the key.
    auto four = [&](const unsigned char* at) {
        __m128i x0, x1;  // the sixteen digits as 16-bit units, eight a register
        if constexpr (Wide) {
            x0 = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), digit0);
            x1 = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), digit0);
            // A unit is a digit when it is '0'..'9' less '0' as unsigned: 0..9.
            bad =
                _mm_or_si128(bad, _mm_or_si128(_mm_subs_epu16(x0, nine), _mm_subs_epu16(x1, nine)));
        } else {
            const __m128i d =
                _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), digit0);
            bad = _mm_or_si128(bad, _mm_subs_epu8(d, nine));
            x0 = _mm_unpacklo_epi8(d, zero);
            x1 = _mm_unpackhi_epi8(d, zero);
        }
        // Per group: 1000a + 100b and 10c + d, then their sum; less the key.
        const __m128i lo = _mm_madd_epi16(x0, weights);
        const __m128i hi = _mm_madd_epi16(x1, weights);
        const __m128i codes = _mm_sub_epi32(_mm_madd_epi16(_mm_packs_epi32(lo, hi), ones), key);
        outside = _mm_or_si128(outside, codes);  // a code outside 0..255 has a bit above 7
        return codes;
    };
    constexpr std::uint32_t kUnit = Wide ? 2 : 1;  // bytes a character
    for (; i + 64 <= count; i += 64) {
        const unsigned char* at = s + i * kUnit;
        const __m128i c0 = four(at);
        const __m128i c1 = four(at + 16 * kUnit);
        const __m128i c2 = four(at + 32 * kUnit);
        const __m128i c3 = four(at + 48 * kUnit);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
        to += 16;
    }
    for (; i + 16 <= count; i += 16) {
        const __m128i c = four(s + i * kUnit);
        const int codes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(c, c), zero));
        std::memcpy(to, &codes, 4);
        to += 4;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF) return false;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(outside, _mm_set1_epi32(~0xFF)), zero)) !=
        0xFFFF)
        return false;
#endif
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

}  // namespace

qsizetype storedTextToCodes(const unsigned char* bytes, std::uint32_t size, int keyOffset,
                            unsigned char* codes) {
    const bool compressed = size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    // A plain text of an odd length (its last byte is dropped on reading)
    // is not taken.
    const std::uint32_t count = compressed ? size - 2 : (size % 2 == 0 ? size / 2 : 0);
    if (count == 0 || count % 4 != 0) return -1;
    const bool clean = compressed ? codesOf<false>(bytes + 2, count, keyOffset, codes)
                                  : codesOf<true>(bytes, count, keyOffset, codes);
    return clean ? qsizetype(count / 4) : -1;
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

ReaderStats& readerStats() {
    static ReaderStats stats;
    return stats;
}

namespace {
TableReaderFactory& installedFactory() {
    static TableReaderFactory factory;
    return factory;
}
}  // namespace

std::unique_ptr<TableReader> createTableReader() {
    if (installedFactory()) return installedFactory()();
    // libmdb crashes or loops on some damaged files: it runs in a helper.
    return std::make_unique<SupervisedReader>();
}

void setTableReaderFactory(TableReaderFactory factory) {
    installedFactory() = std::move(factory);
}

Result<QList<TableData>> readWholeFile(const QString& path, const QString& only) {
    using Tables = Result<QList<TableData>>;
    auto reader = createTableReader();
    OpenResult opened = reader->open(path);
    if (!opened.ok) return Tables::failure(opened.error);
    QStringList names = opened.tables;
    if (!only.isEmpty()) {
        names.clear();
        for (const QString& name : opened.tables) {
            if (name.compare(only, Qt::CaseInsensitive) == 0) names.append(name);
        }
        if (names.isEmpty()) return Tables::failure(QStringLiteral("нет таблицы '%1'").arg(only));
    }
    QList<TableData> tables;
    for (const QString& name : names) {
        ReadResult read = reader->readTable(name);
        if (read.status != ReadResult::Ok)
            return Tables::failure(
                QStringLiteral("таблица '%1' не читается: %2").arg(name, read.error));
        tables.append(std::move(read.table));
    }
    return tables;
}

}  // namespace korvel::db
