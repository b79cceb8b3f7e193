// The Qt operator: real message and input boxes with their titles, icons and
// buttons, the modal state they hold, notices that do not block, and the
// busy pointer.
#include "guitest.h"

#include "host_gui/qtoperator.h"

#include "base/modalstate.h"
#include "support/operatorscope.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>

#include <gtest/gtest.h>

namespace korvel {
namespace {

using test::answerNextBox;
using test::answerNextInput;

// Drives a real QtOperator and inspects the Qt widgets it opens. Blocking boxes run their own
// event loop, so a test first arms a helper from guitest.h, then makes the call, and reads the
// record once the call has returned. Notices return at once and are examined through openNotices()
// and noticeCount(). Log and message lines go to the sinks given to setSinks(), or wait in the
// operator while there are none. Each test gets a new operator, but ModalState and the override
// cursor are shared by the whole process, so tests also check that these are back to rest.
class QtOperatorTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Open notices belong to the operator and close with it.
    }
    QtOperator op;
};

// One row pairs the operator's own icon and button values with the Qt ones they must become, plus
// the button to press and the answer that press must return.
struct BoxCase {
    BoxIcon icon;
    QMessageBox::Icon qtIcon;
    BoxButtons buttons;
    QMessageBox::StandardButton answer;
    BoxAnswer expected;
};

TEST_F(QtOperatorTest, BoxesHaveTheirTitleIconAndButtonsAndHoldTheModalState) {
    const BoxCase cases[] = {
        {BoxIcon::None, QMessageBox::NoIcon, BoxButtons::Ok, QMessageBox::Ok, BoxAnswer::Ok},
        {BoxIcon::Error, QMessageBox::Critical, BoxButtons::Ok, QMessageBox::Ok, BoxAnswer::Ok},
        {BoxIcon::Information, QMessageBox::Information, BoxButtons::Ok, QMessageBox::Ok,
         BoxAnswer::Ok},
        {BoxIcon::Warning, QMessageBox::Warning, BoxButtons::Ok, QMessageBox::Ok, BoxAnswer::Ok},
        {BoxIcon::Question, QMessageBox::Question, BoxButtons::YesNo, QMessageBox::Yes,
         BoxAnswer::Yes},
        {BoxIcon::Question, QMessageBox::Question, BoxButtons::YesNo, QMessageBox::No,
         BoxAnswer::No},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(int(c.icon));
        bool openWhileShown = false;
        // Armed before showBox(), which does not return until the box is closed. The lambda runs
        // inside that call, so it can see the modal state while the box is up and may capture
        // locals by reference.
        auto seen = test::onNextModal([&](QWidget* w) {
            openWhileShown = ModalState::instance().isOpen();
            qobject_cast<QMessageBox*>(w)->button(c.answer)->click();
        });
        // A carriage return separates lines in the caller's text; the box must show it as a line
        // feed.
        const BoxAnswer answer =
            op.showBox(QStringLiteral("строка 1\rстрока 2"), QString(), c.icon, c.buttons);
        ASSERT_TRUE(seen->seen);
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(seen->title, QStringLiteral("Лирдана"));  // no title of its own
        EXPECT_EQ(seen->text, QStringLiteral("строка 1\nстрока 2"));
        EXPECT_EQ(seen->icon, c.qtIcon);
        EXPECT_EQ(seen->buttons, c.buttons == BoxButtons::Ok
                                     ? QMessageBox::StandardButtons(QMessageBox::Ok)
                                     : (QMessageBox::Yes | QMessageBox::No));
        EXPECT_TRUE(openWhileShown);
        // The state has to be released when the box closes, or the next row would start with it
        // still held.
        EXPECT_FALSE(ModalState::instance().isOpen());
    }
}

TEST_F(QtOperatorTest, ErrorBoxIsTitledWithTheSuiteName) {
    auto seen = answerNextBox(QMessageBox::Ok);
    {
        // ErrorBox() is a free function and takes no operator; the scope makes op the one it
        // reaches, for this block only.
        test::OperatorScope scope(op);
        ErrorBox(QStringLiteral("Не найдена база блюд"), QString(), QString(), 0);
    }
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->title, QStringLiteral("Велдора"));
    // The two empty strings still take their lines, which leaves two blank ones between the
    // message and the number.
    EXPECT_EQ(seen->text, QStringLiteral("Не найдена база блюд\n\n\nКод: 0"));
    EXPECT_EQ(seen->icon, QMessageBox::Critical);
}

TEST_F(QtOperatorTest, ClosingAQuestionWithoutAButtonIsNo) {
    // The returned record may be dropped: the timer's lambda holds its own reference to it.
    test::onNextModal([](QWidget* w) { w->close(); });
    EXPECT_EQ(op.showBox(QStringLiteral("?"), QString(), BoxIcon::Question, BoxButtons::YesNo),
              BoxAnswer::No);
}

