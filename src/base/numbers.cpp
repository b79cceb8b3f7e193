#include "numbers.h"

#include "failure.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvel {

std::optional<double> ReadNumber(const QString& text) {
    // The common case, a short run of plain digits (every group of a
    // scrambled text is one), without allocating: exact as a whole number.
    if (!text.isEmpty() && text.size() <= 15) {
        std::int64_t whole = 0;
        bool digitsOnly = true;
        for (const QChar c : text) {
            if (c < u'0' || c > u'9') {
                digitsOnly = false;
                break;
            }
            whole = whole * 10 + (c.unicode() - u'0');
        }
        if (digitsOnly) return static_cast<double>(whole);
    }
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

std::optional<double> ReadNumberDotOrComma(const QString& text) {
    QString t = text;
    t.replace(u'.', u',');
    return ReadNumber(t);
}

QString WriteNumber(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-Inf") : QStringLiteral("Inf");
    if (value == 0) return QStringLiteral("0");  // -0 as well

    // 15 significant digits: d.dddddddddddddde+XX
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    QByteArray digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.append(*p);
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.endsWith('0')) digits.chop(1);

    QString out = value < 0 ? QStringLiteral("-") : QString();
    if (exponent >= 15 || exponent < -4) {
        out += QLatin1Char(digits[0]);
        if (digits.size() > 1) out += QLatin1Char(',') + QString::fromLatin1(digits.mid(1));
        out += exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+");
        out += QString::number(std::abs(exponent)).rightJustified(2, QLatin1Char('0'));
        return out;
    }
    if (exponent >= 0) {
        QByteArray whole = digits.left(exponent + 1);
        while (whole.size() < exponent + 1) whole.append('0');
        const QByteArray fraction = digits.mid(exponent + 1);
        out += QString::fromLatin1(whole);
        if (!fraction.isEmpty()) out += QLatin1Char(',') + QString::fromLatin1(fraction);
    } else {
        out += QStringLiteral("0,") + QString(-exponent - 1, QLatin1Char('0')) +
               QString::fromLatin1(digits);
    }
    return out;
}

QString WriteFlag(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

std::optional<bool> ReadFlag(const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
        t.compare(QStringLiteral("Истина"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 ||
        t.compare(QStringLiteral("Ложь"), Qt::CaseInsensitive) == 0)
        return false;
    if (const auto n = ReadNumberDotOrComma(t)) return *n != 0;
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

std::int16_t Int16OrFail(const QString& text) {
    const std::optional<double> n = ReadNumber(text);
    if (!n) throw Failure::typeMismatch();
    const std::optional<std::int16_t> v = toInt16(*n);
    if (!v) throw Failure::overflow();
    return *v;
}

}  // namespace korvel
