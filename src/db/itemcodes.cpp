#include "db/itemcodes.h"

#include "base/numbers.h"
#include "base/operator.h"

#include <optional>

namespace korvel {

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
