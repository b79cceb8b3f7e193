// The three recipe commands over real TCP on loopback, through the server's
// listener, slots, frame collector and dispatcher.
#include "dishbase.h"

#include "net/server.h"
#include "support/testclient.h"

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;

namespace {

// Only the second and fifth of the five amounts vary: amounts("5", "2") gives 0, 5, 0, 0, 2.
QStringList amounts(const QString& bel, const QString& gir) {
    return {"0", bel, "0", "0", gir};
}

// Sends frame and returns the reply frames it brought. A request with known
// replies, sent after it, marks where they end: a connection's frames are
// answered in order. Empty (and a failure) when the mark's replies do not
// come.
QStringList repliesTo(TestClient& client, const QString& frame) {
    const QStringList mark = {
        QStringLiteral("$Mess=Ошибочный запрос для рецептуры!\rполученный запрос: конец"),
        QStringLiteral("$Err_inquiry"), QStringLiteral("$HSDishes=")};
    const qsizetype before = client.frames().size();
    client.send(frame);
    client.send(QStringLiteral("$GetHSDishes=конец"));
    const bool marked = waitUntil([&] {
        const QStringList& got = client.frames();
        return got.size() >= before + mark.size() && got.mid(got.size() - mark.size()) == mark;
    });
    EXPECT_TRUE(marked) << frame.toStdString();
    if (!marked) return {};
    return client.frames().mid(before, client.frames().size() - before - mark.size());
}

class OverTcp : public ::testing::Test {
protected:
    // The groups and tables are described first, because open() comes after them and the server
    // must find the base ready. Port "0" leaves the choice to the system, so the client has to ask
    // listeningPort() for the real number.
    void SetUp() override {
        base.addGroup("Супы", "Soups");
        // No table "Missing" is added. The group is still listed, but asking it for dishes or a
        // recipe has to end in a refusal, and the apostrophe puts a quote character into the
        // lookup by name.
        base.addGroup("O'Brien", "Missing");
        const QStringList factors = {"100", "80",  "100", "100", "100",
                                     "100", "100", "100", "100", "100"};
        const QStringList full = {"100", "100", "100", "100", "100",
                                  "100", "100", "100", "100", "100"};
        // The two lines of "Цикл" name each other, pfx0002 pointing to pfx0003 and back, so
        // following them never reaches an end. In "Пример" the dish line stands between its two
        // items.
        base.addTable("Soups", {itemLine("Пример", "pro0002", "bld0001", "10", amounts("5", "2")),
                                dishLine("Пример", "100", factors, 1, "Пример"),
                                itemLine("Пример", "pro0003", "bld0001", "10", amounts("5", "3")),
                                dishLine("Цикл", "100", full, 1, "Цикл"),
                                itemLine("Цикл", "pfx0002", "pfx0003", "10", full, "A", "10"),
                                itemLine("Цикл", "pfx0003", "pfx0002", "10", full, "B", "10")});
        ASSERT_TRUE(base.open());
        ASSERT_TRUE(server.startListening(QStringLiteral("0")));
        ASSERT_TRUE(client.connectTo(server.listeningPort()));
    }

    // Members are destroyed in reverse order: the client goes first, then the server, and the base
    // last, after everything that uses it.
    DishBase base;
    Server server;
    TestClient client;
};

}  // namespace

