// GetHSDishes with a recording reply sink against bases written by the Jet writer.
#include "dishbase.h"

#include "recipes/recipe_request.h"
#include "recipes/strseparator.h"

#include "net/dispatcher.h"

#include "base/failure.h"
#include "base/plainoperator.h"
#include "base/replysink.h"
#include "support/operatorscope.h"

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;

namespace {

// Keeps what GetHSDishes sends through the sink, apart from the payload it returns. Rejections
// arrive here with an empty return value; a served recipe comes back as the return value and
// leaves this list empty.
class RecordingSink : public ReplySink {
public:
    void SendCommand(const QString& text) override { frames << text; }
    QStringList frames;
};

// The recipe request as the wire writes its answer: the rejections' frames
// go to sink, and the payload of the closing "$HSDishes=" frame is returned.
QString requestOnTheWire(const QString& text, RecordingSink& sink) {
    sendRecipeReply(GetHSDishes(text, RequestContext::current()), sink);
    const QString last = sink.frames.takeLast();
    EXPECT_TRUE(last.startsWith(QStringLiteral("$HSDishes="))) << last.toStdString();
    return last.mid(10);
}

const QString kSc = QStringLiteral("<Sc>");
const QChar kCr(13);

// comp for a header row: factors; for a product: amounts.
QStringList comp(double sv, double bel, double gir, double md, double kr, double kl) {
    QStringList l;
    for (double v : {sv, bel, 100.0, 100.0, gir, 100.0, 100.0, md, kr, kl}) l << QString::number(v);
    return l;
}
// Same ten places as comp(), but a product holds amounts and not factors, so the places without a
// parameter are 0 and add nothing to a total.
QStringList amounts(double bel, double gir, double md, double kr, double kl) {
    QStringList l;
    for (double v : {0.0, bel, 0.0, 0.0, gir, 0.0, 0.0, md, kr, kl}) l << QString::number(v);
    return l;
}
const QStringList kFull = comp(100, 100, 100, 100, 100, 100);

// The first "<Str>" divides the payload: the totals stand before it and the dish fields after it,
// both separated by "<Sc>".
QStringList totals(const QString& payload) {
    return payload.section(QStringLiteral("<Str>"), 0, 0).split(kSc);
}
// Takes everything behind the first "<Str>", so a further one inside a dish field would not cut
// the list short.
QStringList dishFields(const QString& payload) {
    return payload.section(QStringLiteral("<Str>"), 1).split(kSc);
}

class Request : public ::testing::Test {
protected:
    void SetUp() override {
        base.addGroup("Супы", "Soups");
        // Two groups that cannot be served: one names a table that is never written, the other
        // names none.
        base.addGroup("Пропала", "Missing");
        base.addGroup("Пусто", "");
        // Only the Bel factor is below 100, so the reduction shows in one total alone: Bel (5 + 5)
        // * 80 / 100 = 8, while Gir stays 2 + 3 = 5.
        Line dish1 = dishLine("Пример", "100", comp(100, 80, 100, 100, 100, 100), 1, "Пример");
        Line row1 = itemLine("Пример", "pro0002", "bld0001", "10", amounts(5, 2, 0, 0, 0));
        Line row2 = itemLine("Пример", "pro0003", "bld0001", "10", amounts(5, 3, 0, 0, 0));
        QList<Line> soups = {dish1, row1, row2};

        // The dish row last; a chain pfx0002 <- pfx0005 <- pfx0003 (parent's row once
        // lower, once higher than its child's).
        soups += {itemLine("Цепь", "pro0004", "pfx0003", "10", amounts(80, 8, 4, 2, 20)),
                  itemLine("Цепь", "pfx0003", "pfx0005", "10", comp(100, 50, 100, 100, 100, 100),
                           "П3", "10"),
                  itemLine("Цепь", "pfx0005", "pfx0002", "20", comp(100, 50, 100, 100, 100, 100),
                           "П5", "20"),
                  itemLine("Цепь", "pfx0002", "bld0001", "30", comp(100, 50, 100, 100, 100, 100),
                           "П2", "30"),
                  itemLine("Цепь", "pro0006", "bld0001", "10", amounts(1, 1, 1, 1, 1)),
                  dishLine("Цепь", "100", kFull, 1, "Цепь")};

        // Kind 2: totals per component mass M, scaled to the yield Y.
        soups += {dishLine("Вид2", "200", kFull, 2, "Вид2"),
                  itemLine("Вид2", "pro0002", "bld0001", "100", amounts(10, 4, 2, 1, 50))};
        // The only component has no mass, so M is 0 and scaling by Y / M is impossible; the recipe
        // must still be answered, with the unscaled totals.
        Line zero = itemLine("Вид2M0", "pro0002", "bld0001", "", amounts(10, 4, 2, 1, 50));
        zero.raw(18, "0");
        soups += {dishLine("Вид2M0", "200", kFull, 2, "Вид2M0"), zero};

        soups += {dishLine("Вид4", "100", kFull, 4, "Вид4"),
                  itemLine("Вид4", "pro0002", "bld0001", "10", amounts(1, 1, 1, 1, 1))};
        soups += {dishLine("Вид5", "100", kFull, 5, "Вид5"),
                  itemLine("Вид5", "pro0002", "bld0001", "10", amounts(1, 1, 1, 1, 1))};
        // Products without a dish row: the recipe has positions, so it passes the check for
        // products and is refused for its structure instead.
        soups += {itemLine("БезБлюда", "pro0002", "bld0001", "10", amounts(1, 1, 1, 1, 1))};
        // The two semi-finished rows name each other as parent, so following the parents never
        // arrives at bld0001.
        soups += {dishLine("Цикл", "100", kFull, 1, "Цикл"),
                  itemLine("Цикл", "pfx0002", "pfx0003", "10", kFull, "A", "10"),
                  itemLine("Цикл", "pfx0003", "pfx0002", "10", kFull, "B", "10")};
        base.addTable("Soups", soups);
        ASSERT_TRUE(base.open());
    }

