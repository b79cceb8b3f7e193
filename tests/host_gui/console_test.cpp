// The console window: its controls, the text sinks, the port box, the
// buttons with a real client, the quit question, the list's menu, the
// auto-start box, and the event model with real Qt dialogs.
#include "guitest.h"

#include "host_gui/ffeat.h"
#include "host_gui/ftray.h"
#include "host_gui/menustyle.h"
#include "host_gui/qtoperator.h"

#include "base/environment.h"
#include "base/settings.h"
#include "host/autorun.h"
#include "host/operatormodel.h"
#include "net/server.h"
#include "support/operatorscope.h"
#include "support/testenv.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>
#include <QTcpServer>

namespace korvel {
namespace {

using test::answerNextBox;
using test::answerNextInput;
using test::Client;
using test::spin;
using test::waitUntil;

// Types each character as a key with that text (any alphabet).
void typeText(QWidget* w, const QString& text) {
    // Key_unknown leaves the text as the sole clue to what was typed, so letters of any alphabet
    // take the same path. sendEvent delivers at once: when the function returns, the widget has
    // handled every key.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Joins a real server, a real console window and the Qt operator for each test. The operator's log
// and message texts come back through the sinks into the console's own boxes, so a test can read
// in the window what any part of the program wrote.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        env() = Environment{};
        env().programName = QStringLiteral("korvel");
        env().programFolder = QStringLiteral("/opt/korvel/bin");
        env().PortOverride = 0;  // the system picks a free port
        // The server comes first because the console is built on a reference to it.
        server = std::make_unique<Server>();
        console = std::make_unique<fFeat>(*server);
        // Ending the program is replaced by a counter, so a test can let the quit sequence run
        // through and then see how often it asked to end.
        console->setEndProgram([this] { ++ended; });
        op.setParentWindow(console.get());
        op.setSinks([this](const QString& t) { console->WriteLog(t); },
                    [this](const QString& t) { console->WriteMess(t); });
    }
    void TearDown() override {
        // The sinks capture the fixture and use the console, so they are cut before the console
        // goes. The console goes before the server, which it refers to.
        op.setSinks({}, {});
        console.reset();
        server.reset();
        env() = Environment{};
    }

