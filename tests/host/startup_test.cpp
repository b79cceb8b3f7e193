/*
 * Checks the host's start-up code: reading the command line and the settings store into the shared
 * environment, choosing and storing the server port, applying the server settings, keeping the
 * auto-start entry, and running Main against bases on disk. The steps meet in env(), which the
 * code under test fills and the tests read back, while a scoped operator records the boxes and log
 * lines shown on the way. Settings go through a settings store under a scoped configuration home.
 * StartupMain adds a temporary data folder for the tests that open real bases. Where a base is
 * missing, Main shows its box first and then throws ProgramEnd, so those tests check both.
 */
#include "host/startup.h"
#include "host/autorun.h"
#include "host/serverport.h"

#include "hosttest.h"
#include "support/operatorscope.h"
#include "support/testclient.h"
#include "support/testenv.h"

#include "base/environment.h"
#include "base/settings.h"
#include "db/dbase.h"
#include "net/server.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

namespace korvel {
namespace {

// Fixture for start-up code that works on the shared environment. Its member objects are
// constructed before SetUp runs, so the scoped configuration home and the recording operator are
// in place before a test body touches settings or boxes.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        // env() is shared by the tests in this process, so a port override or folder left by an
        // earlier test would change the results here. The reset must come before the two
        // assignments, or it would wipe them.
        env() = Environment{};
        env().programFolder = QStringLiteral("/opt/korvel");
        env().programName = QStringLiteral("korvel");
    }
    void TearDown() override { env() = Environment{}; }
    QString stored(const QString& key) {
        return ReadSetting(SectionData, key, QStringLiteral("<none>"));
    }

    // Declared before the operator, so it is constructed first and destroyed last: the
    // configuration home outlasts the operator scope.
    test::ScopedConfigHome config;
    test::PlainOperatorScope ops;
};

