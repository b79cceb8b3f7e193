#include "norms.h"

#include "base/environment.h"
#include "base/failure.h"
#include "db/dbase.h"

#include <QStringList>

namespace korvel {

namespace {

// The columns of a norms row, in payload order; other columns are ignored.
const QStringList kColumns = {
    QStringLiteral("Код"), QStringLiteral("Group"), QStringLiteral("KFA"), QStringLiteral("Vozr"),
    QStringLiteral("En"),  QStringLiteral("bel"),   QStringLiteral("BG"),  QStringLiteral("Gir"),
    QStringLiteral("Ug"),  QStringLiteral("PV"),
};

}  // namespace

QString ReadNorms(const QString& table) {
    if (env().NormBaseNum == -1) return QString();
    SetActBase(QString::number(env().NormBaseNum));
    // table is "man" or "girl", never a client's text.
    rsQuery(QStringLiteral("SELECT * FROM ") + table);
    // The count is taken once; a failed query leaves an empty set (count 0).
    const int n = rsCount();
    QString result;
    for (int i = 0; i < n; ++i) {
        QStringList values;
        values.reserve(kColumns.size());
        for (const QString& column : kColumns) {
            const std::optional<Field> field = flGet(column);
            // flGet has shown why; reading the value of no field fails here
            // and the failure goes to the dispatcher.
            if (!field) throw Failure::objectNotSet();
            values.append(field->text());
        }
        if (!result.isEmpty()) result += QStringLiteral("<Str>");
        result += values.join(QStringLiteral("<Sc>"));
        rsNext();
    }
    return result;
}

}  // namespace korvel
