#pragma once

// What korvel-base check reports: one finding for each thing that goes wrong
// when a recipe of the dish base is served, or that is wrong with the base's
// table of dish tables. Each has a kind (docs/base-check.md lists them) and
// a severity: whether the client's reply differs from the one a mended base
// would give.

#include <QString>

#include <optional>
#include <span>

namespace korvel::check {

enum class Kind {
    GroupWithoutTable,         // a group of Base_ID without its dish table
    TableMissing,              // Base_ID names a table that the file lacks
    RecipeNotFound,            // a recipe code that a request cannot reach
    NoProducts,                // nothing to calculate: no row, or no product
    StructureUndefined,        // no dish row ("bld") among the recipe's rows
    UnsupportedDocumentation,  // the dish's documentation kind is above 4
    BadScrambledGroup,         // a stored text that is not four-digit groups of characters
    ProductMissing,            // a line whose parent item the recipe does not have
    NeverFolds,                // the semi-finished products never fold (totals empty)
    NumberUnreadable,          // a number that cannot be read
    Overflow,                  // a value too large to compute
    DivisionByZero,            // a division by zero
    ZeroByZero,                // 0 / 0 passed over: the value stays 0
    YieldMissing,              // a dish row without yield (100 g taken)
    CompositionMissing,        // a position without composition list
    GroupListedTwice,          // a group name on two lines of Base_ID
    TableForTwoGroups,         // one dish table for two groups
    AmbiguousDishNames,        // dish-list names a client cannot tell apart
    Other,                     // anything else the request raised
};

enum class Severity {
    Reply,  // the client's reply differs from a clean one
    None,   // passed over on purpose, without effect on the reply
};

struct KindInfo {
    Kind kind;
    const char* name;   // lower_snake_case, as the JSON gives it
    const char* title;  // a short title for the operator, in Russian
};
// Every kind, in the order above.
std::span<const KindInfo> kinds();
QString kindName(Kind kind);
QString kindTitle(Kind kind);
QString severityName(Severity severity);  // "reply", "none"

struct Finding {
    QString group;
    std::optional<QString> recipe;  // the dish's name (its full name, else its code)
    std::optional<QString> code;    // the recipe code (l1) a client requests
    Kind kind = Kind::Other;
    Severity severity = Severity::Reply;
    QString text;                    // what is wrong, for the administrator
    std::optional<int> position;     // the recipe's row, from 1, in the table's order
    std::optional<QString> product;  // the item code of that row (l15)
    std::optional<QString> column;   // the dish table's column to mend ("l18")
};

}  // namespace korvel::check
