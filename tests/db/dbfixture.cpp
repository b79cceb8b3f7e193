/*
 * Gives the db tests their common ground: settings that point at the temporary folder, set before
 * ConnectInit runs, and helpers that build a text table in memory and write it there as a Jet
 * file.
 */
#include "dbfixture.h"

#include "base/environment.h"
#include "base/operator.h"
#include "db/dbase.h"

namespace korvel::test {

void DbTest::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    env().DataFolder = m_dir.path();
    env().BaseSubfolder = QStringLiteral("DB");
    env().KeyOffset = 313;
    ConnectInit();
}

void DbTest::TearDown() {
    ConnectInit();
}

QString DbTest::write(const QString& name, const jet::Database& db) {
    const QString path = m_dir.filePath(name);
    // An empty error text means success; the path is returned either way, since EXPECT_TRUE
    // doesn't stop the test.
    const QString error = jet::writeDatabase(db, path).error();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return path;
}

jet::Table DbTest::textTable(const QString& name, const QStringList& columns,
                             const QList<QStringList>& rows) {
    jet::Table t;
    t.name = name;
    for (const QString& c : columns) t.columns.append({c, jet::ColumnType::Text});
    for (const QStringList& r : rows) {
        jet::Row row;
        // An empty but non-null text stays a text, so a table can hold both "" and NULL.
        for (const QString& v : r) row.append(v.isNull() ? QVariant() : QVariant(v));
        t.rows.append(row);
    }
    return t;
}

}  // namespace korvel::test
