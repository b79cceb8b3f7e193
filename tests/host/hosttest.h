#pragma once

// Bases for the start-up tests, written by the Jet writer.

#include <QString>
#include <QStringList>

namespace korvel::test {

// Writes dataFolder/DB/bl_base.mdb (a table "Base_ID" with one group) and
// dataFolder/DB/fiz_norm.mdb (the tables named in normsTables, each with one
// row). An empty list writes no norms base; withDishBase false no dish base.
void writeBases(const QString& dataFolder, bool withDishBase, const QStringList& normsTables);

}  // namespace korvel::test
