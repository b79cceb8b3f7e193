#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace korvel {

// The recipe inspector: what a client would get, computed by the server's
// own reading and calculation code, and shown to the operator.
//
// Every call is a request of its own (base/requestcontext.h) that answers No
// to every question and opens no box; what the run logs reaches the server's
// log as ever and comes back, with what it would have shown, as its
// "skipped" steps.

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