    template <class T>
    T* child(const char* name) {
        // Looks the control up by object name and type. EXPECT is used because ASSERT cannot
        // return from a function with a value; a missing control therefore yields null, and a
        // caller that dereferences it crashes right after the reported failure.
        T* w = console->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString logText() { return child<QPlainTextEdit>("lStatus")->toPlainText(); }
    // Empty lines are dropped, so indexes count lines with text and not the rows seen in the box.
    QStringList logLines() { return logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    // Loads the console (it starts listening) and connects one client.
    void loadWithClient(Client& client) {
        console->load();
        // A fatal failure in here ends this helper but not the test that called it, so the test
        // goes on with a half-made set-up and may report further failures.
        ASSERT_TRUE(server->isListening());
        ASSERT_TRUE(client.connectTo(server->listeningPort()));
        // The client's side of a connection can be ready before the server has handled it; waiting
        // for the count makes sure the list and the tray already show the client.
        ASSERT_TRUE(waitUntil([&] { return server->connectedCount() == 1; }));
    }
    void selectLine(int row) { child<QListWidget>("lStat")->setCurrentRow(row); }
    // Finds a menu item by the key in its data, so the tests do not depend on captions. Returns
    // null for an unknown key, and the callers use the result unchecked.
    QAction* listAction(const QString& key) {
        for (QAction* a : console->listMenu()->actions())
            if (a->data().toString() == key) return a;
        return nullptr;
    }

    test::ScopedConfigHome home;
    QtOperator op;
    // Declared after the operator it refers to, so it is destroyed before that operator is.
    test::OperatorScope scope{op};
    std::unique_ptr<Server> server;
    std::unique_ptr<fFeat> console;
    int ended = 0;
};

// ---- one operator model, two views ----------------------------------------

// What another view (the web console) does through the shared model shows
// in the window at once.
TEST_F(ConsoleTest, ActionsOfAnotherViewShowInTheWindow) {
    Client client;
    loadWithClient(client);
    ASSERT_EQ(child<QListWidget>("lStat")->count(), 1);
    OperatorModel& model = console->model();
    ASSERT_EQ(model.connections().size(), 1);
    // The model and the window must give the same text for the same connection, as both are views
    // of one state.
    EXPECT_EQ(model.connections()[0].line, child<QListWidget>("lStat")->item(0)->text());

    model.clearLog();
    EXPECT_TRUE(logText().isEmpty());

    // Stopping through the model has to do what the window's own button does: swap the two buttons
    // and empty the list, since the connected client is dropped.
    model.stopListening();
    EXPECT_TRUE(child<QPushButton>("cCon")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("cDisCon")->isEnabled());
    EXPECT_EQ(child<QListWidget>("lStat")->count(), 0);
    EXPECT_TRUE(model.startListening());
    EXPECT_FALSE(child<QPushButton>("cCon")->isEnabled());
    EXPECT_TRUE(logText().contains(QStringLiteral("Сервер запущен.")));
}

// ---- the window's design --------------------------------------------------

struct ControlCase {
    const char* name;
    // A class name for QObject::inherits, so a control of a derived class passes as well.
    const char* kind;
    const char* caption;  // caption or initial text
};

// Walks the table of controls and compares kind, text, position and size with the design. The
// design measures are in twips and go through the console's own conversion, so the test holds at
// any screen resolution.
TEST_F(ConsoleTest, ControlsCarryTheirNamesCaptionsTextsAndDesignPositions) {
    const ControlCase cases[] = {
        {"Label2", "QLabel", "&Порт сервера:"},
        {"tPort", "QLineEdit", "400"},
        {"cCon", "QPushButton", "По&дключить"},
        {"cDisCon", "QPushButton", "Отклю&чить"},
        {"cClear", "QPushButton", "&Очистить log"},
        {"Label4", "QLabel", "Log-с&ервера"},
        {"lStatus", "QPlainTextEdit", ""},
        {"Label5", "QLabel", "&Сообщения клиентов серверу"},
        {"tMess", "QPlainTextEdit", ""},
        {"Label6", "QLabel", "С&татистика подключений"},
        {"lStat", "QListWidget", ""},
        {"cAutoStart", "QCheckBox", "&Автоматически запускаться при включении компьютера"},
        {"fMsg", "QGroupBox", "Отправка сообщений клиентам"},
        {"Label1", "QLabel", "Номер подключения:"},
        {"tNum", "QLineEdit", "0"},
        {"Label3", "QLabel", "Команда для отправки:"},
        {"tCom", "QPlainTextEdit", ""},
        {"cSend", "QPushButton", "Send"},
    };
    EXPECT_EQ(console->windowTitle(), QStringLiteral("Сервер"));
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* w = console->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        // At most one of the casts below succeeds for a control in the table. A list widget
        // matches none of them and keeps the empty caption, which is what its row expects.
        QString caption;
        if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) caption = e->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
        if (auto* t = qobject_cast<QPlainTextEdit*>(w)) caption = t->toPlainText();
        if (auto* g = qobject_cast<QGroupBox*>(w)) caption = g->title();
        EXPECT_EQ(caption, QString::fromUtf8(c.caption));

        const QRect design = fFeat::designRect(QLatin1String(c.name));
        EXPECT_EQ(w->x(), console->twipsX(design.left()));
        EXPECT_EQ(w->y(), console->twipsY(design.top()));
        if (w->objectName() == QLatin1String("cAutoStart")) {
            // This box may grow beyond its design width when the font makes the caption longer, so
            // two lower bounds stand in for an exact width; the height stays as designed.
            EXPECT_GE(w->width(), console->twipsX(design.width()));  // never cut
            EXPECT_GE(w->width(), w->sizeHint().width());
            EXPECT_EQ(w->height(), console->twipsY(design.height()));
        } else if (design.width() > 0) {
            EXPECT_EQ(w->width(), console->twipsX(design.width()));
            EXPECT_EQ(w->height(), console->twipsY(design.height()));
        } else {
            // A design width of 0 means that the control takes the size its text asks for.
            EXPECT_EQ(w->size(), w->sizeHint());  // sized to its text
        }
    }
    // 15 twips a pixel at 96 dots per inch.
    EXPECT_EQ(console->twipsX(7815), qRound(7815 / 15.0 * console->logicalDpiX() / 96.0));
    // At 96 dots per inch this is 521 by 354 pixels: 7815 / 15 and 5310 / 15.
    EXPECT_EQ(console->size(), QSize(console->twipsX(7815), console->twipsY(5310)));
    // The labels' access keys lead to the controls below them.
    EXPECT_EQ(child<QLabel>("Label2")->buddy(), child<QWidget>("tPort"));
    EXPECT_EQ(child<QLabel>("Label4")->buddy(), child<QWidget>("lStatus"));
    EXPECT_EQ(child<QLabel>("Label5")->buddy(), child<QWidget>("tMess"));
    EXPECT_EQ(child<QLabel>("Label6")->buddy(), child<QWidget>("lStat"));
    // The raw frame panel is never shown; cSend is its default button.
    console->show();
    EXPECT_FALSE(child<QWidget>("fMsg")->isVisible());
    EXPECT_TRUE(child<QPushButton>("cSend")->isDefault());
    // Proves that the window really is on screen; without it the check on fMsg would also pass
    // with the whole console hidden.
    EXPECT_TRUE(child<QWidget>("lStat")->isVisible());
}

// ---- the text sinks -------------------------------------------------------

TEST_F(ConsoleTest, WriteLogAddsLinesWithoutALeadingBreakAndShowsTheNewest) {
    auto* log = child<QPlainTextEdit>("lStatus");
    auto* mess = child<QPlainTextEdit>("tMess");
    console->WriteLog(QStringLiteral("первая"));
    EXPECT_EQ(log->toPlainText(), QStringLiteral("первая"));
    console->WriteLog(QStringLiteral("вторая"));
    console->WriteLog(QStringLiteral("Error 2 opening key\r\nNo such file"));
    // The CR LF inside the third text counts as one break, so three calls give four lines.
    EXPECT_EQ(log->toPlainText(),
              QStringLiteral("первая\nвторая\nError 2 opening key\nNo such file"));
    // The cursor at the end keeps the newest line in view.
    EXPECT_TRUE(log->textCursor().atEnd());
    EXPECT_TRUE(mess->toPlainText().isEmpty());

    // This is the free function, not the console's method: it takes the way through the current
    // operator and its message sink, so it also checks the wiring made in SetUp.
    WriteMess(QStringLiteral("Сообщение: 'x' из массива: 0"));  // through the operator
    EXPECT_EQ(mess->toPlainText(), QStringLiteral("Сообщение: 'x' из массива: 0"));

    // cClear empties the log only.
    child<QPushButton>("cClear")->click();
    EXPECT_TRUE(log->toPlainText().isEmpty());
    EXPECT_FALSE(mess->toPlainText().isEmpty());
    // After clearing, the box counts as empty again, so this line gets no break before it.
    console->WriteLog(QStringLiteral("после"));
    EXPECT_EQ(log->toPlainText(), QStringLiteral("после"));
}

// The box's text is the lines joined by CR LF: a line break goes before
// every line but the first written to an empty box, empty lines included.
TEST_F(ConsoleTest, WriteLogJoinsEveryLineWithOneBreakAndAnEmptyBoxTakesNone) {
    // Empty lines written to an empty box leave it empty, so "", "", "a" shows just a. A text's
    // own break adds to the joining one: "a\r\n" and then "b" give one empty line between them. A
    // lone CR also breaks the line.
    const struct {
        std::vector<const char*> lines;
        const char* shown;
    } cases[] = {
        {{"", "a"}, "a"},           {{"", "", "a"}, "a"},       {{"a", "", "b"}, "a\n\nb"},
        {{"a", ""}, "a\n"},         {{"a\r\n", "b"}, "a\n\nb"}, {{"\r\n", "a"}, "\n\na"},
        {{"a\rb", "c"}, "a\nb\nc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        for (auto* box : {child<QPlainTextEdit>("lStatus"), child<QPlainTextEdit>("tMess")}) {
            // Both boxes follow the same rule, and each case has to start from an empty box
            // because the first line is treated differently.
            box->clear();
            for (const char* line : c.lines) {
                if (box->objectName() == QLatin1String("lStatus"))
                    console->WriteLog(QString::fromUtf8(line));
                else
                    console->WriteMess(QString::fromUtf8(line));
            }
            EXPECT_EQ(box->toPlainText(), QString::fromUtf8(c.shown))
                << box->objectName().toStdString();
            EXPECT_TRUE(box->textCursor().atEnd());
        }
    }
}

TEST_F(ConsoleTest, TheLogKeepsTheNewestLines) {
    auto* log = child<QPlainTextEdit>("lStatus");
    // Writes the numbers 0 to kMaxLogLines + 4, five more than fit. The five oldest, 0 to 4, must
    // fall out, so the box starts with 5.
    for (int i = 0; i < fFeat::kMaxLogLines + 5; ++i) console->WriteLog(QString::number(i));
    EXPECT_EQ(log->blockCount(), fFeat::kMaxLogLines);
    EXPECT_TRUE(log->toPlainText().startsWith(QStringLiteral("5\n")));
    EXPECT_TRUE(log->toPlainText().endsWith(QString::number(fFeat::kMaxLogLines + 4)));
}

// A client's frame can be up to a megabyte, and the dispatcher logs an
// unknown one whole: the box shows such a text cut, so that laying it out
// cannot stall the server and ten thousand of them cannot fill the memory.
TEST_F(ConsoleTest, ATextTooLongForTheBoxIsShownCut) {
    const int max = fFeat::kMaxTextChars;
    const QString head = QStringLiteral("Неизвестная команда для сервера: '");
    // A text of exactly max characters is shown whole. A longer one keeps its first max characters
    // and gains an ellipsis, so it shows max + 1. In the last case the emoji's two units sit at
    // positions max - 1 and max; a cut after max units would keep half of it, so the cut moves
    // back by one and the result is max units long with the ellipsis.
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QString(max, QLatin1Char('x')), QString(max, QLatin1Char('x'))},
        {head + QString(300000, QLatin1Char('x')),
         head + QString(max - head.size(), QLatin1Char('x')) + QChar(0x2026)},
        // A character of two UTF-16 units is not cut in half.
        {QString(max - 1, QLatin1Char('x')) + QStringLiteral("\U0001F600yz"),
         QString(max - 1, QLatin1Char('x')) + QChar(0x2026)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        for (auto* box : {child<QPlainTextEdit>("lStatus"), child<QPlainTextEdit>("tMess")}) {
            box->clear();
            if (box->objectName() == QLatin1String("lStatus"))
                console->WriteLog(c.text);
            else
                console->WriteMess(c.text);
            const QString shown = box->toPlainText();
            // The lengths are compared first because they make a short and telling failure message
            // for texts this long.
            EXPECT_EQ(shown.size(), c.shown.size()) << box->objectName().toStdString();
            // A plain truth check keeps a failure from printing both long texts; the last 20
            // characters are enough to judge the cut.
            EXPECT_TRUE(shown == c.shown) << shown.right(20).toStdString();
        }
    }
}

