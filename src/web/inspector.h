#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace korvel {

// The recipe inspector: what a client would get, computed by the server's
// own reading and calculation code, and shown to the operator.
//
// Every call runs under an operator of its own that answers No to every
// question and opens no box; what the run logs or would have shown comes
// back as its "skipped" steps instead of reaching the server's log.

// The dish groups as "$GetDishTables" lists them: [{name, table}], or an
// empty list with "error" set to the word the server sends instead.
QJsonObject inspectGroups();
// The dishes of a group as "$GetDishes=" lists them.
QJsonObject inspectDishes(const QString& group);
// The recipe of a dish of a group, as "$GetHSDishes=group<Str>dish" serves
// it: "frames" (what the client receives, in order), "totals" (protein, fat,
// mono- and disaccharides, starch, fibre: the reply's first five fields, as
// sent, and as numbers), "recipes" (each recipe read: the dish's own first,
// then the semi-finished products, with their rows) and "skipped".
QJsonObject inspectRecipe(const QString& group, const QString& dish);

}  // namespace korvel
