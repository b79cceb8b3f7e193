// The recipe model, Sum_Parts and the cell arithmetic, without a database.
#include "recipes/cell.h"
#include "recipes/clsprods.h"
#include "recipes/colbludo.h"
#include "recipes/recipetable.h"
#include "recipes/yields.h"

#include "base/failure.h"
#include "base/steprunner.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace korvel;

namespace {

// Runs f and turns a thrown Failure into its error code. A normal return gives nullopt, so
// comparing the result with an Error also fails when nothing was thrown. Exceptions of other types
// pass through to the test framework.
std::optional<Error> failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.error();
    }
    return std::nullopt;
}

}  // namespace

TEST(ClsProds, HasTheInterfaceOrderWith104Properties) {
    const auto& fields = prodFields();
    // This has to stop the test, because the checks below index the list up to number 104, which
    // is element 103, and would run past the end of a shorter one.
    ASSERT_EQ(fields.size(), 104u);
    // Spot checks along the interface order (1-based numbers of the list).
    const std::pair<int, const char*> expected[] = {
        {1, "Form_Num"},      {2, "Expand"}, {10, "TN_Vid"},  {12, "Out"},
        {15, "РПВ"},          {19, "валин"}, {37, "цистин"},  {38, "масляная"},
        {58, "арахидоновая"}, {59, "C"},     {75, "Org"},     {76, "AO"},
        {86, "Kl"},           {94, "Bel"},   {95, "SV"},      {97, "Netto"},
        {98, "Brutto"},       {101, "Kod"},  {102, "OkRead"}, {104, "ShortName"}};
    for (const auto& [number, name] : expected)
        EXPECT_EQ(fields[number - 1].name, QString::fromUtf8(name)) << number;
    // The block the reader fills: places 0..15.
    const char* block[] = {"SV", "Bel", "BelG", "BelR", "Gir",  "GirG", "GirR",  "MD",
                           "Kr", "Kl",  "AO",   "AM",   "CGir", "CUg",  "UG_SV", "Gir_SV"};
    // The inner loop goes through the whole list instead of stopping at the first match, so a
    // place claimed by two fields is caught as well as one claimed by none.
    for (int place = 0; place < 16; ++place) {
        int found = 0;
        for (const auto& f : fields)
            if (f.place == place) {
                ++found;
                EXPECT_EQ(f.name, QString::fromLatin1(block[place]));
            }
        EXPECT_EQ(found, 1) << place;
    }
}

TEST(ClsProds, NewRecordIsEmptyAndKodHoldsNothing) {
    clsProds p;
    EXPECT_EQ(p.Form_Num(), 0);
    const auto& fields = prodFields();
    // get(i) and prodFields() share one index, which lets the declared type of a field decide the
    // default its value must have.
    for (int i = 0; i < int(fields.size()); ++i) {
        const Cell v = p.get(i);
        SCOPED_TRACE(fields[i].name.toStdString());
        switch (fields[i].type) {
            case ProdFieldType::Text:
                EXPECT_EQ(v, Cell::fromText(QString()));
                break;
            case ProdFieldType::Flag:
                EXPECT_EQ(v, Cell::fromFlag(false));
                break;
            case ProdFieldType::Kod:
                EXPECT_TRUE(v.isEmpty());
                break;
            default:
                EXPECT_EQ(v, Cell::fromNumber(0));
                break;
        }
    }
    // The empty state is a kind of its own: it equals neither the number 0 nor the empty text,
    // although isBlank() counts all three as blank.
    EXPECT_TRUE(p.Kod.isEmpty());
    EXPECT_FALSE(p.Kod == Cell::fromNumber(0));
    EXPECT_FALSE(p.Kod == Cell::fromText(QString()));
}

