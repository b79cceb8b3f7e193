// Access files the project did not write, read in place.
#include "dbfixture.h"

#include "base/operator.h"
#include "db/dbase.h"
#include "db/tablereaderfactory.h"
#include "jetwire/tablereader.h"
#include "support/testenv.h"

#include <QDir>
#include <QFileInfo>

namespace korvel::test {
namespace {

class SharedFilesTest : public DbTest {
protected:
    // ConnectSet takes the file's name and its folder as separate arguments, so the path is split
    // here. The result is passed on unchanged.
    int open(const QString& path, const QString& source, const QString& password = QString()) {
        QFileInfo info(path);
        return ConnectSet(info.fileName(), source, true, password, info.absolutePath());
    }
};

TEST_F(SharedFilesTest, PasswordProtectedJet4) {
    QString file;
    KORVEL_REQUIRE_TESTDATA(file, "jet4-with-password.mdb");
    ASSERT_EQ(open(file, QStringLiteral("Table1"), QStringLiteral("password")), 1);
    ASSERT_EQ(rsCount(), 3);
    QStringList rows;
    for (int i = 0; i < 3; ++i) {
        // Both fields are joined so that one list comparison checks values and row order together.
        // flGet reads the current record, so the row must be taken before rsNext moves on.
        rows.append(flGet(QStringLiteral("ID"))->text() + u' ' +
                    flGet(QStringLiteral("Data"))->text());
        rsNext();
    }
    EXPECT_EQ(rows, (QStringList{QStringLiteral("1 One"), QStringLiteral("2 Two"),
                                 QStringLiteral("3 Three")}));
    EXPECT_TRUE(m_op.shown().isEmpty());

    ConnectInit();
    m_op.setDefaultAnswer(BoxAnswer::Yes);
    // The call returns 1 here as well, although no password was given. The box and the empty
    // ActBase() below are what tell this case from a real opening.
    EXPECT_EQ(open(file, QStringLiteral("Table1")), 1);
    ASSERT_EQ(m_op.shown().size(), 1);
    EXPECT_TRUE(
        m_op.shown()[0].text.startsWith(QStringLiteral("Ошибочный пароль для базы данных!")));
    EXPECT_EQ(ActBase(), QString());
}

TEST_F(SharedFilesTest, NorthwindThroughQueries) {
    QString file;
    KORVEL_REQUIRE_TESTDATA(file, "jet3-nwind.mdb");
    ASSERT_EQ(open(file, QStringLiteral("Shippers")), 1);
    QStringList names;
    // The count is read once, before the first step, and then counted down, so moving through the
    // records cannot change the number of rounds.
    for (int i = rsCount(); i > 0; --i) {
        names.append(flGet(QStringLiteral("CompanyName"))->text());
        rsNext();
    }
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("Speedy Express"), QStringLiteral("United Package"),
                           QStringLiteral("Federal Shipping")}));
    rsQuery(QStringLiteral("SELECT * FROM [Order Details]"));
    EXPECT_EQ(rsCount(), 2155);
    rsQuery(QStringLiteral("SELECT OrderID FROM [Order Details] WHERE OrderID = 10248"));
    EXPECT_EQ(rsCount(), 3);
    rsQuery(QStringLiteral("SELECT * FROM Umsätze"));
    EXPECT_EQ(rsCount(), 830);
    // The literal is in lower case while the stored name is "Federal Shipping": the comparison in
    // a query must ignore case to find ShipperID 3.
    rsQuery(QStringLiteral("SELECT * FROM Shippers WHERE CompanyName = 'federal shipping'"));
    ASSERT_EQ(rsCount(), 1);
    EXPECT_EQ(flGet(QStringLiteral("ShipperID"))->value.toLongLong(), 3);
    EXPECT_TRUE(m_op.logLines().isEmpty());
}

TEST_F(SharedFilesTest, EveryFileReadsWhole) {
    if (!sharedTestdataAvailable()) {
        QString unused;
        KORVEL_REQUIRE_TESTDATA(unused, "jet4-test.mdb");
    }
    const QDir access(sharedTestdataDir() + QStringLiteral("/access"));
    const QStringList files = access.entryList({QStringLiteral("*.mdb")}, QDir::Files);
    // Without a lower bound, an empty folder would let the loop below pass with nothing read.
    ASSERT_GE(files.size(), 7);
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const auto read = db::readWholeFile(access.filePath(name));
        EXPECT_TRUE(read.ok()) << read.error().toStdString();
        // A failed read becomes an empty list, so the remaining files are still tried after the
        // failure is recorded.
        const QList<db::TableData> tables = read ? *read : QList<db::TableData>();
        if (name != QLatin1String("jet4-empty.mdb")) {
            EXPECT_FALSE(tables.isEmpty());
        }
        // Code that looks a value up by its column's index relies on this: a row has one value per
        // column, even where the value is null.
        for (const auto& t : tables)
            for (const auto& row : t.rows) ASSERT_EQ(row.size(), t.columns.size());
    }
}

}  // namespace
}  // namespace korvel::test