// ---- the port box -----------------------------------------------------------

TEST_F(ConsoleTest, KeyAllowedTakesControlKeysDigitsAndTheComma) {
    // Control codes are let through so that editing keys still work in the box, but not the whole
    // range: 26 passes, while 27 and 127 below are refused.
    for (int code : std::initializer_list<int>{8, 9, 13, 22, 26, '0', '5', '9', ','})
        EXPECT_TRUE(fFeat::KeyAllowed(code)) << code;
    for (int code : std::initializer_list<int>{27, ' ', '.', '-', 'a', 'Z', 0x0439 /* й */, 127})
        EXPECT_FALSE(fFeat::KeyAllowed(code)) << code;
}

TEST_F(ConsoleTest, PortBoxSwallowsLettersAndStoresEveryNumericText) {
    auto* port = child<QLineEdit>("tPort");
    port->clear();
    EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("Server.Port"), QStringLiteral("none")),
              QStringLiteral("none"));  // the empty text is not stored
    QStringList stored;
    // Qt calls the slots of a signal in the order they were connected. This one comes after the
    // console's own, so it reads the store after the console has handled the same change.
    QObject::connect(port, &QLineEdit::textChanged, [&] {
        stored.append(ReadSetting(SectionData, QStringLiteral("Server.Port"), QString()));
    });
    // The letters a, x and й are swallowed without changing the text, so seven keys cause four
    // changes and four stored values.
    typeText(port, QStringLiteral("4a0x1й0"));
    EXPECT_EQ(port->text(), QStringLiteral("4010"));
    EXPECT_EQ(stored, QStringList({"4", "40", "401", "4010"}));

    QTest::keyClick(port, Qt::Key_Backspace);  // a control key passes
    EXPECT_EQ(port->text(), QStringLiteral("401"));
    typeText(port, QStringLiteral(",5"));
    EXPECT_EQ(port->text(), QStringLiteral("401,5"));  // the comma is accepted
    QTest::keyClick(port, Qt::Key_Home);               // keys without a character pass
    QTest::keyClick(port, Qt::Key_Delete);
    // Home puts the cursor before the first character, so Delete takes the 4 of 401,5.
    EXPECT_EQ(port->text(), QStringLiteral("01,5"));

    port->selectAll();
    QTest::keyClick(port, Qt::Key_Backspace);
    EXPECT_EQ(port->text(), QString());
    EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("Server.Port"), QString()),
              QStringLiteral("01,5"));  // clearing the box stores nothing
}

