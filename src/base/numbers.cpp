#include "numbers.h"

#include "failure.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvel {

namespace {

// The plain forms that almost every stored number takes — an optional sign,
// digits, at most one separator (the comma, or also the dot when dotToo),
// digits — read without allocating. nullopt when the text is of another form
// (blanks, a second separator, letters, very long): the caller then takes
// the general path, which gives the same value for these forms.
std::optional<std::optional<double>> readPlain(QStringView text, bool dotToo) {
    const qsizetype n = text.size();
    if (n == 0 || n > 40) return std::nullopt;
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype i = 0;
    bool negative = false;
    if (p[0] == u'+' || p[0] == u'-') {
        negative = p[0] == u'-';
        i = 1;
    }
    const qsizetype first = i;
    int digits = 0;
    bool separator = false;
    // The digits as a whole number too (exact while they are 15 or fewer).
    std::uint64_t whole = 0;
    int fraction = 0;
    for (; i < n; ++i) {
        const char16_t c = p[i];
        const unsigned digit = unsigned(c) - u'0';
        if (digit <= 9) {
            whole = whole * 10 + digit;
            fraction += separator;
            ++digits;
        } else if (c == u',' || (dotToo && c == u'.')) {
            if (separator) return std::optional<double>();  // a second separator: not a number
            separator = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::optional<double>();
    double v = 0;
    // Up to 15 digits make a whole number below 2^53, and 10^f is exact up to
    // f = 22: their quotient is then the correctly rounded value, the one
    // from_chars gives.
    if (digits <= 15) {
        static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        v = double(whole) / kPowers[fraction];
        return std::optional<double>(negative ? -v : v);
    }
    // More digits: from_chars on the text with the separator as a point.
    char buffer[48];
    int length = 0;
    for (qsizetype j = first; j < n; ++j)
        buffer[length++] = p[j] >= u'0' && p[j] <= u'9' ? char(p[j]) : '.';
    const auto parsed = std::from_chars(buffer, buffer + length, v);
    if (parsed.ec != std::errc() || parsed.ptr != buffer + length) return std::nullopt;
    return std::optional<double>(negative ? -v : v);
}

}  // namespace

std::optional<double> readNumber(const QString& text) {
    if (const auto plain = readPlain(text, false)) return *plain;
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
    int digits = 0;
    int commas = 0;
    for (qsizetype j = i; j < t.size(); ++j) {
        const QChar c = t[j];
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c == u',' && ++commas == 1)
            continue;
        else
            return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    QString dotted = t;
    dotted.replace(u',', u'.');
    bool ok = false;
    const double v = dotted.toDouble(&ok);  // C locale, so the dot is the separator
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> readNumberDotOrComma(const QString& text) {
    if (const auto plain = readPlain(text, true)) return *plain;
    QString t = text;
    t.replace(u'.', u',');
    return readNumber(t);
}

std::optional<double> readNumberDotOrComma(QStringView text) {
    if (const auto plain = readPlain(text, true)) return *plain;
    return readNumberDotOrComma(text.toString());
}

QString writeNumber(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-Inf") : QStringLiteral("Inf");
    if (value == 0) return QStringLiteral("0");  // -0 as well

    // 15 significant digits, d.dddddddddddddde+XX, rounded as printf rounds.
    char sci[64];
    const auto printed =
        std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, 14);
    char digits[20];
    int count = 0;
    const char* p = sci;
    for (; p < printed.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits[count++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), printed.ptr, exponent);
    while (count > 1 && digits[count - 1] == '0') --count;

    char out[64];
    int n = 0;
    if (value < 0) out[n++] = '-';
    if (exponent >= 15 || exponent < -4) {
        out[n++] = digits[0];
        if (count > 1) {
            out[n++] = ',';
            for (int i = 1; i < count; ++i) out[n++] = digits[i];
        }
        out[n++] = 'E';
        out[n++] = exponent < 0 ? '-' : '+';
        const int e = std::abs(exponent);
        if (e >= 100) out[n++] = char('0' + e / 100);
        out[n++] = char('0' + (e / 10) % 10);
        out[n++] = char('0' + e % 10);
    } else if (exponent >= 0) {
        for (int i = 0; i <= exponent; ++i) out[n++] = i < count ? digits[i] : '0';
        if (count > exponent + 1) {
            out[n++] = ',';
            for (int i = exponent + 1; i < count; ++i) out[n++] = digits[i];
        }
    } else {
        out[n++] = '0';
        out[n++] = ',';
        for (int i = 0; i < -exponent - 1; ++i) out[n++] = '0';
        for (int i = 0; i < count; ++i) out[n++] = digits[i];
    }
    return QString::fromLatin1(out, n);
}

QString writeFlag(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

std::optional<bool> readFlag(const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
        t.compare(QStringLiteral("Истина"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 ||
        t.compare(QStringLiteral("Ложь"), Qt::CaseInsensitive) == 0)
        return false;
    if (const auto n = readNumberDotOrComma(t)) return *n != 0;
    return std::nullopt;
}

std::optional<std::int16_t> toInt16(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double r = std::nearbyint(value);  // half to even, as the system rounds
    if (r < -32768.0 || r > 32767.0) return std::nullopt;
    return static_cast<std::int16_t>(r);
}

std::optional<std::int32_t> toInt32(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double r = std::nearbyint(value);
    if (r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(r);
}

std::int16_t int16OrFail(const QString& text) {
    const std::optional<double> n = readNumber(text);
    if (!n) throw Failure::typeMismatch();
    const std::optional<std::int16_t> v = toInt16(*n);
    if (!v) throw Failure::overflow();
    return *v;
}

}  // namespace korvel
