#pragma once

#include <QDate>
#include <QString>

#include "base/requestcontext.h"

#include <cstdint>

namespace korvel {

// Reads the recipe recipeCode (the plain "l1" value) of the dish table
// tableName into slot `slot` of Recipes(), one position per row in the
// query's order, the dish row included. The rows, their columns and the
// composition list are described in docs/dish-base.md. Quantities and composition are scaled
// from the recipe's base yield (column "l2" of its dish row) to `yield`; an
// empty yield becomes the base yield, so nothing is scaled.
//
// slot -1 chooses a slot (a new last one when slot 1 holds positions, else
// slot 1 of a reset table) and returns it. baseName, when empty, becomes
// DishBaseName; the dish base is always the one read. A valid date also
// selects by "l26" (the date) and "l27" (extraKey).
//
// A failing step is skipped without a message of its own; a recipe code that
// matches no row leaves the slot as it was. Log lines: the request, a dish
// row without yield, a position without composition. The skipped failures
// are told to the request's context (stage "read", the query's row from 1,
// the field).
void Base_Bl_Read3(const QString& recipeCode, const QString& tableName, std::int16_t& slot,
                   QString& baseName, const QDate& date, const QString& extraKey, QString& yield,
                   RequestContext& context = RequestContext::current());

// The system's short date form, as "l26" stores it before scrambling.
QString shortDateText(const QDate& date);

}  // namespace korvel