TEST_F(ConsoleTest, PortBoxSelectsItsTextWhenItGetsTheFocus) {
    // The window has to be shown and active, or the focus changes below would not reach the
    // controls.
    console->show();
    console->activateWindow();
    QApplication::setActiveWindow(console.get());
    auto* port = child<QLineEdit>("tPort");
    auto* mess = child<QWidget>("tMess");
    // The focus starts elsewhere, since setting it on a control that already has it sends no
    // event.
    mess->setFocus();
    // The cursor is placed inside the text without a selection, so the selection and the position
    // 0 found later must come from gaining the focus.
    port->setCursorPosition(1);
    port->setFocus(Qt::MouseFocusReason);
    // Waits instead of checking at once, so the test also holds if the selection is made after the
    // focus event.
    ASSERT_TRUE(waitUntil([&] { return port->hasSelectedText(); }));
    EXPECT_EQ(port->selectedText(), QStringLiteral("400"));
    EXPECT_EQ(port->cursorPosition(), 0);
}

// A port from the command line is put into the box at load and so stored;
// one that nothing could listen on (0 lets the system choose) is shown but
// not stored, or every later start would use it.
TEST_F(ConsoleTest, LoadPutsTheStartupPortIntoTheBoxAndStoresIt) {
    // A usable port is stored first, so the checks can tell "not stored" from "stored as 0".
    WriteSetting(SectionData, QStringLiteral("Server.Port"), QStringLiteral("4321"));
    env().PortOverride = 0;
    console->load();
    EXPECT_EQ(child<QLineEdit>("tPort")->text(), QStringLiteral("0"));
    EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("Server.Port"), QString()),
              QStringLiteral("4321"));
    EXPECT_TRUE(server->isListening());
    EXPECT_NE(server->listeningPort(), 0);
    // The box keeps what was asked for; the log names the port given.
    EXPECT_TRUE(logLines().last().endsWith(QStringLiteral(". Слушаем порт: ") +
                                           QString::number(server->listeningPort())))
        << logText().toStdString();

    // The same console is loaded a second time below, now with a real port; listening has to end
    // first so that the server can start on it.
    server->stopListening();
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
    env().PortOverride = probe.serverPort();
    // The probe just finds a port that is free now. It must let go of it before the console tries
    // to listen there.
    probe.close();
    console->load();
    EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("Server.Port"), QString()),
              QString::number(env().PortOverride));
    EXPECT_EQ(server->listeningPort(), env().PortOverride);
}

