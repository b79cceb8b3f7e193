#include "net/dispatcher.h"

#include "nettest.h"

#include "base/environment.h"
#include "base/replysink.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

struct RecordingSink : ReplySink {
    QStringList sent;
    void SendCommand(const QString& text) override { sent.append(text); }
};

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override { env().NormBaseNum = -1; }
    void TearDown() override { env().NormBaseNum = -1; }
    test::OperatorScope ops;
    RecordingSink sink;
};

TEST_F(Dispatcher, MessGoesToTheMessagesBoxInAnyCaseAndKeepsItsText) {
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
    EXPECT_TRUE(sink.sent.isEmpty());
}

TEST_F(Dispatcher, UnknownFramesAreLoggedWithoutReply) {
    const QStringList frames = {
        QString(),
        QStringLiteral("$Mess"),
        QStringLiteral("$Get_Man_Norm "),
        QStringLiteral(" $Get_Man_Norm"),
        QStringLiteral("$Get_Man_Norm="),
        QStringLiteral("$GetDishTables "),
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

TEST_F(Dispatcher, NormsWithoutANormsBaseAnswerNoFizNormDB) {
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
