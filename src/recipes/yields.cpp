#include "yields.h"

#include "cell.h"

#include "base/failure.h"
#include "base/numbers.h"

#include <QStringList>

namespace korvel {

double Sum_Parts(const QString& text) {
    static const QString cut = QStringLiteral("<DR>");
    QString t = text;
    t.replace(u'/', cut);
    t.replace(u'\\', cut);
    if (t.isEmpty()) return 0;
    double sum = 0;
    for (const QString& part : t.split(cut)) {
        if (part.isEmpty()) continue;  // counts as 0
        const auto value = readNumberDotOrComma(part);
        if (!value) throw Failure::typeMismatch();
        sum = checkedAdd(sum, *value);
    }
    return sum;
}

}  // namespace korvel