// The tray, the list's menu and the auto-start box are ready before listening
// starts, and what checking the box logs comes before the start line.
TEST_F(ConsoleTest, LoadBuildsTrayMenuAndAutoStartBeforeListeningStarts) {
    // With this flag load() checks the box, and checking it writes the auto-start entry. The
    // blocking file makes that fail, which leaves an error in the log whose place can be compared
    // with the start line.
    WriteSetting(SectionData, QStringLiteral("AutoLoadKorvel"), QStringLiteral("1"));
    // The autostart folder cannot be made: a file stands in its place.
    QFile blocker(home.path() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    bool trayReady = false, menuReady = false, boxChecked = false;
    QString portAtStart;
    // The state is recorded inside the signal, at the moment listening begins; looking after
    // load() has returned could not show the order. The console as context object ends the
    // connection when it is destroyed.
    QObject::connect(server.get(), &Server::controlsChanged, console.get(), [&] {
        // The signal also stands for changes while the server is not listening; those must not
        // overwrite the recorded values.
        if (!server->isListening()) return;
        trayReady = console->tray() && console->tray()->itemCount() == 8;
        menuReady = console->listMenu() != nullptr;
        boxChecked = child<QCheckBox>("cAutoStart")->isChecked();
        portAtStart = child<QLineEdit>("tPort")->text();
    });
    console->load();
    ASSERT_TRUE(server->isListening());
    EXPECT_TRUE(trayReady);
    EXPECT_TRUE(menuReady);
    EXPECT_TRUE(boxChecked);
    EXPECT_EQ(portAtStart, QStringLiteral("0"));
    const QStringList lines = logLines();
    // The failure text contains a line break and so takes two lines; with the start line that
    // makes at least three.
    ASSERT_GE(lines.size(), 3) << logText().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Error "))) << lines[0].toStdString();
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Сервер запущен. ")));
}

// ---- listening, with a real client ---------------------------------------

TEST_F(ConsoleTest, ConnectAndDisconnectButtonsStartAndStopListening) {
    Client client;
    loadWithClient(client);
    // Kept because the box holds 0: the second start may get another port, and the first start
    // line must name this one.
    const quint16 firstPort = server->listeningPort();
    auto* cCon = child<QPushButton>("cCon");
    auto* cDisCon = child<QPushButton>("cDisCon");
    EXPECT_FALSE(cCon->isEnabled());
    EXPECT_TRUE(cDisCon->isEnabled());
    auto* list = child<QListWidget>("lStat");
    ASSERT_EQ(list->count(), 1);
    // The row is made of slot number, address and the client's own port, which tells several
    // clients from one address apart.
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("0 - 127.0.0.1 (%1)").arg(client.localPort()));
    EXPECT_EQ(console->tray()->ToolTip(), QStringLiteral("Лирдана :: 1.0.0 (1 подлючений)"));

    cDisCon->click();
    // Stopping does more than refuse newcomers: clients already connected are cut off as well.
    EXPECT_TRUE(client.waitClosed());
    EXPECT_FALSE(server->isListening());
    EXPECT_TRUE(cCon->isEnabled());
    EXPECT_FALSE(cDisCon->isEnabled());
    EXPECT_EQ(child<QListWidget>("lStat")->count(), 0);
    EXPECT_EQ(console->tray()->ToolTip(), QStringLiteral("Лирдана :: 1.0.0 (0 подлючений)"));

    cCon->click();
    EXPECT_TRUE(server->isListening());
    EXPECT_FALSE(cCon->isEnabled());
    Client again;
    // A real connection confirms that the second start listens, beyond what the flags and buttons
    // say.
    EXPECT_TRUE(again.connectTo(server->listeningPort()));

    // The box's "0" lets the system pick: each start line names the port it gave.
    const auto started = [](quint16 port) {
        // The pattern is tied to both ends of the line, so text after the port number fails. Date
        // and time are matched by shape only, as 12.34.5678 90:12 would be, because the moment of
        // the run is not known.
        return QRegularExpression(
            QStringLiteral(
                "^Сервер запущен\\. \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d\\. Слушаем порт: ") +
            QString::number(port) + QLatin1Char('$'));
    };
    const QRegularExpression stopped(
        QStringLiteral("^Сервер остановлен! \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"));
    QStringList stamps;
    for (const QString& line : logLines())
        if (line.startsWith(QStringLiteral("Сервер "))) stamps.append(line);
    // Start, stop, start. Lines about clients do not begin with the word filtered for and are left
    // out of the count.
    ASSERT_EQ(stamps.size(), 3) << logText().toStdString();
    EXPECT_TRUE(started(firstPort).match(stamps[0]).hasMatch()) << stamps[0].toStdString();
    EXPECT_TRUE(stopped.match(stamps[1]).hasMatch()) << stamps[1].toStdString();
    EXPECT_TRUE(started(server->listeningPort()).match(stamps[2]).hasMatch())
        << stamps[2].toStdString();
}

TEST_F(ConsoleTest, AnsweringNoToTheQuitQuestionLeavesTheServerServing) {
    Client client;
    loadWithClient(client);
    // The answer has to be arranged before close(), because the question is modal and close() does
    // not return until it is answered.
    auto seen = answerNextBox(QMessageBox::No);
    console->close();  // the close button
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->title, QStringLiteral("Лирдана"));
    EXPECT_EQ(seen->text, QStringLiteral("Выходим. Уверены?"));
    EXPECT_EQ(seen->icon, QMessageBox::Question);
    EXPECT_EQ(seen->buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(ended, 0);
    // With No the quit sequence must have taken nothing down yet: the icon, the listening server
    // and, checked below, the client's service are all still there.
    EXPECT_NE(console->tray(), nullptr);
    EXPECT_TRUE(server->isListening());

    client.send(QStringLiteral("$Get_Man_Norm"));  // the norms base is not open here
    ASSERT_TRUE(client.waitFrames(1));
    EXPECT_EQ(client.frames().first(), QStringLiteral("$No_Fiz_NormDB"));
    EXPECT_FALSE(client.closed());

    // Yes: the tray icon goes, and the program ends.
    answerNextBox(QMessageBox::Yes);
    // Calls the sequence directly instead of closing the window; true means that the program may
    // end. The counter reaches 1, so the earlier No did not count.
    EXPECT_TRUE(console->quitSequence());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(console->tray(), nullptr);
}

