#include "dishlists.h"

#include "base/environment.h"
#include "base/failure.h"
#include "db/dbase.h"
#include "db/indexes.h"

namespace korvel {

namespace {

// The value of a column of the current record; null is the empty text. A
// column that the result lacks is a failure for the caller (flGet has shown
// its box already).
QString columnText(const QString& column) {
    const auto field = flGet(column);
    if (!field) throw Failure::objectNotSet();
    return field->text();
}

// Appends an element to a payload in place (the list grows in linear time):
// the separator goes between elements, and only once the payload is not
// empty.
void appendElement(QString& payload, const QString& separator, const QString& element) {
    if (!payload.isEmpty()) payload += separator;
    payload += element;
}

}  // namespace

QString GetDishTables() {
    SetActBase(QString::number(env().DishBaseNum));
    rsQuery(QStringLiteral("SELECT * FROM ") + env().TablesTable);
    if (rsCount() == 0) return QStringLiteral("$Not_Found_Tables");
    rsFirst();
    const int n = rsCount();
    QString payload;
    for (int i = 0; i < n; ++i) {
        const QString element = columnText(QStringLiteral("BD_Name")) + QStringLiteral("<TB>") +
                                columnText(QStringLiteral("BD_Table"));
        appendElement(payload, QStringLiteral("<EB>"), element);
        rsNext();
    }
    return payload;
}

QString GetDishes(const QString& name) {
    SetActBase(QString::number(env().DishBaseNum));
    // The client's name is bound as a value: no text of its own reaches the SQL.
    rsQuery(
        QStringLiteral("SELECT * FROM ") + env().TablesTable + QStringLiteral(" WHERE BD_Name = ?"),
        {name});
    if (rsCount() == 0) return QStringLiteral("$Not_Found_Table");
    rsFirst();
    const QString table = columnText(QStringLiteral("BD_Table"));
    if (table.isEmpty()) return QStringLiteral("$No_Table");

    const QString zero = Set_Code(QStringLiteral("0"));
    rsQuery(QStringLiteral("SELECT l1, l2, l4, l19, l16, l3 FROM ") + table +
            QStringLiteral(" WHERE l13 = '") + zero + QStringLiteral("' AND l15 <> '") + zero +
            QStringLiteral("'"));
    if (rsCount() == 0) return QStringLiteral("$No_Dishes");
    rsFirst();
    const int n = rsCount();
    QString payload;
    for (int i = 0; i < n; ++i) {
        const QString dish = Set_Str(columnText(QStringLiteral("l1")));
        // A name that decodes to nothing before the first one vanishes.
        appendElement(payload, QStringLiteral("<BL>"), dish);
        rsNext();
    }
    return payload;
}

}  // namespace korvel
