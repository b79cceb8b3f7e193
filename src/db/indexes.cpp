#include "db/indexes.h"

#include "base/codec.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/operator.h"

#include <cmath>

namespace korvel {

namespace {

// The failure of one group of Set_Str: VB's numbers for a text that is not a
// number (13) and for a character code outside 0..255 (5).
Failure invalidCharacterCode() {
    return Failure(5, QStringLiteral("Invalid procedure call or argument"));
}

}  // namespace

QString Num_Code4(std::int16_t n) {
    const QString t = QString::number(n);
    switch (t.size()) {
    case 1: return QStringLiteral("000") + t;
    case 2: return QStringLiteral("00") + t;
    case 3: return QStringLiteral("0") + t;
    case 4: return t;
    default:
        currentOperator().showBox(QStringLiteral("Невозможно обработать данное число: ") + t +
                                      u'\r' + QStringLiteral("Длина больше 4"),
                                  QString(), BoxIcon::Error, BoxButtons::Ok);
        return QString();
    }
}

QString Set_Code(const QString& plain) {
    const int k = env().KeyOffset;
    QString out;
    out.reserve(plain.size() * 4);
    for (QChar c : plain) {
        // A character with no Windows-1251 byte is stored as "?", as the
        // suite's programs store it.
        const int code = cp1251Byte(c).value_or('?');
        out += Num_Code4(std::int16_t(code + k));
    }
    return out;
}

bool Set_StrClean(const QString& scrambled, QString* plain) {
    const int k = env().KeyOffset;
    const qsizetype length = scrambled.size();
    if (length % 4 != 0) return false;
    const char16_t* s = reinterpret_cast<const char16_t*>(scrambled.constData());
    QString out(length / 4, Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype p = 0; p < length; p += 4) {
        const char16_t a = s[p] - u'0', b = s[p + 1] - u'0', c = s[p + 2] - u'0', d = s[p + 3] - u'0';
        if (a > 9 || b > 9 || c > 9 || d > 9) return false;
        const int code = a * 1000 + b * 100 + c * 10 + d - k;
        if (code < 0 || code > 255) return false;
        to[p / 4] = cp1251Char(static_cast<unsigned char>(code)).unicode();
    }
    *plain = length == 0 ? QString() : std::move(out);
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
                const std::optional<double> read = ReadNumber(group);
                if (!read || *read != std::trunc(*read))
                    throw Failure::typeMismatch();
                value = *read;
            }
            const double code = value - k;
            if (code < 0 || code > 255)
                throw invalidCharacterCode();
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
    return code.left(3) == prefix;
}
}  // namespace

bool Is_Pro(const QString& code) { return hasPrefix(code, QLatin1StringView("pro")); }
bool Is_Bld(const QString& code) { return hasPrefix(code, QLatin1StringView("bld")); }
bool Is_Pfx(const QString& code) { return hasPrefix(code, QLatin1StringView("pfx")); }

std::int16_t Num_Item(const QString& code) {
    if (code.isEmpty()) {
        WriteLog(QStringLiteral("Num_Item: передано пустое значение!"));
        return 0;
    }
    if (ReadNumber(code))
        return Int16OrFail(code);
    QString digits = code.mid(3);
    if (!ReadNumber(digits))
        digits.clear();
    if (digits.size() > 4)
        digits = digits.right(4);
    return Int16OrFail(digits);
}

}  // namespace korvel
