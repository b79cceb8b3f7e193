// The tray icon: fTray's items and their numbers, the mouse messages, and
// the console's handling of the icon's events and menu.
#include "guitest.h"

#include "host_gui/ffeat.h"
#include "host_gui/ftray.h"
#include "host_gui/programicons.h"
#include "host_gui/qtoperator.h"

#include "base/environment.h"
#include "base/failure.h"
#include "net/server.h"
#include "support/operatorscope.h"
#include "support/testenv.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QStyleHints>

namespace korvel {
namespace {

using test::answerNextBox;
using test::waitUntil;

// ---- fTray by itself -------------------------------------------------------

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner.setWindowIcon(programIcon(kWindowIconId));
        tray.Initialise(&owner);
    }
    // Declared before the tray and so destroyed after it: the pointer given to Initialise() stays
    // valid for the tray's whole life.
    QWidget owner;
    fTray tray;
};

TEST_F(TrayTest, ItemsAreNumberedFromOneAndFoundByKey) {
    EXPECT_EQ(tray.AddMenuItem(QStringLiteral("A"), QStringLiteral("a")), 1);
    // A separator takes a number like any other item, which is why the next one is 3.
    EXPECT_EQ(tray.AddMenuItem(QStringLiteral("-"), QString()), 2);
    EXPECT_EQ(tray.AddMenuItem(QStringLiteral("B"), QStringLiteral("b"), true), 3);
    EXPECT_EQ(tray.AddMenuItem(QStringLiteral("B2"), QStringLiteral("b")), 4);
    EXPECT_TRUE(tray.item(2)->isSeparator());
    EXPECT_EQ(tray.indexOfKey(QStringLiteral("b")), 3);  // the first with the key
    // 0 means not found. It cannot be mistaken for an item, since numbering starts at 1.
    EXPECT_EQ(tray.indexOfKey(QStringLiteral("none")), 0);

    EXPECT_TRUE(tray.Default(3));
    EXPECT_TRUE(tray.Default(QStringLiteral("b")));
    EXPECT_TRUE(tray.item(3)->font().bold());
    EXPECT_EQ(tray.PopupMenuObject()->defaultAction(), tray.item(3));
    tray.setDefault(1, true);  // one default at a time
    EXPECT_FALSE(tray.Default(3));
    EXPECT_FALSE(tray.item(3)->font().bold());
    EXPECT_TRUE(tray.item(1)->font().bold());

    tray.setChecked(QStringLiteral("a"), true);
    EXPECT_TRUE(tray.Checked(1));
    tray.EnableMenuItem(4, false);
    EXPECT_FALSE(tray.itemEnabled(4));
    // Numbers are positions, not lasting names: with the separator gone, the first item with key
    // "b" moves from 3 to 2.
    tray.RemoveMenuItem(2);
    EXPECT_EQ(tray.itemCount(), 3);
    EXPECT_EQ(tray.itemKey(2), QStringLiteral("b"));
}

TEST_F(TrayTest, AnInvalidItemNumberIsSubscriptOutOfRange) {
    tray.AddMenuItem(QStringLiteral("A"), QStringLiteral("a"));
    // With one item only 1 is valid, so these are the value below the range, the one just past its
    // end, and a negative.
    for (int bad : {0, 2, -1}) {
        SCOPED_TRACE(bad);
        // Caught by hand once to see which error it is; the calls below check only that a Failure
        // is thrown.
        try {
            tray.EnableMenuItem(bad, true);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& f) {
            EXPECT_TRUE(f.is(Error::SubscriptOutOfRange)) << f.number();
        }
        EXPECT_THROW(tray.RemoveMenuItem(bad), Failure);
        EXPECT_THROW(tray.Default(bad), Failure);
        EXPECT_THROW(tray.Checked(bad), Failure);
    }
    EXPECT_THROW(tray.Default(QStringLiteral("missing")), Failure);  // key not found: item 0
}

