// Base_Bl_Read3 against dish tables written by the Jet writer.
#include "dishbase.h"

#include "recipes/recipe_reader.h"
#include "recipes/recipetable.h"

#include "base/failure.h"
#include "base/requestcontext.h"

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;

namespace {

// Ten composition places in the order of the clsProds fields from SV to Kl. Only the second, Bel,
// differs, so a list read one place off shows up as a Bel of 100.
const QStringList kFactors = {"100", "80", "100", "100", "100", "100", "100", "100", "100", "100"};

// Place n holds the number n, so the value found in a field tells which place it was read from.
QStringList places(int n) {
    QStringList l;
    for (int i = 0; i < n; ++i) l << QString::number(i + 1);
    return l;
}

// What Base_Bl_Read3 hands back through its arguments. slot and yield are also inputs: -1 asks for
// a free slot, and an empty yield asks for the stored one.
struct Read {
    std::int16_t slot = 1;
    QString baseName;
    QString yield;
};

// Passes a null date and an empty extra key, so rows are selected by recipe code alone. It does
// not reset Recipes(); a test that needs an empty table does that first.
Read read(const QString& recipe, const QString& yield = QString(), std::int16_t slot = 1,
          const QString& table = QStringLiteral("T")) {
    Read r;
    r.slot = slot;
    r.yield = yield;
    Base_Bl_Read3(recipe, table, r.slot, r.baseName, QDate(), QString(), r.yield);
    return r;
}

// Positions count from 1. The reference points into the shared Recipes() table, so it shows the
// outcome of the latest read into that slot.
clsProds& at(int i, int slot = 1) {
    return *Recipes()(slot).Item(i)->clsProds();
}

}  // namespace

TEST(Reader, ReadsEveryRowInOrderWithItsFields) {
    DishBase base;
    Line dish = dishLine("R1", "150/50", kFactors, 3, "Суп харчо");
    // Gives each optional column a value of its own, so that the checks below can tell which
    // column ended up in which field.
    dish.set(5, "7").set(6, "o6").set(7, "o7").set(8, "o8").set(19, "ГОСТ").set(24, "P-1");
    dish.set(22, "1").raw(25, true).raw(16, "0");
    Line semi = itemLine("R1", "pfx0002", "bld0001", "40", kFactors, "Бульон", "40");
    semi.set(16, "N-16").set(8, "only8").set(14, "7");
    // Mixes decimal point and decimal comma in the quantities and the composition, and puts an
    // empty place and a non-number in the middle: the places after them must still land in their
    // own fields.
    Line product = itemLine("R1", "pro0003", "pfx0002", "12.5", {"1", "3,5", "", "x", "2.25"},
                            "Говядина", "12,5");
    // Replaces the 12.5 that itemLine also wrote to l17, so Brutto (15) and Netto (12.5) can be
    // told apart.
    product.set(17, "15");
    Line other = itemLine("R2", "pro0009", "bld0001", "1", kFactors);
    // The R2 row sits between rows of R1, so the count of 3 and the product at position 3 show
    // that it is skipped without leaving a gap.
    base.addTable("T", {dish, semi, other, product});
    ASSERT_TRUE(base.open());

    Recipes().reset();
    const Read r = read("R1");
    // No yield was requested, so the dish row's own one comes back.
    EXPECT_EQ(r.yield, QStringLiteral("150/50"));
    EXPECT_EQ(r.baseName, QStringLiteral("bl_base.mdb"));
    ASSERT_EQ(Recipes()(1).Count(), 3);
    EXPECT_EQ(base.op().logLines().first(),
              QStringLiteral("Подан запрос на чтение норматива из базы...R1"));
    // The reader has to close each busy state it opens; a depth above 0 would mean one was left
    // open.
    EXPECT_EQ(base.op().busyDepth(), 0);

    const clsProds& d = at(1);
    EXPECT_TRUE(d.Kod.isText());
    EXPECT_EQ(d.kodText(), QStringLiteral("bld0001"));
    EXPECT_EQ(d.FullName, QStringLiteral("Суп харчо"));
    EXPECT_EQ(d.ShortName, QStringLiteral("Суп харчо"));
    EXPECT_EQ(d.Out, QStringLiteral("150/50"));
    EXPECT_EQ(d.TN_Vid, 3);
    EXPECT_EQ(d.ID_MB, 7);
    // Eight places joined by seven separators, l7 before l6 and then l8; the last five stay empty.
    EXPECT_EQ(d.Oform, QStringLiteral("o7<Str>o6<Str>o8<Str><Str><Str><Str><Str>"));
    EXPECT_EQ(d.NameND, QStringLiteral("ТТК-1"));
    EXPECT_EQ(d.Num_In_Base, QStringLiteral("ТТК-1"));  // "l16" stored as "0"
    EXPECT_EQ(d.ND, QStringLiteral("ГОСТ"));
    EXPECT_EQ(d.ID_Price, QStringLiteral("P-1"));
    EXPECT_EQ(d.ID_Prod, QStringLiteral("0"));
    EXPECT_TRUE(d.HS_Full);
    EXPECT_TRUE(d.Expand);
    EXPECT_EQ(d.Netto, 0);
    EXPECT_EQ(d.Bel, 80);
    // The list ends after ten places, so the fields beyond Kl stay 0.
    EXPECT_EQ(d.AO, 0);

    const clsProds& s = at(2);
    EXPECT_EQ(s.kodText(), QStringLiteral("pfx0002"));
    EXPECT_EQ(s.ID_Prod, QStringLiteral("bld0001"));
    EXPECT_EQ(s.ID, QStringLiteral("7"));
    EXPECT_EQ(s.Out, QStringLiteral("40"));
    EXPECT_EQ(s.Oform, QString());  // "l8" alone does not count
    EXPECT_EQ(s.Num_In_Base, QStringLiteral("N-16"));
    EXPECT_EQ(s.ID_MB, 0);
    EXPECT_EQ(s.Netto, 40);

    const clsProds& p = at(3);
    EXPECT_EQ(p.FullName, QStringLiteral("Говядина"));
    EXPECT_EQ(p.Out, QStringLiteral("12,5"));  // the stored text: A = B
    EXPECT_EQ(p.Netto, 12.5);
    EXPECT_EQ(p.Brutto, 15);
    EXPECT_EQ(p.SV, 1);
    EXPECT_EQ(p.Bel, 3.5);
    EXPECT_EQ(p.BelG, 0);  // empty place
    EXPECT_EQ(p.BelR, 0);  // not a number
    EXPECT_EQ(p.Gir, 2.25);
    EXPECT_EQ(p.Num_In_Base, QString());
    EXPECT_EQ(p.OkRead, false);
}