TEST_F(OverTcp, ListsAndRecipes) {
    const QString sc = QStringLiteral("<Sc>");
    const QString workedExample =
        QStringLiteral("$HSDishes=8<Sc>5<Sc>0<Sc>0<Sc>0<Sc>") +
        QStringLiteral("8<Sc>").repeated(86) +
        QStringLiteral(
            "<Str>Пример<Sc>100<Sc>0<Sc>1<Sc>0<Sc><Sc>0<Sc>bld0001<Sc>ТТК-1<Sc>0<Sc>100"
            "<Sc>ТТК-1<Sc>ТТК-1<Sc><Sc><Sc>False<Sc>Пример<Sc>1") +
        sc.repeated(10);
    const struct {
        QString frame;
        QStringList replies;
    } cases[] = {
        {QStringLiteral("$GetDishTables"),
         {QStringLiteral("$BB=Супы<TB>Soups<EB>O'Brien<TB>Missing")}},
        {QStringLiteral("$getdishtables"),
         {QStringLiteral("$BB=Супы<TB>Soups<EB>O'Brien<TB>Missing")}},
        {QStringLiteral("$GetDishes=Супы"), {QStringLiteral("$Dishes=Пример<BL>Цикл")}},
        {QStringLiteral("$GetDishes=O'Brien"), {QStringLiteral("$Dishes=$No_Dishes")}},
        {QStringLiteral("$GetDishes=Нет"), {QStringLiteral("$Dishes=$Not_Found_Table")}},
        {QStringLiteral("$GetHSDishes=Супы"),
         {QStringLiteral("$Mess=Ошибочный запрос для рецептуры!\rполученный запрос: Супы"),
          QStringLiteral("$Err_inquiry"), QStringLiteral("$HSDishes=")}},
        {QStringLiteral("$GetHSDishes=<Str>"),
         {QStringLiteral("$Mess=Не указана группа блюд!"), QStringLiteral("$HSDishes=")}},
        {QStringLiteral("$GetHSDishes=Супы<Str>"),
         {QStringLiteral("$Mess=Не указана рецептура!"), QStringLiteral("$HSDishes=")}},
        {QStringLiteral("$GetHSDishes=O'Brien<Str>Пример"),
         {QStringLiteral("$Mess=Рецептура не содержит продуктов!"), QStringLiteral("$HSDishes=")}},
        {QStringLiteral("$GetHSDishes=Супы<Str>Пример"), {workedExample}},
        {QStringLiteral("$GetHSDishes=Супы<Str>Цикл"),
         {QStringLiteral("$HSDishes=") + sc.repeated(91) +
          QStringLiteral("<Str>Цикл<Sc>100<Sc>0<Sc>1<Sc>0<Sc><Sc>0<Sc>bld0001<Sc>ТТК-1<Sc>0<Sc>"
                         "100<Sc>ТТК-1<Sc>ТТК-1<Sc><Sc><Sc>False<Sc>Цикл<Sc>1") +
          sc.repeated(10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.toStdString());
        EXPECT_EQ(repliesTo(client, c.frame), c.replies);
    }
    // The cyclic recipe reached the question, answered No as korveld does.
    int questions = 0;
    for (const auto& s : base.op().shown())
        if (s.title == QStringLiteral("Расчет химсостава")) ++questions;
    EXPECT_EQ(questions, 1);
}

// A Base_ID without its BD_Name column: the recipe request fails in its
// service (flGet finds no such field, error 91 follows), yet the client gets
// its "$HSDishes=" with an empty payload, and the log one line; the lists
// answer as they always have.
TEST(OverTcpDamaged, AFaultEscapingTheServiceStillGetsItsReply) {
    DishBase base;
    base.setBaseIdColumns({QStringLiteral("BD_Table")});
    base.addGroup("Супы", "Soups");
    base.addTable("Soups", {dishLine("Пример", "100", amounts("1", "1"), 1, "Пример")});
    ASSERT_TRUE(base.open());
    Server server;
    TestClient client;
    ASSERT_TRUE(server.startListening(QStringLiteral("0")));
    ASSERT_TRUE(client.connectTo(server.listeningPort()));
    const struct {
        QString frame;
        QString reply;
        QString logLine;  // the one line it writes
        // flGet's own word on the missing field: a notice (a box, echoed as
        // one), not a line of the log.
        bool notice;
    } cases[] = {
        {QStringLiteral("$GetHSDishes=Супы<Str>Пример"), QStringLiteral("$HSDishes="),
         QStringLiteral("Сбой при обработке команды '$GetHSDishes=Супы<Str>Пример' номер в "
                        "массиве: 0: Object variable or With block variable not set (91)"),
         true},
        {QStringLiteral("$GetDishTables"), QStringLiteral("$BB="),
         QStringLiteral("Сбой при обработке команды '$GetDishTables' номер в массиве: 0: Object "
                        "variable or With block variable not set (91)"),
         true},
        {QStringLiteral("$GetDishes=Супы"), QStringLiteral("$Dishes=$Not_Found_Table"),
         QStringLiteral("Столбец 'BD_Name' не найден в таблице 'Base_ID'"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.toStdString());
        base.op().clear();
        EXPECT_EQ(repliesTo(client, c.frame), QStringList{c.reply});
        EXPECT_EQ(base.op().logLines(), QStringList{c.logLine});
        ASSERT_EQ(base.op().shown().size(), c.notice ? 1 : 0);
        if (c.notice) {
            EXPECT_EQ(base.op().shown()[0].kind, PlainOperator::Shown::Notice);
            EXPECT_EQ(base.op().shown()[0].text,
                      QStringLiteral("Ошибка получения значения: Элемент 'BD_Name' не найден в "
                                     "этой коллекции."));
        }
    }
}
