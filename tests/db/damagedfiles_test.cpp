// Truncated copies of good files: refused, or opened with tables missing —
// never a crash or a hang (each case runs under the test's CTest timeout).
#include "dbfixture.h"

#include "base/baserefusal.h"

#include "db/dbase.h"
#include "jetwire/tablereader.h"
#include "support/testenv.h"

#include <QFile>

namespace korvel::test {
namespace {

// Cuts good databases short at chosen lengths and walks whatever can still be opened. Both tests
// pass each cut to probe, which rewrites one file, starts the registry afresh, connects, and
// queries the named tables one after another. A cut may be refused at the connection, a table may
// be refused as damaged, or a query may give records, whose values are not compared with the good
// file's.
class DamagedFilesTest : public DbTest {
protected:
    // Every table of the truncated copy is queried; nothing may throw but a
    // refusal of a table that cannot be read, which leaves no records.
    void probe(const QByteArray& bytes, const QStringList& tables) {
        QFile out(dir() + QStringLiteral("/cut.mdb"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        // Each probe reuses the name cut.mdb. Without the reset, a cut that had opened would leave
        // it registered, and the next would be turned away with -1 as a duplicate, passing unread.
        ConnectInit();
        // The first table is the source: -1 is a file not opened, -2 a base opened without that
        // table, 1 the first entry after the reset.
        const int n =
            ConnectSet(QStringLiteral("cut.mdb"), tables.value(0), true, QString(), dir());
        EXPECT_TRUE(n == -1 || n == -2 || n == 1) << n;
        if (n == -1) return;
        // After -2 the base is registered but not active, so it has to be selected before the
        // queries.
        ASSERT_TRUE(SetActBase(QStringLiteral("1")));
        for (const QString& t : tables) {
            try {
                rsQuery(QStringLiteral("SELECT * FROM [%1]").arg(t));
            } catch (const BaseRefused& refused) {
                EXPECT_EQ(refused.cause(), BaseRefused::Cause::Damaged);
                EXPECT_EQ(refused.table(), t);
                EXPECT_EQ(CurPos(), -1);
                EXPECT_EQ(rsCount(), 0);
                continue;
            }
            int count = rsCount();
            EXPECT_GE(count, 0);
            // The count is taken before the walk because moving past the last record makes rsCount
            // 0.
            for (int i = 0; i < count && i < 50; ++i) {
                flGet(QStringLiteral("nothing"));
                rsNext();
            }
        }
    }
};

TEST_F(DamagedFilesTest, TruncatedTestFiles) {
    QString nwind;
    KORVEL_REQUIRE_TESTDATA(nwind, "jet3-nwind.mdb");
    QString jet4;
    KORVEL_REQUIRE_TESTDATA(jet4, "jet4-test.mdb");
    struct Source {
        QString path;
        QStringList tables;
    } sources[] = {
        {nwind,
         {QStringLiteral("Categories"), QStringLiteral("Order Details"),
          QStringLiteral("Customers"), QStringLiteral("Suppliers")}},
        {jet4, {QStringLiteral("Table1"), QStringLiteral("Table2"), QStringLiteral("Table3")}},
    };
    for (const Source& s : sources) {
        QFile in(s.path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray all = in.readAll();
        for (double part : {0.02, 0.1, 0.33, 0.5, 0.9, 0.999}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(s.path).arg(part).toStdString());
            probe(all.left(qsizetype(all.size() * part)), s.tables);
        }
    }
}

TEST_F(DamagedFilesTest, TruncatedOwnFile) {
    jet::Database db;
    jet::Table t = textTable(QStringLiteral("Big"), {QStringLiteral("a"), QStringLiteral("b")}, {});
    t.columns.append({QStringLiteral("m"), jet::ColumnType::Memo});
    for (int i = 0; i < 300; ++i)
        t.rows.append({QStringLiteral("строка %1").arg(i), QString(), QString(2000, QChar(u'ж'))});
    db.tables.append(t);
    const QString path = write(QStringLiteral("big.mdb"), db);
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray all = in.readAll();
    for (int pages : {1, 2, 3, 5, 8, 40, 200}) {
        SCOPED_TRACE(pages);
        // Cuts at a page boundary, then 1,000 bytes into the next page: for 3 pages, 12,288 and
        // 13,288 bytes.
        probe(all.left(pages * 4096), {QStringLiteral("Big")});
        probe(all.left(pages * 4096 + 1000), {QStringLiteral("Big")});
    }
}

}  // namespace
}  // namespace korvel::test