TEST(Reader, ScalesToARequestedYield) {
    DishBase base;
    // The requested 400 against the stored 200 gives the ratio 2. The order of these rows matters:
    // Out depends on the kind of the row before, so moving a row changes the expected values.
    base.addTable("T", {dishLine("R", "200", kFactors),
                        itemLine("R", "pro0002", "bld0001", "40", {"0", "3.5"}, "П1", "40"),
                        itemLine("R", "pro0003", "bld0001", "10", {"0", "1"}, "П2", "30/20"),
                        itemLine("R", "pfx0004", "bld0001", "40", {"0", "3.5"}, "Пф", "40"),
                        itemLine("R", "pro0005", "pfx0004", "10", {"0", "1"}, "П3", "10")});
    ASSERT_TRUE(base.open());
    Recipes().reset();
    const Read r = read("R", "400");
    EXPECT_EQ(r.yield, QStringLiteral("400"));
    ASSERT_EQ(Recipes()(1).Count(), 5);
    EXPECT_EQ(at(1).Out, QStringLiteral("400"));
    // A product: quantities and composition doubled.
    EXPECT_EQ(at(2).Netto, 80);
    // itemLine stored 40 in l17 as well, and it is doubled in the same way.
    EXPECT_EQ(at(2).Brutto, 80);
    EXPECT_EQ(at(2).Bel, 7);
    EXPECT_EQ(at(3).Netto, 20);
    // Out takes the ratio of the row before: after the dish row 1, after a product 2.
    EXPECT_EQ(at(2).Out, QStringLiteral("40"));
    // The parts of "30/20" are summed before scaling: (30 + 20) * 2 = 100.
    EXPECT_EQ(at(3).Out, QStringLiteral("100"));
    // A semi-finished row keeps its stored values.
    EXPECT_EQ(at(4).Netto, 40);
    EXPECT_EQ(at(4).Bel, 3.5);
    EXPECT_EQ(at(4).Out, QStringLiteral("80"));  // after a product: ratio 2
    EXPECT_EQ(at(5).Out, QStringLiteral("10"));  // after the semi-finished row: ratio 1
    // Netto uses the product's own ratio, 10 * 2, even though its parent and its Out were left
    // unscaled.
    EXPECT_EQ(at(5).Netto, 20);
}

