// "$BB=" and "$Dishes=" payloads, as the wire writes the answers, against bases written by the Jet
// writer.
#include "dishbase.h"

#include "recipes/dishlists.h"

#include "net/replywriter.h"

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;

namespace {

Line named(const QString& recipe) {
    return dishLine(recipe, QStringLiteral("100"), {});
}

}  // namespace

TEST(GetDishTables, Cases) {
    const struct {
        const char* name;
        QList<QList<QVariant>> groups;
        const char* payload;
    } cases[] = {
        {"two groups", {{"A", "T1"}, {"B", "T2"}}, "A<TB>T1<EB>B<TB>T2"},
        {"empty table", {}, "$Not_Found_Tables"},
        {"null values count as empty texts",
         {{QVariant(), "T1"}, {"B", QVariant()}},
         "<TB>T1<EB>B<TB>"},
        {"separators inside names are not escaped", {{"A<EB>x", "T<TB>1"}}, "A<EB>x<TB>T<TB>1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DishBase base;
        for (const auto& g : c.groups) base.addGroup(g[0], g[1]);
        ASSERT_TRUE(base.open());
        EXPECT_EQ(dishTablesPayload(GetDishTables()), QString::fromUtf8(c.payload));
    }
}

TEST(GetDishes, Cases) {
    DishBase base;
    base.addGroup("Супы", "Soups");
    base.addGroup("Пусто", "");
    base.addGroup("Null", QVariant());
    base.addGroup("Нет блюд", "NoDishes");
    base.addGroup("O'Brien", "Soups");
    base.addGroup("Blanks", "Blanks");
    base.addGroup("Супы", "Other");  // the first row of a name decides
    base.addGroup("Пропала", "Missing");
    // Lines of a dish ("l13" "0", "l15" not "0"); products and "l15" "0" are not listed.
    Line notListed = named(QStringLiteral("N"));
    notListed.set(15, QStringLiteral("0"));
    base.addTable(QStringLiteral("Soups"),
                  {named(QStringLiteral("Щи")),
                   itemLine(QStringLiteral("Щи"), QStringLiteral("pro0002"),
                            QStringLiteral("bld0001"), QStringLiteral("10"), {}),
                   named(QStringLiteral("Борщ")), notListed, named(QStringLiteral("Уха"))});
    base.addTable(QStringLiteral("NoDishes"),
                  {itemLine(QStringLiteral("X"), QStringLiteral("pro0002"),
                            QStringLiteral("bld0001"), QStringLiteral("10"), {})});
    // Names that decode to nothing: empty, NULL, and a damaged group.
    Line empty = named(QString());
    Line null = named(QString());
    null.raw(1, QVariant());
    Line damaged = named(QString());
    damaged.raw(1, QStringLiteral("12a4"));
    base.addTable(QStringLiteral("Blanks"), {empty, null, named(QStringLiteral("X")), damaged,
                                             named(QStringLiteral("Y")), empty});
    ASSERT_TRUE(base.open());

    const struct {
        const char* group;
        const char* payload;
    } cases[] = {
        {"Супы", "Щи<BL>Борщ<BL>Уха"},
        {"O'Brien", "Щи<BL>Борщ<BL>Уха"},  // a quote is a value like any other
        {"Нет", "$Not_Found_Table"},
        {"Нет' OR '1'='1", "$Not_Found_Table"},
        {"", "$Not_Found_Table"},
        {"Пусто", "$No_Table"},
        {"Null", "$No_Table"},
        {"Нет блюд", "$No_Dishes"},
        {"Blanks", "X<BL><BL>Y<BL>"},
        {"Пропала", "$No_Dishes"},  // a table that is missing reads as no lines
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        base.op().clear();
        EXPECT_EQ(dishesPayload(GetDishes(QString::fromUtf8(c.group))),
                  QString::fromUtf8(c.payload));
    }
    // The missing table was logged by the query.
    ASSERT_FALSE(base.op().logLines().isEmpty());
    EXPECT_TRUE(
        base.op().logLines().first().startsWith(QStringLiteral("Ошибка выполнения запроса:")))
        << base.op().logLines().first().toStdString();
}
