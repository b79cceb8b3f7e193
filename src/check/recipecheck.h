#pragma once

#include "checkcontext.h"
#include "findings.h"

#include <QString>

#include <vector>

namespace korvel::check {

// One recipe of a group: what a client sends to have it served.
struct RecipeToCheck {
    QString group;
    QString table;  // the group's dish table
    QString code;   // the recipe code, "l1" unscrambled
};

// Serves the recipe exactly as "$GetHSDishes=" does, under context (cleared
// first), and says what went wrong, in the order of the recipe's rows where
// a row is known. The base must be open (env().DishBaseNum); nothing is
// written to it.
std::vector<Finding> checkRecipe(const RecipeToCheck& recipe, CheckContext& context);

}  // namespace korvel::check