TEST(ClsProds, KodKeepsItsKind) {
    clsProds p;
    p.Kod = Cell::fromText(QStringLiteral("bld0001"));
    EXPECT_TRUE(p.Kod.isText());
    EXPECT_EQ(p.kodText(), QStringLiteral("bld0001"));
    // The second assignment changes the kind from text to number. kodText() still gives a text,
    // "12", so callers can read it without asking for the kind first.
    p.Kod = Cell::fromNumber(12);
    EXPECT_TRUE(p.Kod.isNumber());
    EXPECT_EQ(p.Kod.number(), 12);
    EXPECT_EQ(p.kodText(), QStringLiteral("12"));
}

TEST(ClsBludo, ReadingTheRecordTwiceGivesTheSameRecord) {
    clsBludo b;
    b.clsProds()->FullName = QStringLiteral("Борщ");
    EXPECT_EQ(b.clsProds()->FullName, QStringLiteral("Борщ"));
    // Comparing the pointers shows that both calls return one object. If the getter built a new
    // record each time, the name written above would be lost.
    EXPECT_EQ(b.clsProds().get(), b.clsProds().get());
    auto shared = std::make_shared<clsProds>();
    b.setClsProds(shared);
    // The write goes through the outside pointer after the record was handed over, so it is seen
    // through b only if the record is shared and not copied.
    shared->Netto = 5;
    EXPECT_EQ(b.clsProds()->Netto, 5);
}

TEST(ColBludo, AddItemRemoveAndKeys) {
    colBludo c;
    auto first = c.Add();
    auto second = c.Add(QString());
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(c.Item(2), second);
    // Removal by position closes the gap: the item that was number 2 answers to number 1
    // afterwards.
    c.Remove(1);
    EXPECT_EQ(c.Count(), 1);
    EXPECT_EQ(c.Item(1), second);

    auto keyed = c.Add(QStringLiteral("k"));
    EXPECT_EQ(c.Item(QStringLiteral("k")), keyed);
    // A repeated key must fail before anything is stored, so the count checked next is still 2.
    EXPECT_EQ(failureOf([&] { c.Add(QStringLiteral("k")); }), Error::DuplicateKey);
    EXPECT_EQ(c.Count(), 2);
    // Positions count from 1, so with two items 0 and 3 are the nearest numbers outside the range.
    // An unknown key reports a different error than a bad position.
    EXPECT_EQ(failureOf([&] { c.Item(0); }), Error::SubscriptOutOfRange);
    EXPECT_EQ(failureOf([&] { c.Item(3); }), Error::SubscriptOutOfRange);
    EXPECT_EQ(failureOf([&] { c.Item(QStringLiteral("none")); }), Error::InvalidArgument);
    c.Remove(QStringLiteral("k"));
    EXPECT_EQ(c.Count(), 1);
    // n is raised before it is used because Item counts from 1; the loop checks that iteration
    // follows the same order.
    int n = 0;
    for (const auto& b : c) EXPECT_EQ(b, c.Item(++n));
    (void)first;
}

TEST(Recipes, ResetLeavesOneEmptySlot) {
    // The recipe table outlives a single test, so it is reset before use; otherwise slots left by
    // an earlier test would change the numbers expected here.
    Recipes().reset();
    Recipes()(1).Add();
    EXPECT_EQ(Recipes().addSlot(), 2);
    Recipes()(2).Add();
    Recipes().reset();
    EXPECT_EQ(Recipes().count(), 1);
    EXPECT_EQ(Recipes()(1).Count(), 0);
    EXPECT_EQ(failureOf([] { Recipes()(2); }), Error::SubscriptOutOfRange);
}

