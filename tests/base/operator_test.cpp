#include "base/modalstate.h"
#include "base/operator.h"
#include "base/plainoperator.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace korvel;

TEST(ErrorBox, TextAndTitle) {
    PlainOperator op;
    setCurrentOperator(&op);
    ErrorBox("Сообщение", "", "", 0);
    setCurrentOperator(nullptr);
    ASSERT_EQ(op.shown().size(), 1);
    EXPECT_EQ(op.shown()[0].text, QStringLiteral("Сообщение\r\r\rКод: 0"));
    EXPECT_EQ(op.shown()[0].title, QStringLiteral("Велдора"));
    EXPECT_EQ(op.shown()[0].icon, BoxIcon::Error);
}

TEST(PlainOperator, AnswersFromItsTable) {
    PlainOperator op;
    op.setAnswer("пароль", BoxAnswer::Yes);
    EXPECT_EQ(op.showBox("Ошибочный пароль", "", BoxIcon::Warning, BoxButtons::YesNo),
              BoxAnswer::Yes);
    EXPECT_EQ(op.showBox("Выходим?", "", BoxIcon::Question, BoxButtons::YesNo), BoxAnswer::No);
    EXPECT_EQ(op.showBox("Info", "", BoxIcon::None, BoxButtons::Ok), BoxAnswer::Ok);
}

TEST(PlainOperator, HeldQuestionKeepsTheModalStateOpenUntilAnswered) {
    PlainOperator op;
    op.setHoldQuestions(true);
    bool sawOpen = false;
    int closedSignals = 0;
    QObject::connect(&ModalState::instance(), &ModalState::closed, [&] { ++closedSignals; });
    QTimer::singleShot(10, [&] {
        sawOpen = ModalState::instance().isOpen() && op.questionOpen();
        op.answerHeld(BoxAnswer::Yes);
    });
    EXPECT_EQ(op.showBox("Продолжить?", "", BoxIcon::Question, BoxButtons::YesNo), BoxAnswer::Yes);
    EXPECT_TRUE(sawOpen);
    EXPECT_FALSE(ModalState::instance().isOpen());
    EXPECT_EQ(closedSignals, 1);
}

TEST(PlainOperator, EchoTurnsCarriageReturnsIntoLineBreaks) {
    char buf[256] = {};
    std::FILE* f = fmemopen(buf, sizeof buf, "w");
    PlainOperator op(f);
    op.writeLog("a\rb");
    op.showNotice("Нет места", "", BoxIcon::None);
    std::fclose(f);
    EXPECT_EQ(QString::fromUtf8(buf), QStringLiteral("a\nb\n[Лирдана] Нет места\n"));
}

TEST(PlainOperator, BurstOfEqualNoticesIsWrittenOnceWithACount) {
    char buf[512] = {};
    std::FILE* f = fmemopen(buf, sizeof buf, "w");
    {
        PlainOperator op(f);
        for (int i = 0; i < 5; ++i) op.showNotice("Ошибка получения значения", "", BoxIcon::None);
        op.writeLog("дальше");
        op.showNotice("Нет места", "", BoxIcon::None);
        op.showNotice("Нет места", "", BoxIcon::None);
        EXPECT_EQ(op.shown().size(), 7);  // every notice is still recorded
    }
    std::fclose(f);
    EXPECT_EQ(QString::fromUtf8(buf),
              QStringLiteral("[Лирдана] Ошибка получения значения\n"
                             "[Лирдана] Ошибка получения значения (ещё 4)\n"
                             "дальше\n"
                             "[Лирдана] Нет места\n"
                             "[Лирдана] Нет места (ещё 1)\n"));
}