TEST_F(TrayTest, MouseMessagesRaiseTheirEvents) {
    QStringList raised;
    QObject::connect(&tray, &fTray::SysTrayMouseDown,
                     [&](int b) { raised << QStringLiteral("down%1").arg(b); });
    QObject::connect(&tray, &fTray::SysTrayMouseUp,
                     [&](int b) { raised << QStringLiteral("up%1").arg(b); });
    QObject::connect(&tray, &fTray::SysTrayMouseMove, [&] { raised << QStringLiteral("move"); });
    QObject::connect(&tray, &fTray::SysTrayDoubleClick,
                     [&](int b) { raised << QStringLiteral("dbl%1").arg(b); });
    // Nine numbers give seven events, in ascending order, so two of them raise nothing.
    for (int n = 511; n <= 519; ++n) tray.mouseMessage(n);
    EXPECT_EQ(raised, QStringList({"move", "down1", "up1", "dbl1", "down2", "up2", "dbl2"}));

    // What Qt reports becomes the same messages.
    raised.clear();
    emit tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
    emit tray.trayIcon()->activated(QSystemTrayIcon::Context);
    emit tray.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    emit tray.trayIcon()->activated(QSystemTrayIcon::MiddleClick);
    // A click arrives from Qt as one report but becomes a press and a release. The double click
    // adds only its own event, and the middle click adds none.
    EXPECT_EQ(raised, QStringList({"down1", "up1", "down2", "up2", "dbl1"}));

    // Two right clicks within the double-click interval are a right double
    // click; one after the interval is a click again.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // Waits out the interval, so that the right click sent above does not pair with the next one.
    test::spin(interval + 100);
    raised.clear();
    emit tray.trayIcon()->activated(QSystemTrayIcon::Context);
    test::spin(interval + 100);
    emit tray.trayIcon()->activated(QSystemTrayIcon::Context);
    emit tray.trayIcon()->activated(QSystemTrayIcon::Context);
    // The first click stands alone. The second is again a press and a release; the third comes
    // within the interval, so "dbl2" takes the place of its press, followed by the release.
    EXPECT_EQ(raised, QStringList({"down2", "up2", "down2", "up2", "dbl2", "up2"}));
}

TEST_F(TrayTest, ToolTipIsCutToItsFieldAndIconHandleIsKept) {
    tray.setToolTip(QStringLiteral("Лирдана :: 1.0.0"));
    EXPECT_EQ(tray.ToolTip(), QStringLiteral("Лирдана :: 1.0.0"));
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Лирдана :: 1.0.0"));
    const QString longTip(70, QLatin1Char('x'));
    tray.setToolTip(longTip);
    // 70 characters go in and the first 64 remain.
    EXPECT_EQ(tray.ToolTip(), longTip.left(64));

    const QIcon icon = programIcon(107);
    tray.setIconHandle(icon);
    // Equal cache keys mean the very icon that was passed in, not a redrawn copy with the same
    // picture.
    EXPECT_EQ(tray.IconHandle().cacheKey(), icon.cacheKey());
    EXPECT_EQ(tray.trayIcon()->icon().cacheKey(), icon.cacheKey());
}

TEST_F(TrayTest, MenuClickCarriesTheItemNumberAndKey) {
    tray.AddMenuItem(QStringLiteral("A"), QStringLiteral("a"));
    tray.AddMenuItem(QStringLiteral("-"), QString());
    tray.AddMenuItem(QStringLiteral("B"), QStringLiteral("b"));
    QSignalSpy spy(&tray, &fTray::MenuClick);
    tray.item(3)->trigger();
    ASSERT_EQ(spy.count(), 1);
    // The number counts the separator, so "B" is 3 although it is the second item that can be
    // clicked.
    EXPECT_EQ(spy.at(0).at(0).toInt(), 3);
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("b"));
}

TEST(ProgramIcons, ResourcesAreThereWithDistinctImages) {
    QList<QImage> images;
    for (int id = 101; id <= 113; ++id) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(hasProgramIcon(id));
        const QImage image = programIcon(id).pixmap(32, 32).toImage();
        ASSERT_FALSE(image.isNull());
        // Each image is compared with those before it, so after the loop every pair of the
        // thirteen has been compared. A resource registered twice under different numbers would
        // fail here.
        for (const QImage& other : images) EXPECT_NE(image, other);
        images.append(image);
    }
    EXPECT_FALSE(hasProgramIcon(100));
    EXPECT_FALSE(hasProgramIcon(114));
    EXPECT_TRUE(programIcon(999).isNull());
}

// ---- the console's tray ---------------------------------------------------

class ConsoleTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is shared by the whole process, so it is reset before the server and
        // console are built, and again in TearDown() for the tests that follow.
        env() = Environment{};
        env().PortOverride = 0;
        server = std::make_unique<Server>();
        console = std::make_unique<fFeat>(*server);
        console->setEndProgram([this] { ++ended; });
        op.setSinks([this](const QString& t) { console->WriteLog(t); }, {});
    }
    void TearDown() override {
        // Order matters: the sink calls into the console, so it is detached before the console
        // goes, and the console holds a reference to the server, so it goes before the server.
        op.setSinks({}, {});
        console.reset();
        server.reset();
        env() = Environment{};
    }
    // Valid only while the console has a tray: after Show_Tray() or load(), and before the exit
    // item has been confirmed.
    fTray& tray() { return *console->tray(); }
    QAction* item(const QString& key) { return tray().item(tray().indexOfKey(key)); }
    // Icons are compared as drawn pixels, because two icons loaded separately can show the same
    // picture under different cache keys.
    static QImage image(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }

    test::ScopedConfigHome home;
    QtOperator op;
    // Declared after op, so the scope ends before the operator it refers to is destroyed.
    test::OperatorScope scope{op};
    std::unique_ptr<Server> server;
    std::unique_ptr<fFeat> console;
    int ended = 0;
};

TEST_F(ConsoleTrayTest, ShowTrayBuildsTheEightItemsAndTheVersionTip) {
    // Called without load(), so the listener has not been started and the tip carries no
    // connection count yet.
    console->Show_Tray();
    ASSERT_NE(console->tray(), nullptr);
    // Each entry is caption=key. The separators have an empty key, so they cannot be told apart by
    // key, only by position.
    const QStringList expected = {
        "О программе...=about", "-=", "Настройки=feat", "Включить=on", "Выключить=off", "-=", "-=",
        "Выход=close"};
    ASSERT_EQ(tray().itemCount(), 8);
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        QAction* a = tray().item(i);
        const QString caption = a->isSeparator() ? QStringLiteral("-") : a->text();
        EXPECT_EQ(caption + QLatin1Char('=') + tray().itemKey(i), expected[i - 1]);
        // Item 3, the settings, is the only default, and bold type has to agree with that.
        EXPECT_EQ(tray().Default(i), i == 3);
        EXPECT_EQ(a->font().bold(), i == 3);
        EXPECT_FALSE(a->isChecked());
    }
    EXPECT_EQ(tray().ToolTip(), QStringLiteral("Лирдана :: 1.0.0"));
    EXPECT_EQ(image(tray().IconHandle()), image(console->windowIcon()));
    // Before the first start the listener is closed.
    EXPECT_TRUE(tray().itemEnabled(4));
    EXPECT_FALSE(tray().itemEnabled(5));
}

TEST_F(ConsoleTrayTest, ItemsFourAndFiveFollowTheListener) {
    // load() starts the listener and builds the tray as well, so Show_Tray() is not called here.
    console->load();
    ASSERT_TRUE(server->isListening());
    EXPECT_FALSE(tray().itemEnabled(4));
    EXPECT_TRUE(tray().itemEnabled(5));
    // The first statistics refresh adds the count.
    EXPECT_EQ(tray().ToolTip(), QStringLiteral("Лирдана :: 1.0.0 (0 подлючений)"));

    // trigger() runs the handler before it returns, so the results can be checked without running
    // the event loop.
    item(QStringLiteral("off"))->trigger();
    EXPECT_FALSE(server->isListening());
    EXPECT_TRUE(tray().itemEnabled(4));
    EXPECT_FALSE(tray().itemEnabled(5));

    item(QStringLiteral("on"))->trigger();
    EXPECT_TRUE(server->isListening());
    EXPECT_FALSE(tray().itemEnabled(4));
    EXPECT_TRUE(tray().itemEnabled(5));

    // A press sets them from the listener's state as well.
    tray().EnableMenuItem(4, true);
    // Item 4 was just enabled against the listener's real state; the press must put it right, as
    // the listener is still open.
    tray().mouseMessage(fTray::LeftDown);
    EXPECT_FALSE(tray().itemEnabled(4));
}

TEST_F(ConsoleTrayTest, RightClickOpensTheMenuAndLeftClickDoesNot) {
    console->load();
    // After this call the console is hidden and only its tray icon is left, which the checks on
    // isVisible() below rely on.
    console->showAtStart(true);
    QMenu* menu = tray().PopupMenuObject();
    emit tray().trayIcon()->activated(QSystemTrayIcon::Trigger);
    // Gives a menu whose opening was merely queued the chance to appear, so that the check for its
    // absence means something.
    QCoreApplication::processEvents();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(console->isVisible());  // a single click neither shows nor hides

    emit tray().trayIcon()->activated(QSystemTrayIcon::Context);
    // The menu need not be open when the signal returns, so this waits for it.
    EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    EXPECT_FALSE(item(QStringLiteral("on"))->isEnabled());
    EXPECT_TRUE(item(QStringLiteral("off"))->isEnabled());
    menu->hide();
}

