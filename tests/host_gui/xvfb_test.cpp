// korvel itself on a real X display: Xvfb with the tray host trayer, the demo
// bases, a loopback client. The console starts hidden, the icon is docked in
// the tray, clients are served, and a double click on the icon shows the
// console.
#include "guitest.h"

#include "support/daemon.h"
#include "support/testenv.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvel {
namespace {

using test::waitUntil;

// A process of the test, ended with it.
struct Child {
    QProcess process;
    ~Child() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(2000)) {
                process.kill();
                process.waitForFinished(2000);
            }
        }
    }
};

class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "trayer", "xdotool", "xwininfo"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                if (qEnvironmentVariable("CI") == QLatin1String("true"))
                    FAIL() << tool << " missing under CI (scripts/setup installs it)";
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        ASSERT_TRUE(dir.isValid());
        xvfb.process.setProcessChannelMode(QProcess::SeparateChannels);
        // -displayfd 1: Xvfb picks a free display and prints its number.
        xvfb.process.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
             QStringLiteral("0"), QStringLiteral("800x480x24"), QStringLiteral("-nolisten"),
             QStringLiteral("tcp")});
        ASSERT_TRUE(waitUntil([&] { return xvfb.process.canReadLine(); }, 10000))
            << xvfb.process.readAllStandardError().toStdString();
        display = QLatin1Char(':') + QString::fromLatin1(xvfb.process.readLine()).trimmed();

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           dir.filePath(QStringLiteral("config")));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        trayer.process.setProcessEnvironment(environment);
        trayer.process.start(
            QStringLiteral("trayer"),
            {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
             QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--heighttype"),
             QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("28")});
        ASSERT_TRUE(waitUntil([&] { return tree().contains(QStringLiteral("\"panel\"")); }, 30000));

        QProcess demo;
        demo.start(test::binDir() + QStringLiteral("/korvel-base"),
                   {QStringLiteral("demo"), dir.filePath(QStringLiteral("demo"))});
        ASSERT_TRUE(demo.waitForFinished(30000));
        ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
    }

    // The X window tree of the display.
    QString run(const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment);
        p.start(program, args);
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString tree() {
        return run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    }
    // korvel's window inside trayer's panel, as "+X+Y" of the screen, or empty.
    QString dockedIcon() {
        bool inPanel = false;
        for (const QString& line : tree().split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("(\"panel\" \"trayer\")"))) {
                inPanel = true;
                continue;
            }
            if (inPanel && line.contains(QStringLiteral("(\"korvel\" \"korvel\")")))
                return line.trimmed().split(QLatin1Char(' ')).last();
        }
        return {};
    }
    bool consoleVisible() {
        return !run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Сервер$")})
                    .trimmed()
                    .isEmpty();
    }
    bool consoleExists() {
        return !run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                QStringLiteral("^Сервер$")})
                    .trimmed()
                    .isEmpty();
    }

    QTemporaryDir dir;
    Child xvfb;
    Child trayer;
    QString display;
    QProcessEnvironment environment;
};

TEST_F(XvfbTest, KorvelStartsHiddenWithItsIconDockedAndServes) {
    // Port 0: the system picks one. The window's log is out of reach, so the
    // port is the one the process listens on.
    Child korvel;
    korvel.process.setProcessEnvironment(environment);
    korvel.process.start(test::binDir() + QStringLiteral("/korvel"),
                         {QStringLiteral("/DIR:") + dir.filePath(QStringLiteral("demo")),
                          QStringLiteral("/PORT:0")});
    ASSERT_TRUE(korvel.process.waitForStarted(5000));

    QString icon;
    ASSERT_TRUE(waitUntil([&] { return !(icon = dockedIcon()).isEmpty(); }, 15000))
        << korvel.process.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return consoleExists(); }, 5000));
    EXPECT_FALSE(consoleVisible());

    QList<quint16> ports;
    ASSERT_TRUE(waitUntil(
        [&] { return !(ports = test::listeningPorts(korvel.process.processId())).isEmpty(); },
        30000));
    ASSERT_EQ(ports.size(), 1);
    test::Client client;
    ASSERT_TRUE(client.connectTo(ports.first()));
    client.send(QStringLiteral("$GetDishTables"));
    ASSERT_TRUE(client.waitFrames(1, 30000)) << korvel.process.readAllStandardError().toStdString();
    EXPECT_TRUE(client.frames().first().startsWith(QStringLiteral("$BB=")));
    EXPECT_GT(client.frames().first().size(), 4);
    EXPECT_FALSE(consoleVisible());  // serving does not show it

    // A double click on the icon brings the console. The tray host moves a new
    // icon into its place: the position counts once it holds still.
    QString settled;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString before = dockedIcon();
            test::spin(300);
            settled = dockedIcon();
            return !settled.isEmpty() && settled == before;
        },
        10000));
    icon = settled;
    const QRegularExpression at(QStringLiteral("^\\+(-?\\d+)\\+(-?\\d+)$"));
    const auto m = at.match(icon);
    ASSERT_TRUE(m.hasMatch()) << icon.toStdString();
    const int x = m.captured(1).toInt() + 8, y = m.captured(2).toInt() + 8;
    // A single click leaves the hidden console unmapped (no unpainted window
    // appears).
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
         QStringLiteral("click"), QStringLiteral("1")});
    test::spin(1000);
    EXPECT_FALSE(consoleVisible());
    // On a loaded machine the two clicks may reach the icon too far apart to
    // count as a double click; a further double click on a console already
    // shown changes nothing, so it is tried again a few times.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
             QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
        shown = waitUntil([&] { return consoleVisible(); }, 4000);
    }
    EXPECT_TRUE(shown) << korvel.process.readAllStandardError().toStdString();
    EXPECT_EQ(korvel.process.state(), QProcess::Running);
}

}  // namespace
}  // namespace korvel
