// The composition calculation on recipes built in memory (no database).
#include "recipes/composition.h"
#include "recipes/recipe_request.h"
#include "recipes/recipetable.h"

#include "base/failure.h"
#include "base/plainoperator.h"
#include "base/requestcontext.h"
#include "net/replywriter.h"
#include "support/operatorscope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace korvel;

namespace {

// One recipe position. comp: SV, Bel, BelG, BelR, Gir, GirG, GirR, MD, Kr, Kl.
struct Pos {
    QString kod;
    QString idProd;
    QString out;
    double netto = 0;
    std::array<double, 10> comp{};
    int tnVid = 0;
    QString shortName = QStringLiteral("s");
};

std::array<double, 10> factors(double bel = 100, double gir = 100) {
    return {100, bel, 100, 100, gir, 100, 100, 100, 100, 100};
}
std::array<double, 10> amounts(double bel, double gir = 0, double kl = 0) {
    return {0, bel, 0, 0, gir, 0, 0, 0, 0, kl};
}

Pos dish(const QString& out, std::array<double, 10> f = factors(), int kind = 1) {
    return {QStringLiteral("bld0001"), QStringLiteral("0"), out, 0, f, kind};
}
Pos pfx(const QString& kod, const QString& parent, const QString& out,
        std::array<double, 10> f = factors()) {
    return {kod, parent, out, 0, f, 0};
}
Pos pro(const QString& kod, const QString& parent, double netto, std::array<double, 10> a) {
    return {kod, parent, QStringLiteral("10"), netto, a, 0};
}

void load(const std::vector<Pos>& positions) {
    Recipes().reset();
    for (const Pos& p : positions) {
        auto r = Recipes()(1).Add()->clsProds();
        r->Kod = Cell::fromText(p.kod);
        r->ID_Prod = p.idProd;
        r->Out = p.out;
        r->Netto = p.netto;
        r->TN_Vid = p.tnVid;
        r->ShortName = p.shortName;
        r->FullName = QStringLiteral("Полное ") + p.kod;
        double* f[] = {&r->SV,   &r->Bel,  &r->BelG, &r->BelR, &r->Gir,
                       &r->GirG, &r->GirR, &r->MD,   &r->Kr,   &r->Kl};
        for (int i = 0; i < 10; ++i) *f[i] = p.comp[i];
    }
}

clsProds& at(int i) {
    return *Recipes()(1).Item(i)->clsProds();
}
QString totalAt(int k) {
    return RecTotal()[k - 1].toText();
}

// Answers the pass question Yes `yes` times, then No.
class CountingOperator : public PlainOperator {
public:
    int yes = 0;
    int asked = 0;
    BoxAnswer showBox(const QString& text, const QString& title, BoxIcon icon,
                      BoxButtons buttons) override {
        PlainOperator::showBox(text, title, icon, buttons);
        return ++asked <= yes ? BoxAnswer::Yes : BoxAnswer::No;
    }
};

class Composition : public ::testing::Test {
protected:
    CountingOperator op;
    test::OperatorScope scope{op};
};

}  // namespace

