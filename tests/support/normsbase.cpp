/*
 * Writes a norms database into the caller's temporary folder, connects to it and publishes the
 * connection number in the global environment, where code under test can find it. Columns can be
 * left out to imitate a damaged base. The number outlives the test that set it, so the fixture's
 * TearDown clears it.
 */
#include "support/normsbase.h"

#include "base/environment.h"
#include "db/dbase.h"
#include "jet/jetwriter.h"

namespace korvel::test {

// dropColumns applies to every table written. The folder belongs to the caller and must last as
// long as the connection is used.
int openNormsBase(const QTemporaryDir& dir, const QList<QPair<QString, QList<NormRow>>>& tables,
                  const QStringList& dropColumns) {
    using jet::ColumnType;
    // The order here must match the order of values below, because the two lists are paired by
    // index.
    const QList<jet::Column> all = {
        {QStringLiteral("Код"), ColumnType::Long},   {QStringLiteral("Group"), ColumnType::Text},
        {QStringLiteral("KFA"), ColumnType::Double}, {QStringLiteral("Vozr"), ColumnType::Text},
        {QStringLiteral("En"), ColumnType::Double},  {QStringLiteral("bel"), ColumnType::Double},
        {QStringLiteral("BG"), ColumnType::Double},  {QStringLiteral("Gir"), ColumnType::Double},
        {QStringLiteral("Ug"), ColumnType::Double},  {QStringLiteral("PV"), ColumnType::Double},
        {QStringLiteral("Note"), ColumnType::Text},
    };
    jet::Database db;
    for (const auto& [name, rows] : tables) {
        jet::Table t;
        t.name = name;
        // Indexes of the columns that stay. Dropping "KFA", index 2, leaves 0, 1, 3 and so on, and
        // the same indexes then pick the row's values, so cells stay under their own columns.
        QList<int> kept;
        for (int i = 0; i < all.size(); ++i)
            if (!dropColumns.contains(all[i].name)) {
                t.columns.append(all[i]);
                kept.append(i);
            }
        for (const NormRow& r : rows) {
            const QList<QVariant> values = {r.code,
                                            r.group,
                                            r.kfa,
                                            r.vozr,
                                            r.en,
                                            r.bel,
                                            r.bg,
                                            r.gir,
                                            r.ug,
                                            r.pv,
                                            QStringLiteral("ignored")};
            jet::Row row;
            for (int i : kept) row.append(values[i]);
            t.rows.append(row);
        }
        db.tables.append(t);
    }
    const QString error =
        jet::writeDatabase(db, dir.filePath(QStringLiteral("fiz_norm.mdb"))).error();
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void;
    // after a failed write the function carries on to the connection.
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ConnectInit();
    // The connection names the table "man" whatever tables were passed in.
    const int n = ConnectSet(QStringLiteral("fiz_norm.mdb"), QStringLiteral("man"), true, QString(),
                             dir.path())
                      .environmentNumber();
    env().NormBaseNum = n;
    return n;
}

// Every column is present. "man" has two age bands and "girl" one, with different figures in each
// row, so a value shows which row it was read from.
int openStandardNormsBase(const QTemporaryDir& dir) {
    return openNormsBase(dir, {{QStringLiteral("man"),
                                {{1, QStringLiteral("I"), 1.4, QStringLiteral("18-29"), 2450.0,
                                  72.0, 40.0, 81.0, 358.0, 20.0},
                                 {2, QStringLiteral("I"), 1.4, QStringLiteral("30-39"), 2300.0,
                                  68.0, 37.0, 77.0, 335.0, 20.0}}},
                               {QStringLiteral("girl"),
                                {{1, QStringLiteral("I"), 1.4, QStringLiteral("18-29"), 2000.0,
                                  61.0, 34.0, 67.0, 289.0, 20.0}}}});
}

void NormsBaseTest::TearDown() {
    // Back to -1, so that the next test does not inherit this one's connection number.
    env().NormBaseNum = -1;
}

}  // namespace korvel::test
