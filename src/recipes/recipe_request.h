#pragma once

#include "clsprods.h"

#include "base/requestcontext.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvel {

// A rejection of a recipe request, as the client is told it.
struct RecipeRejection {
    enum class Kind {
        Message,     // a message for the client: text
        BadRequest,  // the request cannot be read at all (no text)
    };
    // Why the recipe was refused, for who checks a base (the text is the
    // client's).
    enum class Reason {
        BadRequest,                // the request has no group and recipe fields
        NoGroup,                   // the group field is empty
        NoRecipeCode,              // the recipe field is empty
        NoProducts,                // no row was read for the recipe
        StructureUndefined,        // no dish row among them
        UnsupportedDocumentation,  // the dish's documentation kind is above 4
    };
    Kind kind = Kind::Message;
    QString text;
    Reason reason = Reason::BadRequest;
};

// The dish's composition totals (RecTotal's composition positions): the
// reply carries protein, fat, mono- and disaccharides, starch and fibre.
// Empty where the calculation left nothing (the operator's No to the pass
// question).
struct RecipeTotals {
    std::optional<double> sv, bel, belG, belR, gir, girG, girR, md, kr, kl, cGir, cUg;
};

// The dish's own position, as the calculation left it, in the fields a
// served recipe carries.
struct DishData {
    QString fullName;
    QString out;
    std::int16_t formNum = 0;
    QString id;
    std::int16_t idMb = 0;
    QString idPrice;
    QString idProd;
    QString kod;
    QString nameND;
    double brutto = 0;
    double netto = 0;
    QString numInBase;
    QString nd;
    QString oform;
    bool okRead = false;
    QString shortName;
    std::int16_t tnVid = 0;
};

// One recipe read for the request: its positions, as the reader and the
// calculation left them (slot 1 the dish's own, then the semi-finished
// products the calculation unfolded).
using RecipePositions = std::vector<clsProds>;

// What "$GetHSDishes=" answers: either the rejections, in the order the
// client receives them, or the served recipe.
struct RecipeAnswer {
    std::vector<RecipeRejection> rejections;
    RecipeTotals totals;  // when served
    DishData dish;        // when served
    // Every recipe read, when the request asked for them (also after a
    // rejection, once positions were read).
    std::vector<RecipePositions> recipes;

    bool served() const { return rejections.empty(); }
};

// Whether a recipe answer carries the recipes read (for the views that show
// them) or only what the client receives.
enum class RecipeDetail { Reply, WithRecipes };

// The recipe request after "$GetHSDishes=" (group "<Str>" recipe code;
// further fields ignored); docs/protocol.md. Its log lines, its question and
// its skipped failures are the context's. A failure outside the reader and
// the calculation (a damaged "Base_ID") goes on to the caller.
RecipeAnswer GetHSDishes(const QString& request, RequestContext& context,
                         RecipeDetail detail = RecipeDetail::Reply);
// The same for a request already split into its dish group and recipe code.
RecipeAnswer recipeAnswer(const QString& group, const QString& code, RequestContext& context,
                          RecipeDetail detail = RecipeDetail::Reply);

// The dish table of a dish group as "Base_ID" lists it (exact, case-sensitive
// comparison with "BD_Name"); empty when the group is not listed.
QString FindDishTable(const QString& group);

// What a served recipe carries of the calculation's RecTotal() and of the
// dish's own position.
RecipeTotals recipeTotals();
DishData dishData(const clsProds& dish);

}  // namespace korvel
