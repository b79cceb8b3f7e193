/*
 * Builds small Jet databases in memory and writes them below a data folder, so that a start-up
 * test can have either base present or absent. The two bases are independent of each other, and
 * the norms base gets the same columns and the same single row in each of its tables. A failed
 * step is a fatal assertion, which returns from writeBases only: the calling test is marked as
 * failed but runs on.
 */
#include "hosttest.h"

#include "jet/jetwriter.h"

#include <gtest/gtest.h>
#include <QDir>

namespace korvel::test {

void writeBases(const QString& dataFolder, bool withDishBase, const QStringList& normsTables) {
    using jet::ColumnType;
    const QString db = dataFolder + QStringLiteral("/DB");
    // The folder is made even when no base is asked for, so a test can put a file of its own
    // there.
    ASSERT_TRUE(QDir().mkpath(db));
    if (withDishBase) {
        jet::Database dishes;
        dishes.tables.append({QStringLiteral("Base_ID"),
                              {{QStringLiteral("BD_Name"), ColumnType::Text},
                               {QStringLiteral("BD_Table"), ColumnType::Text}},
                              {{QStringLiteral("Супы"), QStringLiteral("Soups")}}});
        const QString e = jet::writeDatabase(dishes, db + QStringLiteral("/bl_base.mdb")).error();
        ASSERT_TRUE(e.isEmpty()) << e.toStdString();
    }
    if (normsTables.isEmpty()) return;
    jet::Database norms;
    const QStringList columns = {QStringLiteral("Код"), QStringLiteral("Group"),
                                 QStringLiteral("KFA"), QStringLiteral("Vozr"),
                                 QStringLiteral("En"),  QStringLiteral("bel"),
                                 QStringLiteral("BG"),  QStringLiteral("Gir"),
                                 QStringLiteral("Ug"),  QStringLiteral("PV")};
    for (const QString& name : normsTables) {
        jet::Table t;
        t.name = name;
        for (const QString& c : columns)
            t.columns.append({c, c == QLatin1String("Group") || c == QLatin1String("Vozr")
                                     ? ColumnType::Text
                                     : ColumnType::Double});
        // The values follow the order of the columns above, Group and Vozr being the two texts.
        // The korveld tests compare a server's answer with this row.
        t.rows.append({1.0, QStringLiteral("I"), 1.4, QStringLiteral("18-29"), 2450.0, 72.0, 40.0,
                       81.0, 358.0, 20.0});
        norms.tables.append(t);
    }
    const QString e = jet::writeDatabase(norms, db + QStringLiteral("/fiz_norm.mdb")).error();
    ASSERT_TRUE(e.isEmpty()) << e.toStdString();
}

}  // namespace korvel::test
