#include "db/indexes.h"

#include "base/codec.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/operator.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace korvel {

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

namespace {

// The character of every four-digit group 0000..9999 under the key offset k,
// or 0xFFFF for a group whose code falls outside 0..255.
const std::array<char16_t, 10000>& groupTable(int k) {
    static int tableKey = INT_MIN;
    static std::array<char16_t, 10000> table;
    if (tableKey != k) {
        for (int v = 0; v < 10000; ++v) {
            const int code = v - k;
            table[size_t(v)] = code < 0 || code > 255
                                   ? char16_t(0xFFFF)
                                   : cp1251Char(static_cast<unsigned char>(code)).unicode();
        }
        tableKey = k;
    }
    return table;
}

// A group of four UTF-16 units read as one 64-bit word (the first unit in
// the low bits): its value 0..9999, or -1 when a unit is not a digit.
inline int groupValue(const char16_t* at) {
    std::uint64_t v;
    std::memcpy(&v, at, sizeof v);
    constexpr std::uint64_t high = 0xFF80FF80FF80FF80ull;  // a unit of 0x80 or more
    constexpr std::uint64_t bit7 = 0x0080008000800080ull;
    // With every unit below 0x80 no addition carries into the next unit:
    // + 0x50 sets bit 7 from '0' up, + 0x46 sets it past '9'.
    if ((v & high) != 0 || ((v + 0x0050005000500050ull) & bit7) != bit7 ||
        ((v + 0x0046004600460046ull) & bit7) != 0)
        return -1;
    const std::uint64_t d = v - 0x0030003000300030ull;  // the digits, a unit each
    const std::uint64_t pairs = d * 10 + (d >> 16);     // units 0 and 2: d0d1 and d2d3
    return int((pairs & 0xFFFF) * 100 + ((pairs >> 32) & 0xFFFF));
}

}  // namespace

bool setStrIfClean(const QString& scrambled, QString* plain) {
    const qsizetype length = scrambled.size();
    if (length % 4 != 0) return false;
    if (length == 0) {
        *plain = QString();
        return true;
    }
    const std::array<char16_t, 10000>& table = groupTable(env().KeyOffset);
    const char16_t* s = reinterpret_cast<const char16_t*>(scrambled.constData());
    QString out(length / 4, Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    qsizetype p = 0;
#ifdef __SSE2__
    // Two groups (eight units) at a time: digits checked together, the two
    // values formed by one multiply-add.
    const __m128i zero = _mm_set1_epi16('0');
    const __m128i nine = _mm_set1_epi16(9);
    const __m128i weights = _mm_setr_epi16(1000, 100, 10, 1, 1000, 100, 10, 1);
    for (; p + 8 <= length; p += 8) {
        const __m128i x =
            _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p)), zero);
        const __m128i bad =
            _mm_or_si128(_mm_cmpgt_epi16(x, nine), _mm_cmplt_epi16(x, _mm_setzero_si128()));
        if (_mm_movemask_epi8(bad) != 0) return false;
        const __m128i parts = _mm_madd_epi16(x, weights);  // 1000a+100b, 10c+d, ... as int32
        const __m128i sums = _mm_add_epi32(parts, _mm_srli_epi64(parts, 32));
        const char16_t first = table[size_t(_mm_cvtsi128_si32(sums))];
        const char16_t second = table[size_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)))];
        if (first == 0xFFFF || second == 0xFFFF) return false;
        to[p / 4] = first;
        to[p / 4 + 1] = second;
    }
#endif
    for (; p < length; p += 4) {
        const int value = groupValue(s + p);
        if (value < 0) return false;
        const char16_t c = table[size_t(value)];
        if (c == 0xFFFF) return false;
        to[p / 4] = c;
    }
    *plain = std::move(out);
    return true;
}

QString Set_Str(const QString& scrambled) {
    const int k = env().KeyOffset;
    const int length = int(scrambled.size());
    const char16_t* s = reinterpret_cast<const char16_t*>(scrambled.constData());
    QString out(qsizetype(length / 4 + 1), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    qsizetype produced = 0;
    try {
        // 0-based p visits 0, 4, 8, ... while p + 1 <= length - 1.
        for (int p = 0; p + 1 <= length - 1; p += 4) {
            double value = 0;
            // A whole group of four digits (what every stored group is) is
            // read here; anything else takes the general reader.
            if (p + 4 <= length && s[p] >= u'0' && s[p] <= u'9' && s[p + 1] >= u'0' &&
                s[p + 1] <= u'9' && s[p + 2] >= u'0' && s[p + 2] <= u'9' && s[p + 3] >= u'0' &&
                s[p + 3] <= u'9') {
                value = (s[p] - u'0') * 1000 + (s[p + 1] - u'0') * 100 + (s[p + 2] - u'0') * 10 +
                        (s[p + 3] - u'0');
            } else {
                const QString group = scrambled.mid(p, 4);
                if (group.size() < 4)
                    WriteLog(QStringLiteral("Ошибочная длина строки - ") + group +
                             QStringLiteral(" - ") + scrambled);
                const std::optional<double> read = readNumber(group);
                if (!read || *read != std::trunc(*read)) throw Failure::typeMismatch();
                value = *read;
            }
            const double code = value - k;
            if (code < 0 || code > 255) throw Failure::invalidArgument();  // no character code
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

namespace {
bool hasPrefix(const QString& code, QLatin1StringView prefix) {
    // A text shorter than three characters is compared whole, so it never
    // matches.
    return code.size() >= 3 && QStringView(code).left(3) == prefix;
}
}  // namespace

bool Is_Pro(const QString& code) {
    return hasPrefix(code, QLatin1StringView("pro"));
}
bool Is_Bld(const QString& code) {
    return hasPrefix(code, QLatin1StringView("bld"));
}
bool Is_Pfx(const QString& code) {
    return hasPrefix(code, QLatin1StringView("pfx"));
}

namespace {
// The usual code, three letters and four digits ("pfx0003"): its number
// without the general reading below, which gives the same for it.
std::optional<std::int16_t> usualItemNumber(const QString& code) {
    if (code.size() != 7) return std::nullopt;
    const QChar* c = code.constData();
    for (int i = 0; i < 3; ++i)
        if (!((c[i] >= u'a' && c[i] <= u'z') || (c[i] >= u'A' && c[i] <= u'Z')))
            return std::nullopt;
    int n = 0;
    for (int i = 3; i < 7; ++i) {
        if (c[i] < u'0' || c[i] > u'9') return std::nullopt;
        n = n * 10 + (c[i].unicode() - u'0');
    }
    return std::int16_t(n);
}
}  // namespace

std::int16_t Num_Item(const QString& code) {
    if (code.isEmpty()) {
        WriteLog(QStringLiteral("Num_Item: передано пустое значение!"));
        return 0;
    }
    if (const auto usual = usualItemNumber(code)) return *usual;
    if (readNumber(code)) return int16OrFail(code);
    QString digits = code.mid(3);
    if (!readNumber(digits)) digits.clear();
    if (digits.size() > 4) digits = digits.right(4);
    return int16OrFail(digits);
}

}  // namespace korvel