// Lists of different lengths must all be accepted. Since place n holds n, Kl comes from place 10,
// AO from 11, CUg from 14, UG_SV from 15 and Gir_SV from 16; a field whose place is absent reads
// as 0.
TEST(Reader, CompositionListLengths) {
    DishBase base;
    base.addTable("T", {dishLine("R10", "100", places(10)), dishLine("R14", "100", places(14)),
                        dishLine("R16", "100", places(16)), dishLine("R5", "100", places(5))});
    ASSERT_TRUE(base.open());
    const struct {
        const char* recipe;
        double kl, ao, cug, ugsv, girsv;
    } cases[] = {
        {"R10", 10, 0, 0, 0, 0},
        {"R14", 10, 11, 14, 0, 0},
        {"R16", 10, 11, 14, 15, 16},
        {"R5", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipe);
        Recipes().reset();
        read(c.recipe);
        ASSERT_EQ(Recipes()(1).Count(), 1);
        const clsProds& p = at(1);
        EXPECT_EQ(p.SV, 1);
        EXPECT_EQ(p.Kl, c.kl);
        EXPECT_EQ(p.AO, c.ao);
        EXPECT_EQ(p.CUg, c.cug);
        EXPECT_EQ(p.UG_SV, c.ugsv);
        EXPECT_EQ(p.Gir_SV, c.girsv);
    }
}

// An empty yield falls back to 100 and an empty composition list is reported, but neither stops
// the read: the product still gets its Netto of 10 at ratio 1.
TEST(Reader, LogsMissingYieldAndComposition) {
    DishBase base;
    base.addTable("T", {dishLine("R", "", kFactors, 1, "Каша"),
                        itemLine("R", "pro0002", "bld0001", "10", {}, "Крупа")});
    ASSERT_TRUE(base.open());
    Recipes().reset();
    const Read r = read("R");
    EXPECT_EQ(r.yield, QStringLiteral("100"));
    EXPECT_EQ(at(1).Out, QStringLiteral("100"));
    EXPECT_EQ(at(2).Netto, 10);
    // The whole log is compared, so an extra line fails too. The product has no yield either, yet
    // only the dish's missing one is reported.
    const QStringList expected = {
        QStringLiteral("Подан запрос на чтение норматива из базы...R"),
        QStringLiteral("Для рецептуры 'Каша' в базе не установлен выход! \rДля продолжения "
                       "работы выход установлен 100 г. Работа с базой блюд - Base_Bl_Read3"),
        QStringLiteral("Для позиции в рецептуре: Крупа отсутствует хим. состав! - Загрузка "
                       "рецептуры из базы блюд - Работа_с_базой_блюд - Base_Bl_Read3"),
    };
    EXPECT_EQ(base.op().logLines(), expected);
}

// With no dish row there is no yield to scale by, so the first product computes 0 / 0. Such a
// failure leaves the field at 0 and the read goes on to the next row.
TEST(Reader, RecipeWithoutDishRowReadsWithRatioZero) {
    DishBase base;
    base.addTable("T", {itemLine("R", "pro0002", "bld0001", "10", {"1", "2"}, "A", "10"),
                        itemLine("R", "pro0003", "bld0001", "10", {"1", "2"}, "B")});
    ASSERT_TRUE(base.open());
    Recipes().reset();
    // The request's context sees the reader's skipped failures by row and field.
    QStringList seen;
    // read() takes no context, hence the direct call below. The observer captures seen by
    // reference, so seen is declared first and outlives the context.
    RequestContext context(RequestContext::Asker::Tool);
    context.observeFailures([&](const StepPlace& p, const Failure&) {
        seen << QStringLiteral("%1 %2 %3").arg(p.stage).arg(p.row).arg(p.field);
    });
    std::int16_t slot = 1;
    QString baseName;
    QString yield;
    Base_Bl_Read3(QStringLiteral("R"), QStringLiteral("T"), slot, baseName, QDate(), QString(),
                  yield, context);
    ASSERT_EQ(Recipes()(1).Count(), 2);
    EXPECT_EQ(at(1).Out, QStringLiteral("10"));
    EXPECT_EQ(at(1).Netto, 0);  // 10 * 0 / 0 fails
    EXPECT_TRUE(seen.contains(QStringLiteral("read 1 l18"))) << seen.join('|').toStdString();
    // The failure reached the observer but must not appear in the operator's log.
    EXPECT_TRUE(base.op().logLines().filter(QStringLiteral("Ошибка")).isEmpty());
    // The composition is scaled by the same failing ratio, so the stored 2 is not taken over.
    EXPECT_EQ(at(1).Bel, 0);
    EXPECT_EQ(at(2).Out, QStringLiteral("1"));  // "0" becomes 1, with ratio 1
    EXPECT_EQ(at(2).Netto, 10);
    EXPECT_EQ(at(2).Bel, 2);
}

