#pragma once

// The wire's form of the services' answers: the one place that knows the
// payloads' separators and the order of their fields (docs/protocol.md).

#include "base/replysink.h"
#include "norms/norms.h"
#include "recipes/dishlists.h"
#include "recipes/recipe_request.h"

#include <QString>

#include <vector>

namespace korvel {

// The payload of "$BB=": the groups as name "<TB>" table, joined by "<EB>";
// the word alone when there is none.
QString dishTablesPayload(const DishGroups& answer);
// The payload of "$Dishes=": the names joined by "<BL>"; the word alone when
// there is none.
QString dishesPayload(const GroupDishes& answer);
// The payload of a norms reply: rows joined by "<Str>", the ten values of a
// row by "<Sc>".
QString normsPayload(const std::vector<NormsRow>& rows);
// The payload of "$HSDishes=" for a served recipe: 91 totals, "<Str>", the
// dish's 28 fields.
QString hsDishesPayload(const RecipeTotals& totals, const DishData& dish);
// Sends every frame the client receives for a recipe answer, in order: the
// rejections' frames, then replyKeyword with the payload (empty after a
// rejection).
void writeRecipe(const RecipeAnswer& answer, const QString& replyKeyword, ReplySink& sink);

// A number of an answer as the wire writes it; an empty total is the empty text.
QString wireNumber(const std::optional<double>& value);

}  // namespace korvel
