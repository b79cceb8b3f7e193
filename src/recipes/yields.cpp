#include "yields.h"

#include "cell.h"

#include "base/failure.h"
#include "base/numbers.h"

#include <QStringList>

namespace korvel {

namespace {

double sumOfParts(const QStringList& parts) {
    double sum = 0;
    for (const QString& part : parts) {
        if (part.isEmpty()) continue;  // counts as 0
        const auto value = readNumberDotOrComma(part);
        if (!value) throw Failure::typeMismatch();
        sum = checkedAdd(sum, *value);
    }
    return sum;
}

}  // namespace

double Sum_Parts(const QString& text) {
    static const QString cut = QStringLiteral("<DR>");
    // Without a "<" in the text the only separators are "/" and "\": the
    // parts are read where they stand, with no text made for the cut.
    if (!text.contains(u'<')) {
        double sum = 0;
        qsizetype from = 0;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != u'/' && text[i] != u'\\') continue;
            if (i > from) {
                const auto value = readNumberDotOrComma(QStringView(text).sliced(from, i - from));
                if (!value) throw Failure::typeMismatch();
                sum = checkedAdd(sum, *value);
            }
            from = i + 1;
        }
        return sum;
    }
    // A "<DR>" written in the text cuts as well, and so may one that a "/"
    // or "\" completes ("<DR/"): the separators become "<DR>" first.
    QString t = text;
    t.replace(u'/', cut);
    t.replace(u'\\', cut);
    return sumOfParts(t.split(cut));
}

}  // namespace korvel
