#include "dishlists.h"

#include "base/environment.h"
#include "base/failure.h"
#include "db/dbase.h"
#include "jetwire/scrambledform.h"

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

}  // namespace

DishGroups GetDishTables() {
    SetActBase(QString::number(env().DishBaseNum));
    rsQuery(QStringLiteral("SELECT * FROM ") + env().TablesTable);
    DishGroups answer;
    if (rsCount() == 0) {
        answer.missing = QStringLiteral("$Not_Found_Tables");
        return answer;
    }
    rsFirst();
    const int n = rsCount();
    answer.groups.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        DishGroup group;
        group.name = columnText(QStringLiteral("BD_Name"));
        group.table = columnText(QStringLiteral("BD_Table"));
        answer.groups.push_back(std::move(group));
        rsNext();
    }
    return answer;
}

GroupDishes GetDishes(const QString& name) {
    SetActBase(QString::number(env().DishBaseNum));
    GroupDishes answer;
    // The client's name is bound as a value: no text of its own reaches the SQL.
    rsQuery(
        QStringLiteral("SELECT * FROM ") + env().TablesTable + QStringLiteral(" WHERE BD_Name = ?"),
        {name});
    if (rsCount() == 0) {
        answer.missing = QStringLiteral("$Not_Found_Table");
        return answer;
    }
    rsFirst();
    const QString table = columnText(QStringLiteral("BD_Table"));
    if (table.isEmpty()) {
        answer.missing = QStringLiteral("$No_Table");
        return answer;
    }

    const QString zero = Set_Code(QStringLiteral("0"));
    rsQuery(QStringLiteral("SELECT l1, l2, l4, l19, l16, l3 FROM ") + table +
            QStringLiteral(" WHERE l13 = '") + zero + QStringLiteral("' AND l15 <> '") + zero +
            QStringLiteral("'"));
    if (rsCount() == 0) {
        answer.missing = QStringLiteral("$No_Dishes");
        return answer;
    }
    rsFirst();
    const int n = rsCount();
    answer.dishes.reserve(n);
    for (int i = 0; i < n; ++i) {
        answer.dishes.append(Set_Str(columnText(QStringLiteral("l1"))));
        rsNext();
    }
    return answer;
}

}  // namespace korvel
