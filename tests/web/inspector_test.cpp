// The recipe inspector on a dish base written by the Jet writer: an
// inspection is a request of its own beside the process's operator.
#include "recipes/dishbase.h"

#include "web/inspector.h"

#include "recipes/composition.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace korvel {
namespace {

using test::DishBase;
using test::dishLine;
using test::itemLine;

QStringList texts(const QJsonValue& array) {
    QStringList out;
    for (const QJsonValue& v : array.toArray()) out << v.toString();
    return out;
}

// A recipe that never folds asks the pass question: the inspection answers
// it No itself (the operator, who would say Yes, is never asked) and shows
// it in its list; its log lines reach the operator and the list alike.
TEST(Inspector, AnswersNoItselfAndLogsToTheOperatorToo) {
    DishBase base;
    base.addGroup("Супы", "Soups");
    const QStringList factors = {"100", "100", "100", "100", "100",
                                 "100", "100", "100", "100", "100"};
    base.addTable("Soups", {dishLine("Цикл", "100", factors, 1, "Цикл"),
                            itemLine("Цикл", "pfx0002", "pfx0003", "10", factors, "A", "10"),
                            itemLine("Цикл", "pfx0003", "pfx0002", "10", factors, "B", "10")});
    ASSERT_TRUE(base.open());
    base.op().setDefaultAnswer(BoxAnswer::Yes);
    base.op().clear();

    const QJsonObject r = inspectRecipe(QStringLiteral("Супы"), QStringLiteral("Цикл"));
    EXPECT_TRUE(base.op().shown().isEmpty());
    const QStringList skipped = texts(r.value(QStringLiteral("skipped")));
    EXPECT_TRUE(skipped.contains(passQuestionText(QStringLiteral("Цикл"))))
        << skipped.join('|').toStdString();
    const QString asked = QStringLiteral("Подан запрос на чтение норматива из базы...Цикл");
    EXPECT_TRUE(skipped.contains(asked));
    EXPECT_TRUE(base.op().logLines().contains(asked));

    // The No leaves every total empty, as korveld's fixed No does.
    const QStringList frames = texts(r.value(QStringLiteral("frames")));
    ASSERT_EQ(frames.size(), 1);
    EXPECT_TRUE(frames[0].startsWith(QStringLiteral("$HSDishes=<Sc><Sc>")))
        << frames[0].toStdString();
    const QJsonArray totals = r.value(QStringLiteral("totals")).toArray();
    ASSERT_EQ(totals.size(), 5);
    EXPECT_EQ(totals[0].toObject().value(QStringLiteral("text")).toString(), QString());
}

}  // namespace
}  // namespace korvel
