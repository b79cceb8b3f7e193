/*
 * Answers a request for one dish: splits the text into group and recipe code, looks the group up
 * in Base_ID, has the reader fill slot 1 of the shared Recipes() table and turns that slot into
 * the reply payload. The table is reset first, so whatever slot 1 holds afterwards belongs to this
 * request. Each rejection goes out through sink and ends the request with an empty string.
 */
#include "recipe_request.h"

#include "composition.h"
#include "recipe_reader.h"
#include "recipetable.h"
#include "strseparator.h"

#include "base/environment.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/replysink.h"
#include "db/dbase.h"
#include "db/indexes.h"

#include <QStringList>

namespace korvel {

QString FindDishTable(const QString& group) {
    SetActBase(QString::number(env().DishBaseNum));
    rsQuery(QStringLiteral("SELECT * FROM Base_ID"));
    if (rsCount() == 0) return QString();
    const int n = rsCount();
    for (int i = 0; i < n; ++i) {
        const auto name = flGet(QStringLiteral("BD_Name"));
        if (!name) throw Failure::objectNotSet();
        // A null name is passed over before its text is compared. The first matching row wins,
        // even when its table name is empty.
        if (!name->isNull() && name->text() == group) {
            const auto table = flGet(QStringLiteral("BD_Table"));
            if (!table) throw Failure::objectNotSet();
            return table->text();
        }
        rsNext();
    }
    return QString();
}

QString GetHSDishes(const QString& request, ReplySink& sink) {
    const QString mess = QStringLiteral("$Mess=");
    Recipes().reset();

    const QStringList fields = request.isEmpty() ? QStringList() : splitOnStr(request);
    // "12<Str>" still gives two fields, the second empty, so it passes here and gets the more
    // exact message further down.
    if (fields.size() < 2) {
        sink.SendCommand(mess + QStringLiteral("Ошибочный запрос для рецептуры!") + QChar(13) +
                         QStringLiteral("полученный запрос: ") + request);
        sink.SendCommand(QStringLiteral("$Err_inquiry"));
        return QString();
    }
    if (fields[0].isEmpty()) {
        sink.SendCommand(mess + QStringLiteral("Не указана группа блюд!"));
        return QString();
    }
    if (fields[1].isEmpty()) {
        sink.SendCommand(mess + QStringLiteral("Не указана рецептура!"));
        return QString();
    }

    const QString table = FindDishTable(fields[0]);
    std::int16_t slot = 1;
    QString baseName;
    QString yield;
    if (table.isEmpty()) {
        // No table to read from: say so instead of running a query without
        // a table name. The recipe stays empty, and the client gets the
        // same answer as for a recipe without products.
        WriteLog(QStringLiteral("Группа блюд '") + fields[0] +
                 QStringLiteral("' не найдена в таблице Base_ID (или для неё не указана таблица "
                                "рецептур) - GetHSDishes"));
    } else {
        Base_Bl_Read3(fields[1], table, slot, baseName, QDate(), QString(), yield);
    }

    colBludo& recipe = Recipes()(1);
    // Slot 1 is also empty when the group has no table or the code matched no row, so those
    // requests end here too.
    if (recipe.Count() == 0) {
        sink.SendCommand(mess + QStringLiteral("Рецептура не содержит продуктов!"));
        return QString();
    }
    std::shared_ptr<clsProds> dish;
    // Positions count from 1; the loop stops at the first one whose code Is_Bld accepts.
    for (int i = 1; i <= recipe.Count() && !dish; ++i) {
        auto record = recipe.Item(i)->clsProds();
        if (Is_Bld(record->kodText())) dish = record;
    }
    if (!dish) {
        sink.SendCommand(mess + QStringLiteral("Структура рецептуры не определена!"));
        return QString();
    }
    if (dish->TN_Vid > 4) {
        sink.SendCommand(
            mess + QStringLiteral("Данный вид документации не поддерживается текущей версией!"));
        return QString();
    }

    // The sums come before the payload, which takes its totals from RecTotal(), and the working
    // tables are released only once the payload is built.
    SumRec(1);
    const QString payload = hsDishesPayload(*dish);
    // The working tables go now; the recipe's positions stay readable
    // (korvel-base recipe shows them) until the next request resets them.
    releaseWorkingTables();
    return payload;
}

}  // namespace korvel