TEST(Reader, SlotChoiceAndUnknownRecipe) {
    DishBase base;
    base.addTable("T", {dishLine("R", "100", kFactors)});
    ASSERT_TRUE(base.open());

    Recipes().reset();
    // After the reset the single slot is empty, so -1 picks it instead of adding another.
    EXPECT_EQ(read("R", {}, -1).slot, 1);
    EXPECT_EQ(Recipes().count(), 1);
    EXPECT_EQ(read("R", {}, -1).slot, 2);  // slot 1 holds positions: a new last slot
    EXPECT_EQ(Recipes().count(), 2);
    EXPECT_EQ(Recipes()(2).Count(), 1);

    // A full table has no slot to add: nothing is read, nothing escapes.
    while (Recipes().count() < 32767) Recipes().addSlot();
    // 32767 is the largest value a 16-bit slot number can hold. The slot coming back as -1 is how
    // the caller learns that nothing was read.
    std::int16_t full = -1;
    QString baseName;
    QString yield;
    EXPECT_NO_THROW(Base_Bl_Read3(QStringLiteral("R"), QStringLiteral("T"), full, baseName, QDate(),
                                  QString(), yield));
    EXPECT_EQ(full, -1);
    EXPECT_EQ(Recipes().count(), 32767);
    EXPECT_EQ(Recipes()(32767).Count(), 0);
    // Drops the 32767 slots again, so the checks below start from a small table.
    Recipes().reset();
    read("R", {}, 1);

    // Reading again into a slot replaces what it held.
    read("R", {}, 1);
    // Appending instead of replacing would give 2 here.
    EXPECT_EQ(Recipes()(1).Count(), 1);

    // No matching row: the slot keeps what it held, nothing but the request is logged.
    base.op().clear();
    read("Нет", {}, 1);
    EXPECT_EQ(Recipes()(1).Count(), 1);
    EXPECT_EQ(base.op().logLines(),
              QStringList{QStringLiteral("Подан запрос на чтение норматива из базы...Нет")});
    // The path that finds no row has to end the busy state as well.
    EXPECT_EQ(base.op().busyDepth(), 0);
}

// With a date the recipe is selected by its code, the scrambled short date in
// "l26" and the extra key in "l27".
TEST(Reader, DateAndExtraKeySelectAVersion) {
    // Each of the other two versions differs from the wanted one in a single column, the date or
    // the key, so ignoring either condition lets a second row in. The wanted row is written last,
    // so taking the first match fails as well.
    DishBase base;
    Line march = dishLine("R", "100", kFactors, 1, "Март");
    march.set(26, "05.03.2024").set(27, "K");
    Line otherKey = dishLine("R", "100", kFactors, 1, "Ключ");
    otherKey.set(26, "05.03.2024").set(27, "L");
    Line april = dishLine("R", "100", kFactors, 1, "Апрель");
    april.set(26, "05.04.2024").set(27, "K");
    base.addTable("T", {april, otherKey, march});
    ASSERT_TRUE(base.open());

    Recipes().reset();
    std::int16_t slot = 1;
    QString baseName;
    QString yield;
    // 5 March 2024 has to become the text "05.03.2024", day first with leading zeros, before it
    // can match the scrambled l26.
    Base_Bl_Read3(QStringLiteral("R"), QStringLiteral("T"), slot, baseName, QDate(2024, 3, 5),
                  QStringLiteral("K"), yield);
    ASSERT_EQ(Recipes()(1).Count(), 1);
    EXPECT_EQ(at(1).FullName, QStringLiteral("Март"));

    // Without a date every version of the code is read.
    Recipes().reset();
    // The three versions land in one slot as three positions, although their l26 and l27 are
    // filled.
    read("R");
    EXPECT_EQ(Recipes()(1).Count(), 3);
}
