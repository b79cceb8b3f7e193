/*
 * Hands frames straight to ProcessCommand, without a socket, and checks both places where a frame
 * can leave a trace: the replies sent through the sink, and the lines in the operator's messages
 * and log boxes. The number passed with a frame comes back in the operator's lines. The norms base
 * number is global state, so the fixture resets it around each test. Sink and boxes collect lines
 * until they are cleared, which loops that compare whole lists have to do before each frame.
 */
#include "net/dispatcher.h"

#include "support/operatorscope.h"
#include "support/testclient.h"

#include "base/environment.h"
#include "base/replysink.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Keeps replies in the order they were sent, so tests can compare the sequence as well as the
// texts.
struct RecordingSink : ReplySink {
    QStringList sent;
    void SendCommand(const QString& text) override { sent.append(text); }
};

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override { env().NormBaseNum = -1; }
    // Reset afterwards too, because the environment outlives the fixture and a number left behind
    // would reach later tests in the same process.
    void TearDown() override { env().NormBaseNum = -1; }
    test::PlainOperatorScope ops;
    RecordingSink sink;
};

TEST_F(Dispatcher, MessGoesToTheMessagesBoxInAnyCaseAndKeepsItsText) {
    // The text after "=" may be empty, and a command inside it is shown as text and not carried
    // out.
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("$Mess=Привет"), QStringLiteral("Сообщение: 'Привет' из массива: 3")},
        {QStringLiteral("$MESS=Hello World"),
         QStringLiteral("Сообщение: 'Hello World' из массива: 3")},
        {QStringLiteral("$mess="), QStringLiteral("Сообщение: '' из массива: 3")},
        {QStringLiteral("$Mess=$Get_Man_Norm"),
         QStringLiteral("Сообщение: '$Get_Man_Norm' из массива: 3")},
    };
    for (const auto& [frame, line] : cases) {
        ops.op.clear();
        ProcessCommand(frame, 3, sink);
        EXPECT_EQ(ops.op.messLines(), QStringList{line}) << frame.toStdString();
        EXPECT_TRUE(ops.op.logLines().isEmpty());
    }
    // The sink is not cleared in the loop, so this covers all the cases at once.
    EXPECT_TRUE(sink.sent.isEmpty());
}

TEST_F(Dispatcher, UnknownFramesAreLoggedWithoutReply) {
    // Near misses: a keyword without its "=", one with a "=" it does not take, and blanks before
    // or after. Frames are matched as they stand, without trimming.
    const QStringList frames = {
        QString(),
        QStringLiteral("$Mess"),
        QStringLiteral("$Get_Man_Norm "),
        QStringLiteral(" $Get_Man_Norm"),
        QStringLiteral("$Get_Man_Norm="),
        QStringLiteral("$GetDishTables "),
        QStringLiteral("$GetDishes"),
        QStringLiteral("$GetHSDishe="),
        QStringLiteral("hello"),
    };
    for (const QString& frame : frames) {
        ops.op.clear();
        ProcessCommand(frame, 7, sink);
        EXPECT_EQ(ops.op.logLines(),
                  QStringList{QStringLiteral("Неизвестная команда для сервера: '") + frame +
                              QStringLiteral("' номер в массиве: 7")})
            << frame.toStdString();
    }
    EXPECT_TRUE(sink.sent.isEmpty());
    EXPECT_TRUE(ops.op.messLines().isEmpty());
}

// The prefix keywords match in any letter case and hand on the argument in
// the case it was sent; "$HSDishes=" follows the recipe service's own frames.
TEST_F(Dispatcher, PrefixKeywordsInAnyCaseKeepTheArgument) {
    const QString rejected =
        QStringLiteral("$Mess=Ошибочный запрос для рецептуры!\rполученный запрос: сУПЫ Ab");
    for (const QString& keyword : {QStringLiteral("$GetHSDishes="), QStringLiteral("$gethsdishes="),
                                   QStringLiteral("$GETHSDISHES=")}) {
        sink.sent.clear();
        ProcessCommand(keyword + QStringLiteral("сУПЫ Ab"), 2, sink);
        // Without "<Str>" the request is refused in three frames, and the closing "$HSDishes="
        // comes even then. The odd mix of cases in the argument shows that only the keyword is
        // folded.
        EXPECT_EQ(sink.sent, (QStringList{rejected, QStringLiteral("$Err_inquiry"),
                                          QStringLiteral("$HSDishes=")}))
            << keyword.toStdString();
        sink.sent.clear();
        // Here the separator is present but nothing follows it, which gives another message and no
        // "$Err_inquiry".
        ProcessCommand(keyword + QStringLiteral("Супы<Str>"), 2, sink);
        EXPECT_EQ(sink.sent, (QStringList{QStringLiteral("$Mess=Не указана рецептура!"),
                                          QStringLiteral("$HSDishes=")}));
    }
    // Without a dish base the lists answer all the same, and alike in any case.
    sink.sent.clear();
    ProcessCommand(QStringLiteral("$GetDishes=Супы"), 2, sink);
    ProcessCommand(QStringLiteral("$getDISHES=Супы"), 2, sink);
    ASSERT_EQ(sink.sent.size(), 2);
    EXPECT_TRUE(sink.sent[0].startsWith(QStringLiteral("$Dishes="))) << sink.sent[0].toStdString();
    EXPECT_EQ(sink.sent[1], sink.sent[0]);
    // Only lines about unknown commands are ruled out, since the log may hold others about the
    // absent dish base.
    EXPECT_TRUE(ops.op.logLines().filter(QStringLiteral("Неизвестная")).isEmpty());
}

TEST_F(Dispatcher, NormsWithoutANormsBaseAnswerNoFizNormDB) {
    // Zero and both negative numbers all count as no open base.
    for (int number : {-1, -2, 0}) {
        env().NormBaseNum = number;
        for (const QString& frame :
             {QStringLiteral("$Get_Man_Norm"), QStringLiteral("$get_girl_norm"),
              QStringLiteral("$GET_MAN_NORM")}) {
            sink.sent.clear();
            ProcessCommand(frame, 0, sink);
            EXPECT_EQ(sink.sent, QStringList{QStringLiteral("$No_Fiz_NormDB")})
                << number << " " << frame.toStdString();
        }
    }
    EXPECT_TRUE(ops.op.logLines().isEmpty());
}

}  // namespace
}  // namespace korvel