TEST_F(QtOperatorTest, InputBoxReturnsTheTextOrNothingWhenCancelled) {
    bool openWhileShown = false;
    auto seen = test::onNextModal([&](QWidget* w) {
        openWhileShown = ModalState::instance().isOpen();
        auto* input = qobject_cast<QInputDialog*>(w);
        // Checked before the text is replaced, as this is the only moment the default is visible.
        EXPECT_EQ(input->textValue(), QStringLiteral("по умолчанию"));
        input->setTextValue(QStringLiteral("ответ"));
        input->accept();
    });
    EXPECT_EQ(op.inputBox(QStringLiteral("Вопрос:"), QStringLiteral("Заголовок"),
                          QStringLiteral("по умолчанию")),
              std::optional<QString>(QStringLiteral("ответ")));
    EXPECT_EQ(seen->title, QStringLiteral("Заголовок"));
    EXPECT_EQ(seen->label, QStringLiteral("Вопрос:"));
    EXPECT_TRUE(openWhileShown);
    EXPECT_FALSE(ModalState::instance().isOpen());

    answerNextInput(std::nullopt);
    // Cancel gives nullopt, which a caller can tell from an empty text that was accepted.
    EXPECT_EQ(op.inputBox(QStringLiteral("Вопрос:"), QString(), QString()), std::nullopt);
}

TEST_F(QtOperatorTest, NoticesDoNotBlockAndABurstOfEqualOnesIsShownOnceWithACount) {
    const QString full = QStringLiteral("Нет места для подключения!");
    op.showNotice(full, QString(), BoxIcon::None);  // returns at once
    EXPECT_FALSE(ModalState::instance().isOpen());
    op.showNotice(full, QString(), BoxIcon::None);
    op.showNotice(full, QString(), BoxIcon::None);
    op.showNotice(QStringLiteral("Потеряно подключение к серверу\rповторите попытку подключения"),
                  QString(), BoxIcon::None);
    // Four notices make two boxes: three with the same text share one, and the different text
    // opens its own.
    QList<QMessageBox*> boxes = op.openNotices();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(op.noticeCount(full), 3);
    for (QMessageBox* box : boxes) {
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isModal());
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Лирдана"));
        // Only the repeated notice is checked for the count line; the two boxes may come in either
        // order.
        if (box->text() == full) {
            EXPECT_EQ(box->informativeText(), QStringLiteral("Всего таких сообщений: 3"));
        }
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Once closed, the same notice opens a new box.
    for (QMessageBox* box : boxes) box->close();
    // Runs the event loop until the operator has dropped the closed boxes, so that the next notice
    // cannot be counted into one of them.
    ASSERT_TRUE(test::waitUntil([&] { return op.openNotices().isEmpty(); }));
    op.showNotice(full, QString(), BoxIcon::None);
    EXPECT_EQ(op.noticeCount(full), 1);
}

TEST_F(QtOperatorTest, NoticesBeyondTheOpenLimitGoToTheLog) {
    QStringList log;
    op.setSinks([&](const QString& t) { log.append(t); }, {});
    // The texts differ so that they are not merged. Numbering starts at 0, so with a limit of 10
    // the boxes take 0 to 9, and 10 and 11 go to the log.
    for (int i = 0; i < QtOperator::kMaxOpenNotices + 2; ++i)
        op.showNotice(QStringLiteral("ошибка %1").arg(i), QString(), BoxIcon::Warning);
    EXPECT_EQ(op.openNotices().size(), QtOperator::kMaxOpenNotices);
    EXPECT_EQ(log, QStringList({QStringLiteral("ошибка 10"), QStringLiteral("ошибка 11")}));
    // The sink refers to the local log, which is gone before the fixture destroys op, so it is
    // detached here.
    op.setSinks({}, {});
}

// The open notices belong to the operator: none outlives it.
TEST(QtOperatorNotices, ClosingTheOperatorClosesEveryOpenNotice) {
    // A QPointer turns null when its object is destroyed, so the boxes can be checked after the
    // operator is gone.
    QList<QPointer<QMessageBox>> boxes;
    {
        QtOperator op;
        for (int i = 0; i < QtOperator::kMaxOpenNotices; ++i)
            op.showNotice(QStringLiteral("ошибка %1").arg(i), QString(), BoxIcon::Warning);
        for (QMessageBox* box : op.openNotices()) boxes.append(box);
        ASSERT_EQ(boxes.size(), QtOperator::kMaxOpenNotices);
    }
    for (const QPointer<QMessageBox>& box : boxes) EXPECT_TRUE(box.isNull());
}

TEST_F(QtOperatorTest, LinesWrittenBeforeTheConsoleAreHandedOverInOrder) {
    op.writeLog(QStringLiteral("a"));
    op.writeMess(QStringLiteral("m"));
    op.writeLog(QStringLiteral("b"));
    QStringList log, mess;
    // Setting the sinks hands over what was waiting, "a" and "b" to one and "m" to the other; "c"
    // then goes straight through.
    op.setSinks([&](const QString& t) { log.append(t); },
                [&](const QString& t) { mess.append(t); });
    op.writeLog(QStringLiteral("c"));
    EXPECT_EQ(log, QStringList({"a", "b", "c"}));
    EXPECT_EQ(mess, QStringList({"m"}));
    op.setSinks({}, {});
    op.writeLog(QStringLiteral("d"));
    // Without a sink, lines wait again. Only "d" is there, so lines already handed over are not
    // kept.
    EXPECT_EQ(op.takePendingLog(), QStringList({"d"}));
}

TEST_F(QtOperatorTest, BusyPointerIsTheWaitCursorUntilSwitchedOff) {
    // The override cursor belongs to the application, so one left by an earlier test would spoil
    // the checks below.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    op.setBusy(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    op.setBusy(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    op.setBusy(false);  // unbalanced: nothing happens
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace korvel