// A question box is open while a client sends: its request waits for the
// answer, then it is served.
TEST_F(ConsoleTest, ARequestThatArrivesWhileAQuestionIsOpenIsAnsweredAfterIt) {
    Client client;
    loadWithClient(client);
    // -1 shows that the callback did not run, which 0 could not, being a valid result for the
    // frames.
    int heldWhileOpen = -1;
    int framesWhileOpen = -1;
    auto seen = test::onNextModal([&](QWidget* w) {
        client.send(QStringLiteral("$Get_Man_Norm"));
        // The data reaches the server, which holds it while the box is open.
        waitUntil([&] { return server->heldEventCount() > 0; });
        // More time with the box still open, so that an answer sent too early would have arrived
        // and be counted below.
        spin(150);
        heldWhileOpen = server->heldEventCount();
        framesWhileOpen = int(client.frames().size());
        // Answering No ends the modal loop, lets quitSequence() return and leaves the server
        // running to handle what it held.
        qobject_cast<QMessageBox*>(w)->button(QMessageBox::No)->click();
    });
    console->quitSequence();
    ASSERT_TRUE(seen->seen);
    EXPECT_GE(heldWhileOpen, 1);
    EXPECT_EQ(framesWhileOpen, 0);
    ASSERT_TRUE(client.waitFrames(1));
    EXPECT_EQ(client.frames(), QStringList{QStringLiteral("$No_Fiz_NormDB")});
    // The held request was handed on, not copied: nothing is left that could be answered a second
    // time.
    EXPECT_EQ(server->heldEventCount(), 0);
}