    QString request(const QString& text) {
        sink.frames.clear();
        return requestOnTheWire(text, sink);
    }

    DishBase base;
    RecordingSink sink;
};

}  // namespace

// The request's places are split as QString::split would split them,
// including a '<' that begins no separator and separators back to back.
TEST(StrSeparator, SplitsAsQStringSplit) {
    // QString::split is the reference result. In "a<Str<Str>b" the broken start must not swallow
    // the "<" of the real separator: the parts are "a<Str" and "b". The empty text gives one empty
    // part, and "<Str><Str>" gives three.
    for (const char* text :
         {"", "a", "<Str>", "a<Str>b", "a<Str>", "<Str><Str>", "a<Str<Str>b", "a<<Str>b<", "<St",
          "a<Str>b<Str>c<Str>d", "Супы<Str>Борщ <с> мясом"}) {
        const QString t = QString::fromUtf8(text);
        SCOPED_TRACE(text);
        EXPECT_EQ(splitOnStr(t), t.split(QStringLiteral("<Str>")));
    }
}

TEST_F(Request, Rejections) {
    const QString noProducts = QStringLiteral("$Mess=Рецептура не содержит продуктов!");
    // The checks run in a fixed order and the first one that fails decides the message: "<Str>"
    // lacks both names but only the group is reported. An unknown recipe, an unknown group and a
    // group with no usable table all get the same reply.
    const struct {
        QString request;
        QStringList frames;
    } cases[] = {
        {QStringLiteral("Супы"),
         {QStringLiteral("$Mess=Ошибочный запрос для рецептуры!") + kCr +
              QStringLiteral("полученный запрос: Супы"),
          QStringLiteral("$Err_inquiry")}},
        {QString(),
         {QStringLiteral("$Mess=Ошибочный запрос для рецептуры!") + kCr +
              QStringLiteral("полученный запрос: "),
          QStringLiteral("$Err_inquiry")}},
        {QStringLiteral("<Str>"), {QStringLiteral("$Mess=Не указана группа блюд!")}},
        {QStringLiteral("<Str>Пример"), {QStringLiteral("$Mess=Не указана группа блюд!")}},
        {QStringLiteral("Супы<Str>"), {QStringLiteral("$Mess=Не указана рецептура!")}},
        {QStringLiteral("Супы<Str>Нет"), {noProducts}},
        {QStringLiteral("Нет<Str>Пример"), {noProducts}},
        {QStringLiteral("Пропала<Str>Пример"), {noProducts}},
        {QStringLiteral("Пусто<Str>Пример"), {noProducts}},
        {QStringLiteral("Супы<Str>БезБлюда"),
         {QStringLiteral("$Mess=Структура рецептуры не определена!")}},
        {QStringLiteral("Супы<Str>Вид5"),
         {QStringLiteral("$Mess=Данный вид документации не поддерживается текущей версией!")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        // A rejection returns an empty text; the client learns the reason only from the frames.
        EXPECT_EQ(request(c.request), QString());
        EXPECT_EQ(sink.frames, c.frames);
    }
}

// A group that Base_ID does not list, or lists without a table: the log
// names that fault, not a query without a table name.
TEST_F(Request, AGroupWithoutATableIsLoggedAsSuch) {
    for (const char* group : {"Нет", "Пусто"}) {
        SCOPED_TRACE(group);
        // Each group gets its own operator, so log lines of the first round cannot satisfy the
        // check in the second.
        PlainOperator op;
        {
            test::OperatorScope scope(op);
            EXPECT_EQ(request(QString::fromUtf8(group) + QStringLiteral("<Str>Пример")), QString());
        }
        EXPECT_EQ(sink.frames,
                  QStringList{QStringLiteral("$Mess=Рецептура не содержит продуктов!")});
        EXPECT_TRUE(op.logLines().contains(QStringLiteral("Группа блюд '") +
                                           QString::fromUtf8(group) +
                                           QStringLiteral("' не найдена в таблице Base_ID (или для "
                                                          "неё не указана таблица рецептур) - "
                                                          "GetHSDishes")))
            << op.logLines().join('\n').toStdString();
        // With an empty table name the query text would have two blanks before WHERE. Its absence
        // shows that the request was stopped before a query was built.
        for (const QString& line : op.logLines())
            EXPECT_FALSE(line.contains(QStringLiteral("Select * from  WHERE")))
                << line.toStdString();
    }
}

TEST_F(Request, WorkedExampleByteExact) {
    // The third place of the request has no effect: the answer is the same as for group and recipe
    // alone.
    const QString payload = request(QStringLiteral("Супы<Str>Пример<Str>ignored"));
    EXPECT_TRUE(sink.frames.isEmpty());
    // Five totals are followed by 86 places that repeat the Bel total, 8. Each of these 91 places
    // ends with "<Sc>", so splitting the part gives 92 pieces, the last one empty. The 28 dish
    // fields are joined without a closing separator, and their last ten are empty.
    const QString expected = QStringLiteral("8<Sc>5<Sc>0<Sc>0<Sc>0<Sc>") +
                             QStringLiteral("8<Sc>").repeated(86) + QStringLiteral("<Str>") +
                             QStringList{QStringLiteral("Пример"),
                                         QStringLiteral("100"),
                                         QStringLiteral("0"),
                                         QStringLiteral("1"),
                                         QStringLiteral("0"),
                                         QString(),
                                         QStringLiteral("0"),
                                         QStringLiteral("bld0001"),
                                         QStringLiteral("ТТК-1"),
                                         QStringLiteral("0"),
                                         QStringLiteral("100"),
                                         QStringLiteral("ТТК-1"),
                                         QStringLiteral("ТТК-1"),
                                         QString(),
                                         QString(),
                                         QStringLiteral("False"),
                                         QStringLiteral("Пример"),
                                         QStringLiteral("1"),
                                         {},
                                         {},
                                         {},
                                         {},
                                         {},
                                         {},
                                         {},
                                         {},
                                         {},
                                         {}}
                                 .join(kSc);
    EXPECT_EQ(payload, expected);
}

TEST_F(Request, ServedRecipes) {
    // The chain halves Bel at each of its three semi-finished levels, 80 to 40 to 20 to 10, and
    // the product directly under the dish adds 1. The factors of the other four are 100, so those
    // are plain sums.
    const struct {
        const char* recipe;
        QStringList first5;  // Bel, Gir, MD, Kr, Kl
        const char* kind;
    } cases[] = {
        // 80 * 0,5^3 + 1 = 11; Gir 8 + 1; MD 4 + 1; Kr 2 + 1; Kl 20 + 1.
        {"Цепь", {"11", "9", "5", "3", "21"}, "1"},
        {"Вид2", {"20", "8", "4", "2", "100"}, "2"},   // step E, then * Y / M = 200 / 100
        {"Вид2M0", {"10", "4", "2", "1", "50"}, "2"},  // M = 0: step F fails
        {"Вид4", {"1", "1", "1", "1", "1"}, "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipe);
        const QString payload = request(QStringLiteral("Супы<Str>") + QString::fromUtf8(c.recipe));
        EXPECT_TRUE(sink.frames.isEmpty()) << sink.frames.join('|').toStdString();
        const QStringList t = totals(payload);
        // Has to stop the test, since the loop below reads fixed places that a shorter answer
        // would not have.
        ASSERT_EQ(t.size(), 92);
        EXPECT_EQ(t.mid(0, 5), c.first5);
        // place counts from 1, so this covers the 86 places that repeat the first total; the empty
        // piece after the last separator is left out.
        for (int place = 6; place <= 91; ++place) EXPECT_EQ(t[place - 1], t[0]);
        const QStringList f = dishFields(payload);
        ASSERT_EQ(f.size(), 28);
        EXPECT_EQ(f[0], QString::fromUtf8(c.recipe));
        EXPECT_EQ(f[2], QStringLiteral("0"));
        EXPECT_EQ(f[7], QStringLiteral("bld0001"));
        EXPECT_EQ(f[17], QString::fromLatin1(c.kind));
    }
    // No question was put to the operator, so a chain three levels deep with its rows out of order
    // is not mistaken for a cycle.
    EXPECT_TRUE(base.op().shown().isEmpty());
}

TEST_F(Request, CyclicRecipeAnsweredNoGivesEmptyTotals) {
    const QString payload = request(QStringLiteral("Супы<Str>Цикл"));
    // The cycle is put to the operator as one question that names the recipe, and not once for
    // each row taking part in it.
    ASSERT_EQ(base.op().shown().size(), 1);
    EXPECT_EQ(base.op().shown()[0].title, QStringLiteral("Расчет химсостава"));
    EXPECT_TRUE(base.op().shown()[0].text.contains(QStringLiteral("Наименование рецептуры: Цикл")));
    // The recipe is still answered, not rejected: 91 separators with nothing between them stand
    // for totals that are empty, not 0, and the dish fields follow as usual.
    EXPECT_TRUE(payload.startsWith(kSc.repeated(91) + QStringLiteral("<Str>Цикл<Sc>100<Sc>0<Sc>")))
        << payload.left(120).toStdString();
}

// A "Base_ID" without "BD_Table": the failure is not the service's to
// handle; it reaches the caller (the dispatcher logs it and sends no reply).
TEST(RequestOnDamagedBase, MissingColumnGoesToTheCaller) {
    DishBase base;
    base.setBaseIdColumns({QStringLiteral("BD_Name")});
    base.addGroup("Супы", "Soups");
    base.addTable("Soups", {dishLine("Пример", "100", kFull)});
    ASSERT_TRUE(base.open());
    RecordingSink sink;
    try {
        GetHSDishes(QStringLiteral("Супы<Str>Пример"), RequestContext::current());
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_TRUE(f.is(Error::ObjectNotSet)) << f.number();
    }
    // A group that no row names never reads the missing column.
    EXPECT_EQ(requestOnTheWire(QStringLiteral("Нет<Str>Пример"), sink), QString());
    EXPECT_EQ(sink.frames, QStringList{QStringLiteral("$Mess=Рецептура не содержит продуктов!")});
}
