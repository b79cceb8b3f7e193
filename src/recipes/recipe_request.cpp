#include "recipe_request.h"

#include "composition.h"
#include "recipe_reader.h"
#include "recipetable.h"
#include "strseparator.h"

#include "base/environment.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "db/dbase.h"
#include "db/itemcodes.h"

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

namespace {

using Reason = RecipeRejection::Reason;

RecipeAnswer rejected(Reason reason, const QString& message) {
    RecipeAnswer answer;
    answer.rejections.push_back({RecipeRejection::Kind::Message, message, reason});
    return answer;
}

// Every recipe read, for the views that show them.
void keepRecipes(RecipeAnswer& answer, RecipeDetail detail) {
    if (detail != RecipeDetail::WithRecipes) return;
    RecipeTable& table = Recipes();
    for (int p = 1; p <= table.count(); ++p) {
        RecipePositions positions;
        for (const auto& position : table(p)) positions.push_back(*position->clsProds());
        answer.recipes.push_back(std::move(positions));
    }
}

}  // namespace

RecipeAnswer GetHSDishes(const QString& request, RequestContext& context, RecipeDetail detail) {
    const QStringList fields = request.isEmpty() ? QStringList() : splitOnStr(request);
    if (fields.size() < 2) {
        Recipes().reset();
        RecipeAnswer answer = rejected(
            Reason::BadRequest, QStringLiteral("Ошибочный запрос для рецептуры!") + QChar(13) +
                                    QStringLiteral("полученный запрос: ") + request);
        answer.rejections.push_back(
            {RecipeRejection::Kind::BadRequest, QString(), Reason::BadRequest});
        return answer;
    }
    return recipeAnswer(fields[0], fields[1], context, detail);
}

RecipeAnswer recipeAnswer(const QString& group, const QString& code, RequestContext& context,
                          RecipeDetail detail) {
    Recipes().reset();
    if (group.isEmpty())
        return rejected(Reason::NoGroup, QStringLiteral("Не указана группа блюд!"));
    if (code.isEmpty())
        return rejected(Reason::NoRecipeCode, QStringLiteral("Не указана рецептура!"));

    const QString table = FindDishTable(group);
    std::int16_t slot = 1;
    QString baseName;
    QString yield;
    if (table.isEmpty()) {
        // No table to read from: say so instead of running a query without
        // a table name. The recipe stays empty, and the client gets the
        // same answer as for a recipe without products.
        context.writeNotedLog(
            LogNote::GroupNotListed,
            QStringLiteral("Группа блюд '") + group +
                QStringLiteral("' не найдена в таблице Base_ID (или для неё не указана таблица "
                               "рецептур) - GetHSDishes"));
    } else {
        Base_Bl_Read3(code, table, slot, baseName, QDate(), QString(), yield, context);
    }

    colBludo& recipe = Recipes()(1);
    if (recipe.Count() == 0)
        return rejected(Reason::NoProducts, QStringLiteral("Рецептура не содержит продуктов!"));
    std::shared_ptr<clsProds> dish;
    for (int i = 1; i <= recipe.Count() && !dish; ++i) {
        auto record = recipe.Item(i)->clsProds();
        if (Is_Bld(record->kodText())) dish = record;
    }
    RecipeAnswer answer;
    if (!dish) {
        answer = rejected(Reason::StructureUndefined,
                          QStringLiteral("Структура рецептуры не определена!"));
    } else if (dish->TN_Vid > 4) {
        answer =
            rejected(Reason::UnsupportedDocumentation,
                     QStringLiteral("Данный вид документации не поддерживается текущей версией!"));
    } else {
        SumRec(1, context);
        answer.totals = recipeTotals();
        answer.dish = dishData(*dish);
        // The working tables go now; the recipe's positions stay readable
        // until the next request resets them.
        releaseWorkingTables();
    }
    keepRecipes(answer, detail);
    return answer;
}

}  // namespace korvel
