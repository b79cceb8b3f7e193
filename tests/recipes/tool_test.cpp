// korvel-base recipe: the built tool on a base written by the Jet writer.
#include "dishbase.h"
#include "support/programrun.h"

#include <gtest/gtest.h>
#include <QProcessEnvironment>

using namespace korvel::test;

namespace {

// status starts at -1, so a ToolRun that was never filled in cannot pass for exit status 0.
struct ToolRun {
    int status = -1;
    QStringList out;
    QString err;
};

// Runs the tool as a separate process, handing it the fixture's key offset through KORVEL_FIELDKEY
// on top of the inherited environment.
ToolRun runRecipe(const QStringList& args) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("KORVEL_FIELDKEY"), QString::number(DishBase::kKeyOffset));
    const ProgramRun r = runProgram(QStringLiteral(KORVEL_BIN_DIR "/korvel-base"),
                                    QStringList{"recipe"} + args, e, 20000);
    // Standard output is cut into lines, so out.contains() matches only a complete line; err stays
    // one string and is searched for substrings.
    return {r.status, r.outText().split(QLatin1Char('\n')), r.errText()};
}

}  // namespace

TEST(RecipeTool, PrintsPositionsTotalsAndTheFrame) {
    DishBase base;
    base.addGroup("Супы", "Soups");
    // The second factor, 80, applies to Bel, the second amount: the items give 5 + 5 = 10, and 80%
    // of that is 8. Gir has factor 100 and stays 2 + 3 = 5.
    base.addTable(
        "Soups",
        {dishLine("Пример", "100",
                  {"100", "80", "100", "100", "100", "100", "100", "100", "100", "100"}),
         itemLine("Пример", "pro0002", "bld0001", "10", {"0", "5", "0", "0", "2"}, "Мясо"),
         itemLine("Пример", "pro0003", "bld0001", "10", {"0", "5", "0", "0", "3"}, "Лук")});
    ASSERT_TRUE(base.open());

    const ToolRun served = runRecipe({base.dataDir(), "Супы", "Пример"});
    ASSERT_EQ(served.status, 0) << served.err.toStdString();
    const QString text = served.out.join(QLatin1Char('\n'));
    EXPECT_TRUE(served.out.contains(QStringLiteral("Position 2: pro0002 \"Мясо\"")))
        << text.toStdString();
    // A position shows its own amounts before the factors, hence Bel=5 here against 8 in the
    // totals. The line goes on after Gir, so the joined text is searched.
    EXPECT_TRUE(text.contains(QStringLiteral("Composition: SV=0 Bel=5 BelG=0 BelR=0 Gir=2 ")));
    EXPECT_TRUE(served.out.contains(QStringLiteral(
        "Totals: SV=0 Bel=8 BelG=0 BelR=0 Gir=5 GirG=0 GirR=0 MD=0 Kr=0 Kl=0 CGir=0 CUg=0")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n$HSDishes=8<Sc>5<Sc>0<Sc>0<Sc>0<Sc>8<Sc>")));
    EXPECT_TRUE(
        served.err.contains(QStringLiteral("Подан запрос на чтение норматива из базы...Пример")));

    // A recipe missing from an existing group still prints its message and an empty reply frame to
    // standard output; only the status tells it from success.
    const ToolRun rejected = runRecipe({base.dataDir(), "Супы", "Нет"});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_TRUE(rejected.out.contains(QStringLiteral("$Mess=Рецептура не содержит продуктов!")));
    EXPECT_TRUE(rejected.out.contains(QStringLiteral("$HSDishes=")));

    EXPECT_EQ(runRecipe({base.dataDir()}).status, 64);
    EXPECT_EQ(runRecipe({base.dataDir() + "/nowhere", "Супы", "Пример"}).status, 1);
}

// A "Base_ID" without its column "BD_Table": the tool reports the failure and
// ends with status 1 instead of aborting.
TEST(RecipeTool, DamagedTableOfDishTablesIsAnError) {
    DishBase base;
    base.setBaseIdColumns({QStringLiteral("BD_Name")});
    base.addGroup("Супы", "Soups");
    base.addTable("Soups", {dishLine("Пример", "100", {"100", "80"})});
    ASSERT_TRUE(base.open());

    const ToolRun run = runRecipe({base.dataDir(), "Супы", "Пример"});
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("korvel-base recipe: "))) << run.err.toStdString();
    // Unlike the rejected recipe above, this failure must not leave even an empty reply frame on
    // standard output.
    EXPECT_FALSE(run.out.join(QLatin1Char('\n')).contains(QStringLiteral("$HSDishes=")));
}