// Runs one line after another through ReadCommandLine and compares the three environment fields it
// may set. A field that the line does not name must keep the value it had before the call.
TEST_F(Startup, CommandLineSwitches) {
    struct Case {
        QString line;
        QString dataFolder;
        int port;
        int icon;
    };
    const QString unchanged = QStringLiteral("/opt/korvel/VD_Bases");
    // Relative folders are joined to the program folder, so Data becomes /opt/korvel/Data; a
    // trailing separator goes and single backslashes turn into slashes, while a \\host\share path
    // stays as typed. Of two /DIR: switches the first wins. A line that starts with /PORT: leaves
    // the port at -1, but PORT:402 without the slash is taken.
    const QList<Case> cases = {
        {QString(), unchanged, -1, 0},
        {QStringLiteral("/DIR:Data"), QStringLiteral("/opt/korvel/Data"), -1, 0},
        {QStringLiteral("/DIR:/srv/data/"), QStringLiteral("/srv/data"), -1, 0},
        {QStringLiteral("/dir:\\srv\\data\\"), QStringLiteral("/srv/data"), -1, 0},
        {QStringLiteral("/DIR:\\\\host\\share"), QStringLiteral("\\\\host\\share"), -1, 0},
        {QStringLiteral("/DIR:/data /PORT:401"), QStringLiteral("/data"), 401, 0},
        {QStringLiteral("/DIR:/data /PORT:401 /ICON:105"), QStringLiteral("/data"), 401, 105},
        {QStringLiteral("/PORT:401"), unchanged, -1, 0},
        {QStringLiteral("PORT:402"), unchanged, 402, 0},
        {QStringLiteral("/DIR:"), unchanged, -1, 0},
        {QStringLiteral("/DIR:/a /DIR:/b"), QStringLiteral("/a"), -1, 0},
        {QStringLiteral("/DIR:/a /ICON:x"), QStringLiteral("/a"), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // The fields are set back by hand because ReadCommandLine leaves unnamed ones alone;
        // otherwise port 401 from one case would still be there in the next.
        env().DataFolder = unchanged;
        env().PortOverride = -1;
        env().TrayIconId = 0;
        ReadCommandLine(c.line);
        EXPECT_EQ(env().DataFolder, c.dataFolder);
        EXPECT_EQ(env().PortOverride, c.port);
        EXPECT_EQ(env().TrayIconId, c.icon);
    }
    // Checked once after the whole table: even /ICON:x raises no box, unlike a bad port value,
    // which the next test covers.
    EXPECT_TRUE(ops.op.shown().isEmpty());
}

TEST_F(Startup, ABadPortValueShowsItsBoxAndParsingGoesOn) {
    ReadCommandLine(QStringLiteral("/DIR:/data /PORT:abc /ICON:103"));
    // Fatal on purpose: the lines below index element 0 and must not run on an empty list.
    ASSERT_EQ(ops.op.shown().size(), 1);
    EXPECT_EQ(ops.op.shown()[0].text,
              errorBoxText(QStringLiteral("Указан недопустимый порт подключения!"), {}, {}, 0));
    EXPECT_EQ(ops.op.shown()[0].title, kSuiteTitle);
    // The refused value leaves the override at -1, meaning none given, while the switches before
    // and after it still take effect.
    EXPECT_EQ(env().PortOverride, -1);
    EXPECT_EQ(env().TrayIconId, 103);
    EXPECT_EQ(env().DataFolder, QStringLiteral("/data"));
}

// The first LoadEnvironment runs on an empty store and must yield the defaults; the second must
// replace them with the stored values, which shows that a later call reads the store again.
TEST_F(Startup, EnvironmentFromDefaultsAndFromTheStore) {
    LoadEnvironment();
    EXPECT_EQ(env().BaseSubfolder, QStringLiteral("DB"));
    EXPECT_EQ(env().DishBaseName, QStringLiteral("bl_base.mdb"));
    EXPECT_EQ(env().TablesTable, QStringLiteral("Base_ID"));
    // The default data folder hangs on the program folder given in SetUp: /opt/korvel plus
    // /VD_Bases.
    EXPECT_EQ(env().DataFolder, QStringLiteral("/opt/korvel/VD_Bases"));

    WriteSetting(SectionData, QStringLiteral("dir_book"), QStringLiteral("/srv/vd"));
    WriteSetting(SectionData, QStringLiteral("Dir_of_Base"), QStringLiteral("Bases"));
    WriteSetting(SectionBl, QStringLiteral("NameBlBase"), QStringLiteral("my.mdb"));
    WriteSetting(SectionBl, QStringLiteral("TABLE_BL_BASES"), QStringLiteral("Groups"));
    LoadEnvironment();
    EXPECT_EQ(env().DataFolder, QStringLiteral("/srv/vd"));
    EXPECT_EQ(env().BaseSubfolder, QStringLiteral("Bases"));
    EXPECT_EQ(env().DishBaseName, QStringLiteral("my.mdb"));
    EXPECT_EQ(env().TablesTable, QStringLiteral("Groups"));
    // baseFolder() joins the two loaded parts: /srv/vd and Bases give /srv/vd/Bases.
    EXPECT_EQ(baseFolder(), QStringLiteral("/srv/vd/Bases"));
    EXPECT_TRUE(ops.op.shown().isEmpty());
}

TEST_F(Startup, AnUnreadableStoreShowsTheEnvironmentBoxPerStep) {
    ASSERT_TRUE(QDir().mkpath(settingsFilePath()));  // a folder where the file should be
    LoadEnvironment();
    // A failed step does not end the loading: four boxes come up, one after another. The fields
    // checked below stay empty instead of falling back to the defaults, so an unreadable store
    // differs from an empty one.
    EXPECT_EQ(ops.op.shown().size(), 4);
    EXPECT_TRUE(ops.op.shown()[0].text.startsWith(QStringLiteral("Ошибка загрузки окружения! \r")));
    EXPECT_TRUE(env().DataFolder.isEmpty());
    EXPECT_TRUE(env().DishBaseName.isEmpty());
}

// The order of precedence is override, then stored value, then 400. A stored text that is no
// number, or is empty, counts as absent, and blanks around a number are ignored.
TEST_F(Startup, ServerPortFromOverrideStoreOrDefault) {
    EXPECT_EQ(GetServerPort(), 400);
    for (const auto& [text, port] : QList<QPair<QString, int>>{{QStringLiteral("abc"), 400},
                                                               {QString(), 400},
                                                               {QStringLiteral("401"), 401},
                                                               {QStringLiteral(" 4010 "), 4010}}) {
        WriteSetting(SectionData, QStringLiteral("Server.Port"), text);
        EXPECT_EQ(GetServerPort(), port) << text.toStdString();
    }
    // The store still holds " 4010 " from the last round of the loop, so getting 5000 shows that
    // the override beats a usable stored port.
    env().PortOverride = 5000;
    EXPECT_EQ(GetServerPort(), 5000);
}

TEST_F(Startup, ThePortBoxStoresEveryNumericTextThatIsAPort) {
    for (const QString& typed : {QStringLiteral("4"), QStringLiteral("40"), QStringLiteral("401"),
                                 QStringLiteral("4010")}) {
        // The return value tells whether the text was stored. Partly typed numbers count as ports
        // too, so typing 4010 stores 4, 40 and 401 on the way.
        EXPECT_TRUE(portBoxChanged(typed));
        EXPECT_EQ(stored(QStringLiteral("Server.Port")), typed);
    }
    // 0 (any free port) and numbers that are no port are never stored.
    for (const QString& typed :
         {QString(), QStringLiteral("4a"), QStringLiteral(","), QStringLiteral("0"),
          QStringLiteral("70000"), QStringLiteral("-5")}) {
        EXPECT_FALSE(portBoxChanged(typed)) << typed.toStdString();
        // The rejected texts must leave the last good one in place, which is 4010 because the loop
        // above ended with it. Swapping the two loops would break this check.
        EXPECT_EQ(stored(QStringLiteral("Server.Port")), QStringLiteral("4010"));
    }
}

TEST_F(Startup, TheCommandLinePortWinsAndIsStored) {
    // Storing needs a port named on the command line: one the system has just
    // handed out, and another when something took it meanwhile.
    Server server;
    int free = 0;
    // At most five tries, ending with the first one that listens. Between closing the probe and
    // starting the server another process can take the port, so one failure proves nothing.
    for (int attempt = 0; attempt < 5 && !server.isListening(); ++attempt) {
        QTcpServer probe;
        // Port 0 makes the system choose a free port. The probe has to be closed before
        // startServer, or the server could not bind the same number.
        ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
        free = probe.serverPort();
        probe.close();
        // A different port is stored before each try, so the check after the loop can tell that
        // the command line's port has replaced it.
        WriteSetting(SectionData, QStringLiteral("Server.Port"), QStringLiteral("401"));
        ReadCommandLine(QStringLiteral("/DIR:/data /PORT:") + QString::number(free));
        startServer(server);
    }
    ASSERT_TRUE(server.isListening());
    // The loop stops right after the try that succeeded, so free still holds the port of that try.
    EXPECT_EQ(server.listeningPort(), free);
    EXPECT_EQ(stored(QStringLiteral("Server.Port")), QString::number(free));
    EXPECT_TRUE(ops.op.logLines().last().endsWith(QStringLiteral(". Слушаем порт: ") +
                                                  QString::number(free)));
}

// The containment settings are read from section Data and applied before
// listening starts; what cannot be used is logged.
TEST_F(Startup, TheContainmentSettingsAreAppliedAtStart) {
    QFile file(settingsFilePath());
    QDir().mkpath(QFileInfo(file).absolutePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written as raw text, so the reader has to cope with unquoted commas: the list in
    // Server.AllowFrom must come back as one string, and so must 1,5. Port 0 lets the system
    // choose, and the tests below ask the server which port it got.
    file.write(
        "[Data]\nServer.Port=0\nServer.Address=127.0.0.1\n"
        "Server.AllowFrom=10.0.0.0/8, 192.168.1.0/24, wrong\nServer.FrameTimeout=1,5\n");
    file.close();
    const ServerSettings settings = readServerSettings();
    EXPECT_EQ(settings.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings.allowFrom, QStringLiteral("10.0.0.0/8, 192.168.1.0/24, wrong"));
    EXPECT_EQ(settings.frameTimeout, QStringLiteral("1,5"));
    Server server;
    // Entries that cannot be used do not stop the start. The word wrong is logged and matches no
    // client, and 1,5 is logged and leaves frames without a time limit.
    ASSERT_TRUE(startServer(server, settings));
    EXPECT_TRUE(ops.op.logLines().contains(QStringLiteral(
        "Server.AllowFrom: не адрес и не сеть: 'wrong' (ни один клиент не подходит под неё)")));
    EXPECT_TRUE(ops.op.logLines().contains(
        QStringLiteral("Server.FrameTimeout: не число секунд: '1,5' (без ограничения)")));
    test::TestClient refused;
    refused.startConnecting(server.listeningPort());
    EXPECT_TRUE(refused.waitClosed());
    // Waits for the line because the client may notice the closed connection before the server's
    // log entry can be seen here.
    EXPECT_TRUE(test::waitUntil([&] {
        return !ops.op.logLines()
                    .filter(QStringLiteral("Отклонено подключение с IP 127.0.0.1"))
                    .isEmpty();
    }));

    // Defaults: every address, every client.
    Server open;
    ASSERT_TRUE(startServer(open, ServerSettings{}));
    test::TestClient taken;
    ASSERT_TRUE(taken.connectTo(open.listeningPort()));
    EXPECT_TRUE(test::waitUntil([&] { return open.connectedCount() == 1; }));

    // A list that names nothing refuses everyone, and says so at start.
    for (const QString& list : {QStringLiteral(", ;"), QStringLiteral("wrong; 10.0.0.0/40")}) {
        SCOPED_TRACE(list.toStdString());
        // The log is emptied for each list, so the line looked for below cannot come from an
        // earlier round.
        ops.op.clear();
        Server closed;
        // The values are given by position, address first and the client list second, so
        // reordering the fields of ServerSettings would change what this means. A list of
        // separators alone, or one whose prefix 40 exceeds the 32 bits of an IPv4 address, shuts
        // everyone out, whereas the empty list above admits everyone.
        ASSERT_TRUE(startServer(closed, ServerSettings{{}, list, {}, {}}));
        EXPECT_TRUE(ops.op.logLines().contains(QStringLiteral("Server.AllowFrom: ни одного адреса "
                                                              "или сети в '") +
                                               list +
                                               QStringLiteral("': подключения отклоняются со "
                                                              "всех адресов")))
            << ops.op.logLines().join('\n').toStdString();
        test::TestClient turnedAway;
        turnedAway.startConnecting(closed.listeningPort());
        EXPECT_TRUE(turnedAway.waitClosed());
    }

    // An address that is none: listening fails as for a port that cannot be used.
    ops.op.clear();
    Server nowhere;
    // 300 is above 255, the largest value of an IPv4 octet. The message names port 0 because the
    // store written at the top still says Server.Port=0.
    EXPECT_FALSE(startServer(nowhere, ServerSettings{QStringLiteral("300.1.1.1"), {}, {}, {}}));
    EXPECT_TRUE(ops.op.logLines().last().startsWith(QStringLiteral(
        "Не удалось запустить сервер на порту 0: Недопустимый адрес (Server.Address): 300.1.1.1")))
        << ops.op.logLines().last().toStdString();
}

// Follows the entry through its life: absent, written, checked, removed, removed again. The stored
// flag goes with it, from unset to 1 to 0.
TEST_F(Startup, AutoStartEntryWrittenAndRemoved) {
    const QString path = autoStartEntryPath(QStringLiteral("korvel"));
    EXPECT_EQ(path, config.path() + QStringLiteral("/autostart/korvel.desktop"));
    EXPECT_FALSE(autoStartStored());

    autoStartChanged(true);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    f.close();
    // The Exec line joins the program folder and name from SetUp. Empty lines were dropped by the
    // split, so the final line break does not add an element here.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("[Desktop Entry]"),
                                  QStringLiteral("Type=Application"), QStringLiteral("Name=korvel"),
                                  QStringLiteral("Exec=/opt/korvel/korvel")}));
    EXPECT_EQ(stored(QStringLiteral("AutoLoadKorvel")), QStringLiteral("1"));
    EXPECT_TRUE(autoStartStored());
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The external validator is an extra check; on a machine without it the test still passes on
    // the exact lines compared above.
    if (!validator.isEmpty()) {
        QProcess v;
        v.start(validator, {path});
        ASSERT_TRUE(v.waitForFinished());
        EXPECT_EQ(v.exitCode(), 0) << v.readAllStandardOutput().toStdString();
    }

    autoStartChanged(false);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(stored(QStringLiteral("AutoLoadKorvel")), QStringLiteral("0"));
    autoStartChanged(false);  // deleting an absent entry is no failure
    EXPECT_TRUE(ops.op.logLines().isEmpty());
}

