// korvel-base demo: the bases it writes have the shape the server relies on.
#include "dbfixture.h"

#include "base/environment.h"
#include "db/dbase.h"
#include "db/dishfields.h"
#include "db/itemcodes.h"
#include "jetwire/scrambledform.h"
#include "support/connectresult.h"
#include "support/testenv.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>

namespace korvel::test {
namespace {

class DemoTest : public DbTest {
protected:
    // Runs the korvel-base program to fill the temporary folder before each test; a failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        DbTest::SetUp();
        QProcess p;
        // setProcessEnvironment replaces the whole environment, so start from the system's and add
        // to it.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("KORVEL_FIELDKEY"), QStringLiteral("90242"));
        p.setProcessEnvironment(e);
        p.start(binDir() + QStringLiteral("/korvel-base"),
                {QStringLiteral("demo"), QStringLiteral("--source"),
                 QStringLiteral(KORVEL_SOURCE_DIR "/data/demo"), dir()});
        // Gives up after 30 seconds, and also fails if the program couldn't start; the exit code
        // means something only once it has finished.
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // Replaces the 313 that DbTest::SetUp puts there, so it must follow that call; Set_Code
        // and Set_Str in the tests work under this value.
        env().KeyOffset = 242;
    }
};

TEST_F(DemoTest, DishBaseShape) {
    ASSERT_EQ(ConnectSet(QStringLiteral("bl_base.mdb"), QStringLiteral("Base_ID"), true, QString(),
                         QString()),
              connectedAs(1));
    const int groups = rsCount();
    EXPECT_GE(groups, 3);
    QStringList tables;
    for (int i = 0; i < groups; ++i) {
        tables.append(flGet(QStringLiteral("BD_Table"))->text());
        rsNext();
    }
    int recipes = 0;
    bool kind2 = false, twoDeep = false, twoParts = false;
    for (const QString& table : tables) {
        SCOPED_TRACE(table.toStdString());
        // The dish-list query of the server.
        rsQuery(QStringLiteral("SELECT l1, l2, l4, l19, l16, l3 FROM %1 WHERE l13 = '%2' AND "
                               "l15 <> '%2'")
                    .arg(table, Set_Code(QStringLiteral("0"))));
        QStringList dishes;
        for (int n = rsCount(); n > 0; --n) {
            dishes.append(Set_Str(flGet(QStringLiteral("l1"))->text()));
            rsNext();
        }
        EXPECT_FALSE(dishes.isEmpty());
        recipes += dishes.size();
        for (const QString& dish : dishes) {
            SCOPED_TRACE(dish.toStdString());
            rsQuery(QStringLiteral("Select * from %1 WHERE l1 = ?").arg(table), {Set_Code(dish)});
            const int n = rsCount();
            ASSERT_GE(n, 2);
            QSet<QString> codes;
            QMap<QString, QString> parentOf;
            int dishRows = 0;
            int expectedSemi = 2;
            for (int i = 0; i < n; ++i) {
                const QString kod = Get_l15();
                const QString parent = Get_l13();
                // Dish and semi-finished codes are distinct; a product may
                // appear twice (water in the dough and in the soup).
                if (!Is_Pro(kod)) {
                    EXPECT_FALSE(codes.contains(kod)) << kod.toStdString();
                }
                codes.insert(kod);
                parentOf[kod] = parent;
                const QStringList comp = Get_l23().split(QStringLiteral("<Str>"));
                EXPECT_EQ(comp.size(), 98);
                if (Is_Bld(kod)) {
                    ++dishRows;
                    EXPECT_EQ(kod, QStringLiteral("bld0001"));
                    EXPECT_EQ(parent, QStringLiteral("0"));
                    EXPECT_FALSE(Get_l2().isEmpty());
                    twoParts |= Get_l2().contains(u'/');
                    kind2 |= Get_l4() == 2;
                    EXPECT_EQ(Get_l16(), QString());       // stored plain "0"
                    EXPECT_LE(comp[1].toDouble(), 100.0);  // a per-cent factor
                } else if (Is_Pfx(kod)) {
                    EXPECT_EQ(Num_Item(kod), expectedSemi++);
                    EXPECT_TRUE(codes.contains(parent)) << parent.toStdString();
                    EXPECT_FALSE(Get_l2().isEmpty());
                    EXPECT_TRUE(Get_l25());
                } else {
                    EXPECT_TRUE(Is_Pro(kod)) << kod.toStdString();
                    EXPECT_TRUE(codes.contains(parent)) << parent.toStdString();
                    EXPECT_GT(Get_l18(), 0.0);
                    EXPECT_GE(Get_l17(), Get_l18());
                    EXPECT_FALSE(Get_l16().isEmpty());
                    EXPECT_FALSE(Get_l25());
                }
                rsNext();
            }
            EXPECT_EQ(dishRows, 1);
            for (auto it = parentOf.begin(); it != parentOf.end(); ++it) {
                if (Is_Pfx(it.value()) && Is_Pfx(parentOf.value(it.value()))) twoDeep = true;
            }
        }
    }
    EXPECT_GE(recipes, 20);
    EXPECT_TRUE(kind2);
    EXPECT_TRUE(twoDeep);
    EXPECT_TRUE(twoParts);
    EXPECT_TRUE(m_op.logLines().isEmpty()) << m_op.logLines().join(u'\n').toStdString();
    EXPECT_TRUE(m_op.shown().isEmpty());
}

TEST_F(DemoTest, NormsBase) {
    ASSERT_EQ(ConnectSet(QStringLiteral("fiz_norm.mdb"), QStringLiteral("man"), true, QString(),
                         QString()),
              connectedAs(1));
    EXPECT_GE(rsCount(), 3);
    int nulls = 0;
    for (const QString& table : {QStringLiteral("man"), QStringLiteral("girl")}) {
        rsQuery(QStringLiteral("SELECT * FROM ") + table);
        const int n = rsCount();
        EXPECT_GE(n, 3);
        for (int i = 0; i < n; ++i) {
            for (const char* c :
                 {"Код", "Group", "KFA", "Vozr", "En", "bel", "BG", "Gir", "Ug", "PV"})
                nulls += flGet(QString::fromUtf8(c))->isNull() ? 1 : 0;
            rsNext();
        }
    }
    EXPECT_EQ(nulls, 1);
    EXPECT_TRUE(m_op.shown().isEmpty());
}

}  // namespace
}  // namespace korvel::test