TEST_F(ConsoleTrayTest, DoubleClickShowsTheConsoleAndTheClicksAroundItDoNotUndoIt) {
    console->load();
    console->showAtStart(true);
    ASSERT_FALSE(console->isVisible());
    // Qt reports the presses of a double click as clicks, then the double click.
    emit tray().trayIcon()->activated(QSystemTrayIcon::Trigger);
    emit tray().trayIcon()->activated(QSystemTrayIcon::Trigger);
    emit tray().trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    // Lets work put off to the event loop run before the result is judged.
    test::spin(30);
    EXPECT_TRUE(console->isVisible());
    EXPECT_FALSE(console->isMinimized());
    // A host that reports the click after the double click.
    emit tray().trayIcon()->activated(QSystemTrayIcon::Trigger);
    test::spin(30);
    EXPECT_TRUE(console->isVisible());

    // Hidden again, the right button's double click shows it too, also as
    // Qt reports it: two right clicks.
    for (const bool reported : {false, true}) {
        // Minimizing hides the console, which returns it to the state the double click starts
        // from.
        console->setWindowState(Qt::WindowMinimized);
        ASSERT_TRUE(waitUntil([&] { return !console->isVisible(); }));
        // Lets the double-click interval pass, so that clicks from before do not count towards
        // this round's double click.
        test::spin(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        // The first round sends the double-click message itself; the second sends two right
        // clicks, which the tray has to join into one.
        if (reported) {
            emit tray().trayIcon()->activated(QSystemTrayIcon::Context);
            emit tray().trayIcon()->activated(QSystemTrayIcon::Context);
        } else {
            tray().mouseMessage(fTray::RightDoubleClick);
        }
        test::spin(30);
        EXPECT_TRUE(console->isVisible()) << reported;
        EXPECT_FALSE(console->isMinimized());
        // A single right click opens the menu, so the first of the two must not leave it open over
        // the console.
        EXPECT_FALSE(tray().PopupMenuObject()->isVisible());
    }
}

TEST_F(ConsoleTrayTest, MenuItemsAboutSettingsAndExit) {
    console->load();
    console->showAtStart(true);

    // Armed before the trigger, which blocks until the box is answered; the record is therefore
    // complete on the next line.
    auto about = answerNextBox(QMessageBox::Ok);
    item(QStringLiteral("about"))->trigger();
    ASSERT_TRUE(about->seen);
    EXPECT_EQ(about->title, QStringLiteral("Велдора для о.п. 5 версия"));
    EXPECT_EQ(about->text, QStringLiteral("Лирдана :: Орвиста\nСерверная часть"));
    EXPECT_EQ(about->icon, QMessageBox::Information);

    item(QStringLiteral("feat"))->trigger();
    EXPECT_TRUE(console->isVisible());

    auto no = answerNextBox(QMessageBox::No);
    item(QStringLiteral("close"))->trigger();
    ASSERT_TRUE(no->seen);
    EXPECT_EQ(no->text, QStringLiteral("Выходим. Уверены?"));
    // After No nothing may have changed: the end callback has not run, the icon is still there and
    // the listener is open.
    EXPECT_EQ(ended, 0);
    ASSERT_NE(console->tray(), nullptr);
    EXPECT_TRUE(server->isListening());

    answerNextBox(QMessageBox::Yes);
    item(QStringLiteral("close"))->trigger();
    // The counter shows that the end callback ran exactly once over both attempts.
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(console->tray(), nullptr);  // the icon is gone
}

TEST_F(ConsoleTrayTest, IconSwitchChoosesAResourceAndAnUnknownNumberKeepsTheWindowIcon) {
    // Set before Show_Tray(), which is where the icon is chosen.
    env().TrayIconId = 105;
    console->Show_Tray();
    EXPECT_EQ(image(tray().IconHandle()), image(programIcon(105)));
    // Shows that 105 is not simply the window icon's picture, without which the check above would
    // prove little.
    EXPECT_NE(image(tray().IconHandle()), image(console->windowIcon()));

    env().TrayIconId = 999;
    // A second console on the same server, so the unknown number is tried on a tray that has not
    // been built yet. Being local, it is gone before the fixture's server.
    fFeat other(*server);
    other.Show_Tray();
    EXPECT_EQ(image(other.tray()->IconHandle()), image(programIcon(kWindowIconId)));
}

}  // namespace
}  // namespace korvel