// An eleventh client raises a notice; the box it opens blocks nobody.
TEST_F(ConsoleTest, TheNoRoomNoticeDoesNotStopTheServiceOfTheOthers) {
    console->load();
    std::vector<std::unique_ptr<Client>> clients;
    // Takes up every slot, so that the next connection finds none.
    for (int i = 0; i < Server::kSlotCount; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->connectTo(server->listeningPort()));
    }
    ASSERT_TRUE(waitUntil([&] { return server->connectedCount() == Server::kSlotCount; }));
    QTcpSocket eleventh;
    eleventh.connectToHost(QStringLiteral("127.0.0.1"), server->listeningPort());
    ASSERT_TRUE(waitUntil([&] { return !op.openNotices().isEmpty(); }));
    // The refused client is disconnected by the server and not left waiting for a slot.
    ASSERT_TRUE(waitUntil([&] { return eleventh.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(op.openNotices().first()->text(), QStringLiteral("Нет места для подключения!"));
    // The notice is an ordinary window and not a modal one; a modal box would hold back the
    // requests of the clients already connected, as the test above shows.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    clients.front()->send(QStringLiteral("$Get_Man_Norm"));
    ASSERT_TRUE(clients.front()->waitFrames(1));  // served while the box is open
    EXPECT_FALSE(op.openNotices().isEmpty());
    // The refused client never shows up as a row.
    EXPECT_EQ(child<QListWidget>("lStat")->count(), Server::kSlotCount);
}

// ---- the list's context menu ----------------------------------------------

TEST_F(ConsoleTest, ListMenuHasItsTwoItemsWithKeys) {
    // The menu can be built on its own, without load() and thus without listening.
    console->Load_PMenu();
    QMenu* menu = console->listMenu();
    ASSERT_NE(menu, nullptr);
    // As a child of the list, the menu is deleted together with it.
    EXPECT_EQ(menu->parentWidget(), child<QWidget>("lStat"));
    QStringList items;
    for (QAction* a : menu->actions())
        if (!a->data().toString().isEmpty())
            items << a->text() + QLatin1Char('=') + a->data().toString();
    EXPECT_EQ(items, QStringList({QStringLiteral("Отправить сообщение=send_mess"),
                                  QStringLiteral("Отключить=discon")}));
    for (const QString& key : {QStringLiteral("send_mess"), QStringLiteral("discon")}) {
        EXPECT_TRUE(listAction(key)->isEnabled());
        EXPECT_FALSE(listAction(key)->isChecked());
        EXPECT_TRUE(listAction(key)->icon().isNull());
    }
}

TEST_F(ConsoleTest, DisconnectFromTheMenuTellsTheClientAndClosesIt) {
    Client client;
    loadWithClient(client);
    selectLine(0);
    listAction(QStringLiteral("discon"))->trigger();
    // The client has to receive the farewell text before the connection closes, so the order is to
    // send first and disconnect afterwards.
    ASSERT_TRUE(client.waitFrames(1));
    EXPECT_EQ(client.frames().first(), QStringLiteral("$Mess=Администратор системы отключил Вас!"));
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(child<QListWidget>("lStat")->count(), 0);
    // Dropping one client leaves the server listening for others.
    EXPECT_TRUE(server->isListening());
}

TEST_F(ConsoleTest, DisconnectWithNoSelectionShowsTheErrorBox) {
    Client client;
    loadWithClient(client);
    auto seen = answerNextBox(QMessageBox::Ok);
    // No row was selected after loading, so the command has no target. It must report that instead
    // of choosing the sole client by itself.
    listAction(QStringLiteral("discon"))->trigger();
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->title, QStringLiteral("Велдора"));
    EXPECT_EQ(seen->text, QStringLiteral("Не выбран клиент для отключения!\n\n\nКод: 0"));
    EXPECT_EQ(seen->icon, QMessageBox::Critical);
    // Gives a wrongly sent disconnect time to arrive before the client is checked.
    spin(50);
    EXPECT_FALSE(client.closed());
    EXPECT_EQ(server->connectedCount(), 1);
}

TEST_F(ConsoleTest, SendMessageSendsTheTextAndNothingForAnEmptyOneOrCancel) {
    Client client;
    loadWithClient(client);
    selectLine(0);
    const QString line = child<QListWidget>("lStat")->item(0)->text();

    // An empty string stands for OK pressed on an empty field, and nullopt further down for
    // Cancel. Both must send nothing, though they reach the code in different ways.
    auto empty = answerNextInput(QString());
    listAction(QStringLiteral("send_mess"))->trigger();
    ASSERT_TRUE(empty->seen);
    EXPECT_EQ(empty->title, QStringLiteral("Отправка сообщений"));
    EXPECT_EQ(empty->label, QStringLiteral("Собщение для ") + line + QLatin1Char(':'));

    auto cancelled = answerNextInput(std::nullopt);
    listAction(QStringLiteral("send_mess"))->trigger();
    ASSERT_TRUE(cancelled->seen);

    auto text = answerNextInput(QStringLiteral("Обед готов"));
    listAction(QStringLiteral("send_mess"))->trigger();
    ASSERT_TRUE(text->seen);
    // The first frame the client gets is the one with a text.
    ASSERT_TRUE(client.waitFrames(1));
    // Waits a little longer so that a second, unwanted frame would also be in the list; the
    // comparison is with the full list and not just its first entry.
    spin(50);
    EXPECT_EQ(client.frames(), QStringList{QStringLiteral("$Mess=Обед готов")});
}

TEST_F(ConsoleTest, ListMenuOpensAtTheMouseAndAtTheListCornerByTheMenuKey) {
    Client client;
    loadWithClient(client);
    console->show();
    auto* list = child<QListWidget>("lStat");
    QMenu* menu = console->listMenu();

    const QPoint at(20, 10);
    // Mouse events of a scrolling list go to its viewport, so the position is mapped from there.
    // The menu key goes to the list itself, and the corner below is the list's own.
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, at);
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    EXPECT_EQ(menu->pos(), list->viewport()->mapToGlobal(at));
    // Hidden before the next step, or waiting for visibility would succeed at once on the menu
    // that is still open.
    menu->hide();

    QTest::keyRelease(list, Qt::Key_Menu);
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    EXPECT_EQ(menu->pos(), list->mapToGlobal(QPoint(0, 0)));
    menu->hide();

    // A left release opens nothing.
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    // That nothing opens can only be seen by letting some time pass first.
    spin(30);
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(ConsoleTest, ListMenuTakesItsStyleFromTheSettings) {
    // Header style 0 means a menu without a header, and 2 further down means one with it.
    // Load_PMenu reads the settings on each call, so a changed style shows after loading again.
    WriteSetting(SectionUserInterface, QStringLiteral("HeaderStyle"), QStringLiteral("0"));
    WriteSetting(SectionUserInterface, QStringLiteral("GradientHighlight"), QStringLiteral("yes"));
    console->Load_PMenu();
    EXPECT_EQ(menuHeader(console->listMenu()), nullptr);
    // "yes" is no truth value: the default (no gradient) holds.
    EXPECT_EQ(console->listMenu()->styleSheet(), menuStyleSheet(MenuStyle{true, false, false, 0}));

    WriteSetting(SectionUserInterface, QStringLiteral("HeaderStyle"), QStringLiteral("2"));
    WriteSetting(SectionUserInterface, QStringLiteral("OfficeXpStyle"), QStringLiteral("False"));
    console->Load_PMenu();
    EXPECT_NE(menuHeader(console->listMenu()), nullptr);
    // Compared with the first style, OfficeXpStyle=False has turned the first field to false and
    // HeaderStyle=2 is in the last; the gradient setting is still the unusable "yes" and keeps its
    // default.
    EXPECT_EQ(console->listMenu()->styleSheet(), menuStyleSheet(MenuStyle{false, false, false, 2}));
}

// ---- the raw frame panel ------------------------------------------------

TEST_F(ConsoleTest, RawPanelSendsTheCommandBoxToTheNamedSlot) {
    // Tries a number outside the slots, an empty one and a connected slot in turn. Just the last
    // may send, and the box's text goes out as it stands, with no prefix added.
    Client client;
    loadWithClient(client);
    auto* num = child<QLineEdit>("tNum");
    auto* com = child<QPlainTextEdit>("tCom");
    com->setPlainText(QStringLiteral("$Mess=строка"));
    num->setText(QStringLiteral("11"));  // no such slot: nothing
    child<QPushButton>("cSend")->click();
    num->setText(QString());
    child<QPushButton>("cSend")->click();
    num->setText(QStringLiteral("0"));
    child<QPushButton>("cSend")->click();
    ASSERT_TRUE(client.waitFrames(1));
    spin(30);
    // One frame in total: the two earlier clicks left nothing behind that arrives late.
    EXPECT_EQ(client.frames(), QStringList{QStringLiteral("$Mess=строка")});
}

// Leaving the slot-number box: a text that is no number is emptied, a free
// slot is logged, any other number keeps the focus in the box with its box.
TEST_F(ConsoleTest, LeavingTheSlotNumberBoxChecksTheNumber) {
    Client client;
    loadWithClient(client);  // slot 0 is connected
    console->show();
    QApplication::setActiveWindow(console.get());
    child<QGroupBox>("fMsg")->show();  // to move the focus in and out of it
    auto* num = child<QLineEdit>("tNum");
    auto* port = child<QLineEdit>("tPort");
    const QString notActive = QStringLiteral("Текущее подключение не активно!");
    const QString noSuch = QStringLiteral(
        "Такого подключения не существует!\nНачало массива подключений: 0\n"
        "Конец массива подключений: 9");
    // Slots run from 0 to 9. Slot 0 is connected, so it passes silently; 3 and 9 are free and get
    // logged. 10 and -1 lie outside, and 0,5 is a number but no slot, so these open the box.
    // Blanks around 9 are accepted and stay as typed.
    const struct {
        const char* text;
        const char* after;  // the box's text once left
        bool logged;
        bool box;
    } cases[] = {
        {"abc", "", false, false}, {"", "", false, false},      {"0", "0", false, false},
        {"3", "3", true, false},   {" 9 ", " 9 ", true, false}, {"10", "10", false, true},
        {"-1", "-1", false, true}, {"0,5", "0,5", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A closed box leaves no active window on this platform.
        QApplication::setActiveWindow(console.get());
        num->setFocus();
        // The check runs on leaving the field, so the field must really have the focus before the
        // text is set and the focus moved away.
        ASSERT_TRUE(waitUntil([&] { return num->hasFocus(); }));
        num->setText(QString::fromUtf8(c.text));
        // Empties the log, so the comparison below sees just this case's line. A click made by the
        // program does not move the focus, so the check is not set off early.
        child<QPushButton>("cClear")->click();
        std::shared_ptr<test::SeenDialog> seen;
        // Arranged only where a box is expected; a waiting answer left over from another case
        // could otherwise catch a later box.
        if (c.box) seen = answerNextBox(QMessageBox::Ok);
        port->setFocus();
        // Time for the check and its box to run, should they come after the focus event itself.
        spin(50);
        EXPECT_EQ(num->text(), QString::fromUtf8(c.after));
        EXPECT_EQ(logText(), c.logged ? notActive : QString());
        if (c.box) {
            ASSERT_TRUE(seen->seen);
            EXPECT_EQ(seen->title, QStringLiteral("Лирдана"));
            EXPECT_EQ(seen->text, noSuch);
            EXPECT_EQ(seen->icon, QMessageBox::NoIcon);
            EXPECT_EQ(seen->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            // The focus stays in the box.
            EXPECT_TRUE(waitUntil([&] { return console->focusWidget() == num; }));
        } else {
            // For the other texts the focus must have moved on to the port box, including the
            // emptied and the logged ones.
            EXPECT_EQ(console->focusWidget(), port);
        }
    }
}

// ---- the auto-start box ---------------------------------------------------

TEST_F(ConsoleTest, AutoStartBoxWritesAndRemovesTheEntryAndStoresTheFlag) {
    auto* box = child<QCheckBox>("cAutoStart");
    const QString entry = autoStartEntryPath(QStringLiteral("korvel"));
    // Makes sure that the entry lies inside the scoped home before a click writes or deletes
    // anything, so a run does not touch the auto-start folder of the person running it.
    ASSERT_TRUE(entry.startsWith(home.path()));

    // The first click checks the box and so writes the entry; the second one, below, unchecks it
    // and removes the entry.
    box->click();
    ASSERT_TRUE(QFile::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The command is put together from programFolder and programName as set in SetUp.
    EXPECT_TRUE(
        QString::fromUtf8(file.readAll()).contains(QStringLiteral("/opt/korvel/bin/korvel")));
    EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("AutoLoadKorvel"), QString()),
              QStringLiteral("1"));

    box->click();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("AutoLoadKorvel"), QString()),
              QStringLiteral("0"));
}