TEST_F(Startup, AutoStartQuotesAPathWithBlanksAndLogsAFailure) {
    SetAutoRun(QStringLiteral("korvel"), QStringLiteral("/opt/my korvel"), true);
    QFile f(autoStartEntryPath(QStringLiteral("korvel")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The line breaks at both ends of the searched text pin a whole line, so an unquoted path or
    // trailing text would fail. The quotes keep the blank in "/opt/my korvel" from splitting the
    // command.
    EXPECT_TRUE(f.readAll().contains("\nExec=\"/opt/my korvel/korvel\"\n"));
    f.close();
    // The entry has to go first, because rmdir below removes an empty folder only.
    f.remove();

    // The autostart folder cannot be made: a file stands in its way.
    QDir(config.path()).rmdir(QStringLiteral("autostart"));
    QFile blocker(config.path() + QStringLiteral("/autostart"));
    // Opening for writing creates the empty file that takes the folder's name.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    autoStartChanged(true);
    ASSERT_EQ(ops.op.logLines().size(), 1);
    EXPECT_TRUE(ops.op.logLines()[0].startsWith(QStringLiteral("Error ")));
    EXPECT_TRUE(ops.op.logLines()[0].contains(QStringLiteral(" opening key\r\n")));
    // The flag records what was chosen, not what worked: it is 1 although the entry could not be
    // written.
    EXPECT_EQ(stored(QStringLiteral("AutoLoadKorvel")), QStringLiteral("1"));
}

// ---- Main against bases on disk -----------------------------------------

class StartupMain : public Startup {
protected:
    QString commandLine() const { return QStringLiteral("/DIR:") + data.path(); }
    QString programFile() const { return QStringLiteral(KORVEL_BIN_DIR "/korveld"); }
    // Removed with its contents when the fixture object is destroyed, so each test gets an empty
    // folder to put its bases in.
    QTemporaryDir data;
};

TEST_F(StartupMain, BothBasesOpen) {
    test::writeBases(data.path(), true, {QStringLiteral("man"), QStringLiteral("girl")});
    Main(commandLine(), programFile());
    EXPECT_GE(env().DishBaseNum, 1);
    EXPECT_GE(env().NormBaseNum, 1);
    // SetUp had put /opt/korvel here, so this value shows that Main splits the program file's path
    // into folder and name.
    EXPECT_EQ(env().programFolder, QStringLiteral(KORVEL_BIN_DIR));
    EXPECT_EQ(env().programName, QStringLiteral("korveld"));
    // The expected offset is computed from the key text the program itself loads, so the test
    // fixes no particular number.
    EXPECT_EQ(env().KeyOffset, *keyOffsetFromText(*loadFieldKeyText()));
    EXPECT_TRUE(ops.op.shown().isEmpty());
}

// The norms base exists but holds just the table girl. That is marked with kBaseWithoutItsTable
// and start-up goes on without a box, unlike a base file that is missing altogether.
TEST_F(StartupMain, ANormsBaseWithoutManStarts) {
    test::writeBases(data.path(), true, {QStringLiteral("girl")});
    Main(commandLine(), programFile());
    EXPECT_EQ(env().NormBaseNum, kBaseWithoutItsTable);
    EXPECT_TRUE(ops.op.shown().isEmpty());
}

TEST_F(StartupMain, AMissingBaseEndsTheProgramWithItsBox) {
    struct Case {
        bool dishes;
        QStringList norms;
        QString line1;
    };
    // Each case leaves out one of the two bases: the first writes no dish base, the second passes
    // no norms tables, which leaves the norms file out.
    const QList<Case> cases = {
        {false,
         {QStringLiteral("man")},
         QStringLiteral("Не найдена база блюд (файл bl_base.mdb)!")},
        {true, {}, QStringLiteral("Не найдена база физиологических норм (файл fiz_norm.mdb)!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line1.toStdString());
        // A folder per case, separate from the fixture's, so a base written for one case cannot
        // satisfy the other.
        QTemporaryDir folder;
        test::writeBases(folder.path(), c.dishes, c.norms);
        ops.op.clear();
        const QString expected =
            errorBoxText(c.line1 + QStringLiteral("\rБаза должна располагаться в папке: ") +
                             folder.path() + QStringLiteral("/DB"),
                         {}, {}, 0);
        try {
            Main(QStringLiteral("/DIR:") + folder.path(), programFile());
            // Reached only if Main returns, which must not happen with a base missing; without
            // this line the test would skip the checks in the handler unnoticed.
            ADD_FAILURE() << "start-up went on";
        } catch (const ProgramEnd& end) {
            EXPECT_EQ(end.cause, ProgramEnd::Cause::BaseFault);
            EXPECT_EQ(end.status, 66);
            // The dishes flag says which base was written, so the reason names the other one: with
            // dishes true it is the norms base and fiz_norm.mdb.
            EXPECT_EQ(end.reason, QStringLiteral("the ") + (c.dishes ? "norms" : "dish") +
                                      QStringLiteral(" base ") + folder.path() +
                                      (c.dishes ? "/DB/fiz_norm.mdb" : "/DB/bl_base.mdb") +
                                      QStringLiteral(": No such file or directory"));
        }
        ASSERT_EQ(ops.op.shown().size(), 1);
        EXPECT_EQ(ops.op.shown()[0].text, expected);
        EXPECT_EQ(ops.op.shown()[0].title, kSuiteTitle);
    }
}

TEST_F(StartupMain, AMissingCustomDishBaseRestoresTheStandardName) {
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    // The stored name uses a backslash as folder separator; the messages below must show it as a
    // slash, giving /DB/Old/bl_base.mdb.
    WriteSetting(SectionBl, QStringLiteral("NameBlBase"), QStringLiteral("Old\\bl_base.mdb"));
    const QString expected = QStringLiteral("Отсутствует база блюд: ") + data.path() +
                             QStringLiteral(
                                 "/DB/Old/bl_base.mdb\rВосстанавливаем стандартную "
                                 "базу! Повторите загрузку программы");
    try {
        Main(commandLine(), programFile());
        ADD_FAILURE() << "start-up went on";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.cause, ProgramEnd::Cause::BaseFault);
        EXPECT_EQ(end.status, 66);
        EXPECT_EQ(end.reason, QStringLiteral("the dish base ") + data.path() +
                                  QStringLiteral("/DB/Old/bl_base.mdb: No such file or directory "
                                                 "(the setting NameBlBase is removed: the next "
                                                 "start uses bl_base.mdb)"));
    }
    ASSERT_EQ(ops.op.shown().size(), 1);
    EXPECT_EQ(ops.op.shown()[0].text, expected);
    // An OK box with the program's own title, not the error box.
    EXPECT_TRUE(ops.op.shown()[0].title.isEmpty() || ops.op.shown()[0].title == kProgramTitle);
    EXPECT_EQ(ops.op.shown()[0].buttons, BoxButtons::Ok);
    // The setting is removed, not overwritten with the standard name, so the default applies again
    // at the next start.
    EXPECT_EQ(ReadSetting(SectionBl, QStringLiteral("NameBlBase"), QStringLiteral("<none>")),
              QStringLiteral("<none>"));
    // The next start uses the standard base.
    ops.op.clear();
    // A second call in the same process stands for that next start. It succeeds because writeBases
    // put the dish base under the standard name, which Main now falls back to.
    Main(commandLine(), programFile());
    EXPECT_GE(env().DishBaseNum, 1);
}

}  // namespace
}  // namespace korvel