// Cuts side by side; a "/" that completes a "<DR>" begun in the text cuts
// there, leaving "<DR" in the part before it.
TEST(SumParts, Cases) {
    // An empty part counts as 0, so "7\/3\" is 7 + 0 + 3 + 0 = 10. Point and comma both work as
    // the decimal sign: "1.5\0,5" is 2. One unreadable part fails the whole sum, so "100/abc" does
    // not give 100.
    const struct {
        const char* text;
        std::optional<double> sum;  // nullopt: a failure for the caller
    } cases[] = {
        {"", 0},         {"150/50", 200},  {"150\\50", 200}, {"100/50/25", 175}, {"1.5\\0,5", 2},
        {"100/", 100},   {"/100", 100},    {"120", 120},     {"100/abc", {}},    {"<DR>", 0},
        {"10<DR>5", 15}, {" 12 / 3 ", 15}, {"1.2.3", {}},    {"-5/10", 5},       {"//", 0},
        {"7\\/3\\", 10}, {"<DR/5", {}},    {"4<DR>/1", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        if (c.sum) {
            EXPECT_DOUBLE_EQ(Sum_Parts(text), *c.sum);
        } else {
            EXPECT_EQ(failureOf([&] { Sum_Parts(text); }), Error::TypeMismatch);
        }
    }
}

TEST(Cell, BlankRuleAndArithmetic) {
    // Blank and numeric are separate questions. The empty text is blank but is no number, the text
    // "0" is a number but not blank, and an empty cell is blank and reads as 0. A true flag counts
    // as -1.
    const struct {
        Cell cell;
        bool blank;
        std::optional<double> number;  // nullopt: a failure (TypeMismatch)
    } cases[] = {
        {Cell(), true, 0},
        {Cell::fromNumber(0), true, 0},
        {Cell::fromNumber(-0.0), true, 0},
        {Cell::fromNumber(2.5), false, 2.5},
        {Cell::fromText(QString()), true, {}},
        {Cell::fromText(QStringLiteral("0")), false, 0},
        {Cell::fromText(QStringLiteral("2,5")), false, 2.5},
        {Cell::fromText(QStringLiteral("pfx0002")), false, {}},
        {Cell::fromFlag(true), false, -1},
        {Cell::fromFlag(false), false, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(c.cell.isBlank(), c.blank);
        // readsAsNumber() has to be true exactly where toNumber() does not throw, so a caller can
        // test first and convert afterwards.
        EXPECT_EQ(c.cell.readsAsNumber(), c.number.has_value());
        if (c.number)
            EXPECT_EQ(c.cell.toNumber(), *c.number);
        else
            EXPECT_EQ(failureOf([&] { c.cell.toNumber(); }), Error::TypeMismatch);
    }
    // A zero divisor gives two different errors: 1 / 0 is a division by zero, 0 / 0 an overflow.
    // The product 1e600 is beyond the range of a double and must fail instead of becoming
    // infinity.
    EXPECT_EQ(failureOf([] { checkedDiv(1, 0); }), Error::DivisionByZero);
    EXPECT_EQ(failureOf([] { checkedDiv(0, 0); }), Error::Overflow);
    EXPECT_EQ(failureOf([] { checkedMul(1e300, 1e300); }), Error::Overflow);
    // In binary the sum is slightly above 0.3; the text form rounds that away and writes a decimal
    // comma.
    EXPECT_EQ(Cell::fromNumber(0.1 + 0.2).toText(), QStringLiteral("0,3"));
    EXPECT_EQ(Cell().toText(), QString());
    EXPECT_EQ(Cell::fromFlag(false).toText(), QStringLiteral("False"));
}

TEST(StepRunner, SkipsAFailingStepAndTreatsAFailingTestAsMet) {
    QList<Error> reported;
    StepRunner step([&](const Failure& f) { reported << f.error(); });
    int value = 1;
    // The assignment before the throw is not undone, so value is 2 here and the next step makes it
    // 12.
    EXPECT_FALSE(step([&] {
        value = 2;
        throw Failure::typeMismatch();
    }));
    EXPECT_TRUE(step([&] { value += 10; }));
    EXPECT_EQ(value, 12);  // the failing step's effects so far stay; the next one ran
    // A test that throws counts as true, so the code guarded by it would run.
    EXPECT_TRUE(step.test([]() -> bool { throw Failure::subscriptOutOfRange(); }));
    EXPECT_FALSE(step.test([] { return false; }));
    // Silence stops the reports but not the counting: three failures are counted while only the
    // first two reach the callback.
    step.silence();
    step([] { throw Failure::divisionByZero(); });
    EXPECT_EQ(reported, (QList<Error>{Error::TypeMismatch, Error::SubscriptOutOfRange}));
    EXPECT_EQ(step.failures(), 3);
}