// Bel, Gir and Kl totals of recipes that fold completely.
TEST_F(Composition, TotalsOfFoldingRecipes) {
    const struct {
        const char* name;
        std::vector<Pos> recipe;
        const char *bel, *gir, *kl;
    } cases[] = {
        {"worked example: products only",
         {dish("100", factors(80)), pro("pro0001", "bld0001", 10, amounts(5, 2)),
          pro("pro0002", "bld0001", 10, amounts(5, 3))},
         "8",
         "5",
         "0"},
        {"dish row not first",
         {pro("pro0001", "bld0001", 10, amounts(5, 2)), dish("100", factors(80)),
          pro("pro0002", "bld0001", 10, amounts(5, 3))},
         "8",
         "5",
         "0"},
        {"one semi-finished level",
         {dish("100", factors(50)), pfx("pfx0002", "bld0001", "40", factors(80)),
          pro("pro0003", "pfx0002", 40, amounts(10, 4, 100))},
         "4",
         "4",
         "100"},
        // pfx0002 <- pfx0005 <- pfx0003: the parent's row once lower, once higher.
        {"chain of three levels",
         {dish("100"), pfx("pfx0002", "bld0001", "30", factors(50)),
          pfx("pfx0005", "pfx0002", "20", factors(50)),
          pfx("pfx0003", "pfx0005", "10", factors(50)),
          pro("pro0004", "pfx0003", 10, amounts(80, 8)), pro("pro0006", "bld0001", 10, amounts(1))},
         "11",
         "8",
         "0"},
        {"chain given in reverse order",
         {pro("pro0004", "pfx0003", 10, amounts(80, 8)),
          pfx("pfx0003", "pfx0005", "10", factors(50)),
          pfx("pfx0005", "pfx0002", "20", factors(50)),
          pfx("pfx0002", "bld0001", "30", factors(50)), dish("100"),
          pro("pro0006", "bld0001", 10, amounts(1))},
         "11",
         "8",
         "0"},
        {"fractions written with 15 digits",
         {dish("100", factors(100.0 / 3)), pro("pro0001", "bld0001", 10, amounts(1))},
         "0,333333333333333",
         "0",
         "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.recipe);
        SumRec(1);
        EXPECT_EQ(totalAt(10), QString::fromLatin1(c.bel));
        EXPECT_EQ(totalAt(13), QString::fromLatin1(c.gir));
        EXPECT_EQ(totalAt(18), QString::fromLatin1(c.kl));
        EXPECT_EQ(op.asked, 0);
        EXPECT_TRUE(op.logLines().isEmpty()) << op.logLines().join('|').toStdString();
    }
}

TEST_F(Composition, WorkedExamplePayload) {
    load({dish("100", factors(80)), pro("pro0001", "bld0001", 10, amounts(5, 2)),
          pro("pro0002", "bld0001", 10, amounts(5, 3))});
    SumRec(1);
    const QString payload = hsDishesPayload(recipeTotals(), dishData(at(1)));
    const QStringList parts = payload.split(QStringLiteral("<Str>"));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_TRUE(payload.startsWith(QStringLiteral("8<Sc>5<Sc>0<Sc>0<Sc>0<Sc>8<Sc>")));
    const QStringList values = parts[0].split(QStringLiteral("<Sc>"));
    ASSERT_EQ(values.size(), 92);  // 91 values, each followed by <Sc>
    for (int place = 6; place <= 91; ++place) EXPECT_EQ(values[place - 1], QStringLiteral("8"));
    const QStringList fields = parts[1].split(QStringLiteral("<Sc>"));
    ASSERT_EQ(fields.size(), 28);
    EXPECT_EQ(fields[1], QStringLiteral("100"));  // Out
    EXPECT_EQ(fields[2], QStringLiteral("0"));    // Form_Num
    EXPECT_EQ(fields[7], QStringLiteral("bld0001"));
    EXPECT_EQ(fields[10], QStringLiteral("100"));  // Netto, from the yield
    EXPECT_EQ(fields[15], QStringLiteral("False"));
    EXPECT_EQ(fields[17], QStringLiteral("1"));  // TN_Vid
    EXPECT_TRUE(parts[1].endsWith(QStringLiteral("1") + QStringLiteral("<Sc>").repeated(10)));
}

TEST_F(Composition, WritesBackYieldsAndNetto) {
    load({dish("100/20"), pfx("pfx0002", "bld0001", "0.5"), pfx("pfx0003", "bld0001", ""),
          pro("pro0004", "pfx0002", 1, amounts(1)), pro("pro0005", "pfx0003", 1, amounts(1))});
    SumRec(1);
    EXPECT_EQ(at(1).Netto, 120);
    EXPECT_EQ(at(2).Out, QStringLiteral("0,5"));
    EXPECT_EQ(at(2).Netto, 0.5);
    EXPECT_EQ(at(3).Out, QStringLiteral("0"));  // a direct component without yield
    load({dish("120")});
    SumRec(1);
    EXPECT_EQ(at(1).Netto, 120);
}

TEST_F(Composition, DocumentationKind2) {
    const struct {
        const char* name;
        std::vector<Pos> recipe;
        const char* bel;
    } cases[] = {
        // Step E gives 10 * 200 / 200; step F scales by Y / M = 200 / 100.
        {"products only",
         {dish("200", factors(), 2), pro("pro0001", "bld0001", 100, amounts(10))},
         "20"},
        {"M = 0 keeps the totals of step E",
         {dish("200", factors(), 2), pro("pro0001", "bld0001", 0, amounts(10))},
         "10"},
        // Semi-finished row, yield 0 (blank) and Netto 50: factor 1; M = 50 + 0.
        {"blank yield folds with factor 1",
         {dish("100", factors(), 2),
          {"pfx0002", "bld0001", "0", 50, factors(50), 0},
          pro("pro0003", "pfx0002", 50, amounts(10)),
          pro("pro0004", "bld0001", 50, amounts(0))},
         "10"},
        // Netto and yield 0: the fold fails everywhere but the row counts as folded.
        {"zero row folds nothing",
         {dish("100", factors(), 2), pfx("pfx0002", "bld0001", ""),
          pro("pro0003", "pfx0002", 50, amounts(10)), pro("pro0004", "bld0001", 50, amounts(3))},
         "6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.recipe);
        SumRec(1);
        EXPECT_EQ(totalAt(10), QString::fromLatin1(c.bel));
        EXPECT_EQ(op.asked, 0);
    }
}

TEST_F(Composition, UnfoldableRecipesReachThePassQuestion) {
    const struct {
        const char* name;
        std::vector<Pos> recipe;
    } cases[] = {
        {"two semi-finished positions with one code number",
         {dish("100"), pfx("pfx0002", "bld0001", "10"), pfx("pfx0002", "bld0001", "10"),
          pro("pro0003", "pfx0002", 10, amounts(1))}},
        {"a cycle",
         {dish("100"), pfx("pfx0002", "pfx0003", "10"), pfx("pfx0003", "pfx0002", "10")}},
        {"a second dish position that is its own parent",
         {dish("100"), {"bld0001", "bld0001", "100", 0, factors(), 1}}},
        {"a semi-finished row without short name",
         {dish("100"), {"pfx0002", "bld0001", "10", 0, factors(), 0, QString()}}},
        // The tables start with 2 + 50 rows. A parent beyond them is placed
        // as well (the tables grow to it), so it stays pending just as one
        // inside them does.
        {"a row without short name whose parent is the tables' last row",
         {dish("100"), {"pfx0002", "pfx0052", "10", 0, factors(), 0, QString()}}},
        {"a row without short name whose parent lies beyond the tables",
         {dish("100"), {"pfx0002", "pfx0053", "10", 0, factors(), 0, QString()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int yes : {0, 2}) {
            op.clear();
            op.asked = 0;
            op.yes = yes;
            load(c.recipe);
            SumRec(1);
            ASSERT_EQ(op.asked, yes + 1);
            const auto& box = op.shown().last();
            EXPECT_EQ(box.title, QStringLiteral("Расчет химсостава"));
            EXPECT_EQ(box.icon, BoxIcon::Question);
            EXPECT_EQ(box.buttons, BoxButtons::YesNo);
            EXPECT_EQ(box.text, passQuestionText(QStringLiteral("Полное bld0001")));
            for (int k = 1; k <= 100; ++k) EXPECT_TRUE(RecTotal()[k - 1].isEmpty()) << k;
        }
    }
    EXPECT_EQ(passQuestionText(QStringLiteral("Суп")),
              QStringLiteral("Осуществлено 100 проходов для расчета рецептуры.\rВозможно, "
                             "совершена ошибка при составлении рецептуры.\r\rНаименование "
                             "рецептуры: Суп\rПродолжить?"));
}

TEST_F(Composition, LargeParentNumberEnlargesTheTables) {
    load({dish("100"), pro("pro0001", "bld0001", 10, amounts(5)),
          pro("pro0002", "pfx0400", 10, amounts(5))});
    SumRec(1);
    EXPECT_EQ(RecHead().rows(), 400);
    EXPECT_EQ(RecSum().rows(), 400);
    EXPECT_EQ(totalAt(10), QStringLiteral("5"));
    EXPECT_TRUE(op.logLines().isEmpty());
}

// Rows are addressed by item number, but only the rows a recipe places take
// memory: a parent whose code is the bare number 32767 does not make 32,767
// rows, and the tables are given back once the request has its totals.
TEST_F(Composition, TablesHoldOnlyThePlacedRows) {
    load({dish("100"), pro("pro0001", "bld0001", 10, amounts(5)),
          pro("pro0002", "32767", 10, amounts(5))});
    SumRec(1);
    EXPECT_EQ(totalAt(10), QStringLiteral("5"));
    auto placed = [](const CellTable& t) {
        int n = 0;
        for (int r = t.nextPlacedRow(0); r != 0; r = t.nextPlacedRow(r)) ++n;
        return n;
    };
    EXPECT_EQ(RecHead().rows(), 32767);
    EXPECT_LE(placed(RecHead()), 3);
    EXPECT_LE(placed(RecSum()), 3);
    releaseWorkingTables();
    EXPECT_EQ(placed(RecHead()), 0);
    EXPECT_EQ(placed(RecSum()), 0);
    EXPECT_EQ(totalAt(10), QStringLiteral("5"));  // the totals stay
}

// The row store itself: rows placed in any order are visited in row order,
// also when placed during the visit; rows given back come back blank.
TEST(CellTableRows, PlacedVisitedReleasedAndCopied) {
    auto placedRows = [](const CellTable& t) {
        std::vector<int> rows;
        for (int r = t.nextPlacedRow(0); r != 0; r = t.nextPlacedRow(r)) rows.push_back(r);
        return rows;
    };
    CellTable t;
    t.reset(32767);
    for (int row : {32767, 2, 32766, 1, 400}) t.at(row, 100) = Cell::fromNumber(row);
    const CellTable& view = t;
    EXPECT_TRUE(view.at(3, 1).isEmpty());  // reading a row never placed does not place it
    EXPECT_EQ(placedRows(t), (std::vector<int>{1, 2, 400, 32766, 32767}));
    for (int row : placedRows(t)) EXPECT_EQ(view.at(row, 100), Cell::fromNumber(row)) << row;

    // A row placed during the visit is visited when it lies ahead, not behind.
    std::vector<int> visited;
    for (int r = t.nextPlacedRow(0); r != 0; r = t.nextPlacedRow(r)) {
        visited.push_back(r);
        if (r == 400) {
            t.at(1000, 1) = Cell::fromFlag(true);
            t.at(3, 1) = Cell::fromFlag(true);
        }
    }
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 400, 1000, 32766, 32767}));

    for (const auto& [row, column] : std::vector<std::pair<int, int>>{
             {0, 1}, {32768, 1}, {-1, 1}, {1, 0}, {1, 101}, {400, 0}}) {
        EXPECT_THROW(t.at(row, column), Failure) << row << "," << column;
        EXPECT_THROW(view.at(row, column), Failure) << row << "," << column;
    }

    CellTable copy = t;
    copy.at(2, 100) = Cell::fromText(QStringLiteral("copy"));
    EXPECT_EQ(view.at(2, 100), Cell::fromNumber(2));

    // Rows given back are blank when they are placed again.
    t.at(5, 50) = Cell::fromText(QStringLiteral("old"));
    t.release();
    EXPECT_TRUE(placedRows(t).empty());
    EXPECT_EQ(t.rows(), 32767);
    for (int row : {5, 7, 32767}) {
        t.at(row, 2) = Cell::fromNumber(1);
        for (int k = 1; k <= CellTable::kColumns; ++k)
            EXPECT_EQ(view.at(row, k).isEmpty(), k != 2) << row << "," << k;
    }
    EXPECT_EQ(placedRows(t), (std::vector<int>{5, 7, 32767}));
    t.reset(10);
    EXPECT_TRUE(placedRows(t).empty());
    EXPECT_THROW(t.at(11, 1), Failure);
    EXPECT_EQ(copy.at(2, 100).text(), QStringLiteral("copy"));
    EXPECT_EQ(placedRows(copy), (std::vector<int>{1, 2, 3, 400, 1000, 32766, 32767}));
}

// Failing steps before the first fold are logged; from the first fold on
// and in the totals they are not.
TEST_F(Composition, LogsFailuresUntilTheFirstFold) {
    const QString outOfRange =
        QStringLiteral("Ошибка выполнения функции: SumRec. Subscript out of range (9)");

    // A product without ID_Prod: Num_Item logs and gives row 0, every write fails.
    load({dish("100"), pro("pro0001", "", 10, amounts(5)),
          pro("pro0002", "bld0001", 1, amounts(1))});
    SumRec(1);
    EXPECT_EQ(op.logLines().count(QStringLiteral("Num_Item: передано пустое значение!")), 1);
    EXPECT_EQ(op.logLines().count(outOfRange), 25);
    EXPECT_EQ(totalAt(10), QStringLiteral("1"));

    // A code whose number cannot be read lands in the previous position's row.
    op.clear();
    load({dish("100"), pfx("pfx0002", "bld0001", "10", factors(50)),
          pro("pro0003", "pfx0002", 10, amounts(4)), pfx("pfxABC", "pfx0002", "5")});
    SumRec(1);
    // Twice in the scan (the test, then its guarded step) and once entering.
    int unreadable = 0;
    for (const QString& line : op.logLines())
        if (line.startsWith(QStringLiteral("Ошибка выполнения функции: SumRec. ")) &&
            line != outOfRange)
            ++unreadable;
    EXPECT_EQ(unreadable, 3) << op.logLines().join('|').toStdString();
    EXPECT_EQ(op.logLines().count(outOfRange), 0);
    // Row 2 holds pfxABC's header now (factors 100), parent row 2 of itself.
    EXPECT_EQ(op.asked, 1);

    // A parent row beyond the tables is placed like any other row written:
    // nothing fails, and the fold into it leaves the dish's own totals.
    op.clear();
    op.asked = 0;
    load({dish("100"), pfx("pfx0002", "pfx0999", "10"), pro("pro0003", "pfx0002", 10, amounts(4)),
          pro("pro0004", "bld0001", 10, amounts(2))});
    SumRec(1);
    EXPECT_TRUE(op.logLines().isEmpty()) << op.logLines().join('|').toStdString();
    EXPECT_EQ(totalAt(10), QStringLiteral("2"));
    EXPECT_EQ(op.asked, 0);
}

// The request's context is told of every failure the steps skip, with the
// stage, row and column, the logged ones and those skipped silently from the
// first fold on; what is logged stays the same.
TEST_F(Composition, TheContextSeesEverySkippedFailure) {
    struct Seen {
        std::string stage;
        int row, column, number;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    RequestContext context(RequestContext::Asker::Tool);
    context.observeFailures([&](const StepPlace& p, const Failure& f) {
        seen.push_back({p.stage ? p.stage : "", p.row, p.column, f.number()});
    });
    auto count = [&](const Seen& s) { return std::count(seen.begin(), seen.end(), s); };

    // A product without ID_Prod: every write to its row 0 fails and is logged.
    load({dish("100"), pro("pro0001", "", 10, amounts(5)),
          pro("pro0002", "bld0001", 1, amounts(1))});
    SumRec(1, context);
    const QString outOfRange =
        QStringLiteral("Ошибка выполнения функции: SumRec. Subscript out of range (9)");
    EXPECT_EQ(op.logLines().count(outOfRange), 25);
    EXPECT_EQ(count({"enter", 0, rec::ShortName, 9}), 1);
    EXPECT_EQ(count({"enter", 0, rec::Bel, 9}), 1);

    // A fold and the totals skip the text columns without a line.
    op.clear();
    seen.clear();
    load({dish("100", factors(50)), pfx("pfx0002", "bld0001", "40", factors(80)),
          pro("pro0003", "pfx0002", 40, amounts(10, 4, 100))});
    SumRec(1, context);
    EXPECT_TRUE(op.logLines().isEmpty()) << op.logLines().join('|').toStdString();
    EXPECT_EQ(count({"fold", 2, rec::Kod, 13}), 1);
    EXPECT_EQ(count({"totals", 1, rec::Kod, 13}), 1);
    EXPECT_EQ(totalAt(10), QStringLiteral("4"));
}

TEST_F(Composition, SumComponents) {
    load({dish("100"),
          pfx("pfx0002", "bld0001", "30/20"),
          pfx("pfx0003", "bld0001", ""),
          pro("pro0004", "bld0001", 7, amounts(0)),
          {"bld0005", "bld0001", "5", 0, {}, 0},
          pro("pro0006", "pfx0002", 100, amounts(0))});
    EXPECT_EQ(Sum_Components(QStringLiteral("bld0001"), 1), 62);
    EXPECT_EQ(at(3).Out, QStringLiteral("0"));
    load({dish("100"), pfx("pfx0002", "bld0001", "x")});
    EXPECT_THROW(Sum_Components(QStringLiteral("bld0001"), 1), Failure);
}

// Several dish positions all write row 1; the documentation kind and the
// dish position of steps A and F are those of the last one.
TEST_F(Composition, LastDishPositionDecides) {
    // The last dish position is of kind 2: step E gives 10 * 200 / 200 (its
    // Netto defaults to its yield), step F * Y / M = 200 / 100. Had the first
    // (kind 1) decided, the total would be 100 * 10 / 100 = 10.
    load({dish("100"),
          pro("pro0002", "bld0001", 100, amounts(10)),
          {"bld0001", "0", "200", 0, factors(), 2}});
    SumRec(1);
    EXPECT_EQ(totalAt(10), QStringLiteral("20"));
    EXPECT_EQ(RecHead().at(1, 7).toText(), QStringLiteral("200"));
    EXPECT_EQ(op.asked, 0);
}