TEST_F(ConsoleTest, LoadChecksTheAutoStartBoxFromTheStoredFlagAndWritesTheEntryAgain) {
    const QString entry = autoStartEntryPath(QStringLiteral("korvel"));
    WriteSetting(SectionData, QStringLiteral("AutoLoadKorvel"), QStringLiteral("1"));
    console->load();
    EXPECT_TRUE(child<QCheckBox>("cAutoStart")->isChecked());
    // The entry did not exist before load(), so checking the box from the stored flag must have
    // written it, just as a click would.
    EXPECT_TRUE(QFile::exists(entry));

    // Any other stored value leaves the box and the list alone.
    QFile::remove(entry);
    WriteSetting(SectionData, QStringLiteral("AutoLoadKorvel"), QStringLiteral("0"));
    // A new console is needed because the first one's box is already checked. It shares the
    // fixture's server and is destroyed before it.
    fFeat other(*server);
    other.load();
    EXPECT_FALSE(other.findChild<QCheckBox*>(QStringLiteral("cAutoStart"))->isChecked());
    EXPECT_FALSE(QFile::exists(entry));
}

// ---- showing and hiding ---------------------------------------------------

TEST_F(ConsoleTest, TheConsoleStartsHiddenAndAMinimisedConsoleHides) {
    console->load();
    // The argument tells whether there is a notification area. With one, the console can stay
    // hidden, as the tray icon brings it back.
    console->showAtStart(true);
    EXPECT_FALSE(console->isVisible());

    console->showConsole();
    EXPECT_TRUE(console->isVisible());
    EXPECT_FALSE(console->isMinimized());

    console->setWindowState(Qt::WindowMinimized);
    // Hiding may follow the change of state later, so the test waits for it instead of checking at
    // once.
    EXPECT_TRUE(waitUntil([&] { return !console->isVisible(); }));

    // Without a notification area the console shows and stays reachable.
    fFeat alone(*server);
    // Without a tray icon a hidden window could not be called back, so it must be visible from the
    // start.
    alone.showAtStart(false);
    EXPECT_TRUE(alone.isVisible());
    alone.setWindowState(Qt::WindowMinimized);
    // Time for the hiding seen above to happen here too, if it were going to; the window has to
    // stay visible though minimised.
    spin(30);
    EXPECT_TRUE(alone.isVisible());
}

}  // namespace
}  // namespace korvel
