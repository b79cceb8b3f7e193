// korveld and korvel-client, the built programs, end to end.
#include "hosttest.h"
#include "support/daemon.h"
#include "support/testenv.h"

#include "jet/jetwriter.h"

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include "net/framecollector.h"
#include "net/wire.h"

#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace korvel {
namespace {

// The folder of the built programs, set by the build. The tests start the real executables from
// here and do not link their main code.
const QString kBin = QStringLiteral(KORVEL_BIN_DIR);

using test::BlockingClient;
using test::Daemon;

struct ClientResult {
    int status;
    QString out;
    QString err;
};
// Runs korvel-client to its end, for at most 20 seconds. Its standard input is closed at once, so
// a client that read from it would meet end of file instead of waiting for the test.
ClientResult client(const QStringList& args) {
    QProcess p;
    p.start(kBin + "/korvel-client", args);
    p.closeWriteChannel();
    p.waitForFinished(20000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Matches the whole log line, with a date such as 01.02.2024 and a time such as 09:30. The line
// end after the number matters: without it, port 401 would also match a line that announces 4012.
QRegularExpression startedLine(quint16 port) {
    return QRegularExpression(
        QStringLiteral("(^|\n)Сервер запущен\\. \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d\\. "
                       "Слушаем порт: ") +
        QString::number(port) + QStringLiteral("\n"));
}

TEST(Korveld, ServesMessAndNormsAndEndsCleanlyOnSigterm) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man"), QStringLiteral("girl")});
    // Port 0 lets the system choose, so the test needs no fixed free port; waitForPort then learns
    // the number from the running server.
    Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:0")});
    const quint16 port = d.waitForPort();
    ASSERT_NE(port, 0) << d.out().toStdString();

    const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
    ClientResult r =
        client({QStringLiteral("--wait"), QStringLiteral("300"), target,
                QStringLiteral("$Mess=Привет, сервер"), QStringLiteral("$Get_Girl_Norm")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Two requests went out but one line comes back: $Mess is logged by the server and has no
    // answer of its own.
    EXPECT_EQ(r.out, QStringLiteral("$Girl_Norm=1<Sc>I<Sc>1,4<Sc>18-29<Sc>2450<Sc>72<Sc>40<Sc>81"
                                    "<Sc>358<Sc>20\n"));
    // The log reaches the test through a different channel than the answer, so the line may arrive
    // after the client has ended. Hence a wait and not a plain look at the output.
    EXPECT_TRUE(d.waitFor(QStringLiteral("\nСообщение: 'Привет, сервер' из массива: 0\n")));
    EXPECT_TRUE(
        d.waitFor(QStringLiteral("Подключили клиента с IP 127.0.0.1   передали в массиве на 0")));

    d.signal(SIGTERM);
    // finish() is asked before the output is searched, since the closing line is written during
    // the shutdown that SIGTERM starts.
    EXPECT_EQ(d.finish(), 0);
    EXPECT_TRUE(d.out().contains(QStringLiteral("\nСервер остановлен! "))) << d.out().toStdString();
}

// CPU seconds (user and system) that process pid has used, from /proc.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A negative result means that the process could not be read, for example because it has
    // ended. Callers must check for it before subtracting two readings.
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis: state is field 3,
    // utime and stime are 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The list starts at field 3, so field n lies at index n - 3: utime (14) at 11 and stime (15)
    // at 12. Reaching index 12 takes at least 13 entries.
    if (fields.size() < 13) return -1;
    // The kernel counts in clock ticks. At 100 ticks a second, 20 user and 10 system ticks give
    // 0.3 seconds.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

int openDescriptors(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                   .size());
}

// A connection to 127.0.0.1:port, made by the kernel whether the server
// accepts it or not; -1 when even that fails.
int connectTo(quint16 port) {
    // Close-on-exec keeps these connections out of programs that the test starts later; an
    // inherited copy would hold a connection open after the test had closed its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must close it.
    return fd;
}

// Served means that bytes came back, Closed that the connection ended without any, and Hanging
// that neither happened in time. Hanging is the outcome the server has to avoid.
enum class Fate { Served, Closed, Hanging };
// Sends a request and waits for its answer or the connection's end.
Fate fateOf(int fd, int ms) {
    const QByteArray frame = frameBytes(QStringLiteral("$Get_Girl_Norm"));
    // The server may have closed the connection already. MSG_NOSIGNAL turns that into an error
    // code; otherwise SIGPIPE would end the whole test program.
    if (::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) < 0) return Fate::Closed;
    pollfd p{fd, POLLIN, 0};
    // poll reports a hang-up or an error even though only POLLIN is asked for, so a closed
    // connection wakes it as an answer does. Only silence for the full time gives Hanging.
    if (::poll(&p, 1, ms) <= 0) return Fate::Hanging;
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero is an orderly end and a negative result typically a reset; both count as closed. The
    // answer's text is not examined here.
    return n > 0 ? Fate::Served : Fate::Closed;
}

// With its descriptors all but used up (the limit lowered under it), the
// server does not spin on failing accepts: it serves whom it can hold,
// closes the others at once, says so once, and serves again once
// descriptors are free.
TEST(Korveld, OutOfDescriptorsItRefusesCalmlyAndServesAgainLater) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man"), QStringLiteral("girl")});
    Daemon d({QStringLiteral("--dir=") + data.path(), QStringLiteral("--port=0")});
    const quint16 port = d.waitForPort();
    ASSERT_NE(port, 0) << d.out().toStdString();
    const qint64 pid = d.process().processId();
    constexpr rlim_t kLimit = 24;
    ASSERT_LT(openDescriptors(pid), int(kLimit) - 4) << "too many descriptors open at start";
    // Soft and hard limit are lowered together, so that an unprivileged korveld cannot raise its
    // own limit again. Descriptors that are already open stay usable: the limit applies to new
    // ones.
    const rlimit low{kLimit, kLimit};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

    // More clients than the limit of 24 allows descriptors in all, so the server must run out no
    // matter how few it holds for itself.
    constexpr int kClients = 30;
    std::vector<int> clients;
    for (int k = 0; k < kClients; ++k) {
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0) << "client " << k << ": " << std::strerror(errno);
        clients.push_back(fd);
    }
    // Once it has run out (it says so), it rests between tries: next to no
    // CPU time over a span of three seconds, where a server that spun on
    // failing accepts would take about all of it.
    ASSERT_TRUE(d.waitFor(QStringLiteral("\nНет свободных дескрипторов файлов (")))
        << d.out().toStdString();
    // The first reading is taken after the message has appeared, which leaves the work of starting
    // up and of the first accepts out of the measured span.
    const double before = cpuSeconds(pid);
    QThread::msleep(3000);
    const double spent = cpuSeconds(pid) - before;
    // A failed first reading is -1 and would distort the difference, so it must be ruled out
    // before the result means anything.
    ASSERT_GE(before, 0);
    EXPECT_LT(spent, 0.3) << "CPU seconds over 3 s with " << kClients << " clients waiting";

    int served = 0;
    int closed = 0;
    for (int fd : clients) {
        // The connections stay open while the others are asked, so a served client goes on holding
        // its descriptor. Clients still waiting must therefore be closed by the server; they
        // cannot inherit a place that the test gave up.
        switch (fateOf(fd, 5000)) {
            case Fate::Served:
                ++served;
                break;
            case Fate::Closed:
                ++closed;
                break;
            case Fate::Hanging:
                break;
        }
    }
    // How many are served depends on the descriptors korveld uses itself, so just the extremes are
    // excluded here. The sum below then proves that nobody was left hanging.
    EXPECT_GE(served, 1);
    EXPECT_GE(closed, 1);
    EXPECT_EQ(served + closed, kClients) << "served " << served << ", closed " << closed;
    for (int fd : clients) ::close(fd);
    // Counted over the whole output so far: one line stands for the entire shortage, not one for
    // each client turned away.
    EXPECT_EQ(d.out().count(QStringLiteral("Нет свободных дескрипторов файлов")), 1)
        << d.out().toStdString();

    // Descriptors free again (the clients gone, the limit as low): served.
    for (int k = 0; k < 3; ++k) {
        // The clients come one after another, each closed before the next, so even a server with a
        // single spare descriptor can serve all three.
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(fateOf(fd, 5000), Fate::Served) << "client " << k << " after";
        ::close(fd);
    }
    d.signal(SIGTERM);
    EXPECT_EQ(d.finish(), 0);
}

TEST(Korveld, ANormsBaseWithoutManStartsAndAnswersNoFizNormDB) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("girl")});
    Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:0")});
    const quint16 port = d.waitForPort();
    ASSERT_NE(port, 0) << d.out().toStdString();
    // --count 2 gives the number of answers to expect. The table "girl" exists, yet both requests
    // get $No_Fiz_NormDB: a norms base without "man" is treated as no norms base at all.
    const ClientResult r = client(
        {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("127.0.0.1:%1").arg(port),
         QStringLiteral("$Get_Man_Norm"), QStringLiteral("$Get_Girl_Norm")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("$No_Fiz_NormDB\n$No_Fiz_NormDB\n"));
    // SIGINT, as sent by Ctrl+C in a terminal, must give the same clean exit status as SIGTERM.
    d.signal(SIGINT);
    EXPECT_EQ(d.finish(), 0);
}

TEST(Korveld, AMissingBaseEndsWithOneLineOnStandardErrorAndItsBoxInTheLog) {
    // The flag says which base is written, so the other one is missing: true leaves out the norms
    // base, false the dish base.
    for (const bool dishes : {false, true}) {
        SCOPED_TRACE(dishes ? "norms base missing" : "dish base missing");
        QTemporaryDir data;
        test::writeBases(data.path(), dishes, dishes ? QStringList{} : QStringList{"man"});
        Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:0")});
        // 66 is the status for an input that cannot be opened (EX_NOINPUT in sysexits.h). A
        // service manager can tell it from a bad command line (64) or an unavailable port (69).
        EXPECT_EQ(d.finish(), 66);
        const QString file = data.path() + (dishes ? "/DB/fiz_norm.mdb" : "/DB/bl_base.mdb");
        // Compared whole, so a second line on standard error would fail the test. The longer text
        // for the operator belongs in the log on standard output, checked below.
        EXPECT_EQ(d.err(), QStringLiteral("korveld: the ") + (dishes ? "norms" : "dish") +
                               QStringLiteral(" base ") + file +
                               QStringLiteral(": No such file or directory\n"));
        const QString box =
            dishes ? QStringLiteral("Не найдена база физиологических норм (файл fiz_norm.mdb)!")
                   : QStringLiteral("Не найдена база блюд (файл bl_base.mdb)!");
        EXPECT_TRUE(d.out().contains(box + QStringLiteral(" База должна располагаться в папке: ") +
                                     data.path() + QStringLiteral("/DB Код: 0\n")))
            << d.out().toStdString();
        // The bases are checked before the server announces itself; a start that fails must not
        // have claimed to be running.
        EXPECT_FALSE(d.out().contains(QStringLiteral("Сервер запущен")));
    }
}

// A file that is there but is no base: the real reason, not "not found".
TEST(Korveld, ADishBaseThatIsNoBaseSaysWhy) {
    // Each make function puts something in the place where the dish base belongs. An ASSERT inside
    // it leaves just that function, not the test; the checks on korveld's output then run all the
    // same.
    const struct {
        const char* what;
        std::function<void(const QString&)> make;
        const char* reason;
    } cases[] = {
        {"a PNG",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // The length is given because the data is binary: the eight bytes are the PNG
             // signature, and 200 zero bytes follow. The file is thus rejected for its content and
             // not for being very short.
             f.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, '\0'));
         },
         "not a Jet database"},
        {"a directory", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); },
         "Is a directory"},
        {"an empty file",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         "an empty file"},
        {"a Jet file cut short",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // The literal begins with a NUL, so without its length it would be taken as empty.
             // Four bytes, the 15 of "Standard Jet DB" and a closing NUL make 20. With 100 more
             // the header is recognisable but the file ends far too early, hence "damaged" and not
             // "not a Jet database".
             f.write(QByteArray("\0\x01\0\0Standard Jet DB\0", 20) + QByteArray(100, '\0'));
         },
         "a damaged Jet database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir data;
        // No dish base is written, which leaves its path free for make. The norms base is still
        // needed: writing it creates the DB folder and leaves the dish base as the sole fault.
        test::writeBases(data.path(), false, {QStringLiteral("man")});
        const QString file = data.path() + QStringLiteral("/DB/bl_base.mdb");
        c.make(file);
        Daemon d({QStringLiteral("--dir=") + data.path(), QStringLiteral("--port=0")});
        EXPECT_EQ(d.finish(), 66);
        EXPECT_EQ(d.err(), QStringLiteral("korveld: the dish base ") + file + QStringLiteral(": ") +
                               QLatin1String(c.reason) + QLatin1Char('\n'));
    }
}

// The server opens the bases without a password: a base that has one ends
// start-up as a base fault, not with a status of its own.
TEST(Korveld, ADishBaseWithAPasswordIsABaseFault) {
    QTemporaryDir data;
    test::writeBases(data.path(), false, {QStringLiteral("man")});
    jet::Database dishes;
    // The base is otherwise well formed, with the table Base_ID and one group, so the password is
    // the only reason left to refuse it.
    dishes.password = QStringLiteral("secret");
    dishes.tables.append({QStringLiteral("Base_ID"),
                          {{QStringLiteral("BD_Name"), jet::ColumnType::Text},
                           {QStringLiteral("BD_Table"), jet::ColumnType::Text}},
                          {{QStringLiteral("Супы"), QStringLiteral("Soups")}}});
    const QString file = data.path() + QStringLiteral("/DB/bl_base.mdb");
    ASSERT_EQ(jet::writeDatabase(dishes, file).error(), QString());
    Daemon d({QStringLiteral("--dir=") + data.path(), QStringLiteral("--port=0")});
    EXPECT_EQ(d.finish(), 66);
    EXPECT_EQ(d.err(), QStringLiteral("korveld: the dish base ") + file +
                           QStringLiteral(": protected by a database password\n"));
    // The same fault reaches two readers: the short cause goes to standard error, the operator's
    // box to the log.
    EXPECT_TRUE(d.out().contains(QStringLiteral("Ошибочный пароль для базы данных!")))
        << d.out().toStdString();
}

// Root reads a file of mode 000 all the same: the test then runs korveld as
// the user nobody (through setpriv), in a folder that user may enter.
TEST(Korveld, AnUnreadableBaseIsPermissionDenied) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    const QString file = data.path() + QStringLiteral("/DB/bl_base.mdb");
    // An empty set of permissions is mode 000. The file exists and is a good base, so the error
    // has to come from opening it and not from its content.
    ASSERT_TRUE(QFile::setPermissions(file, {}));
    QString program = kBin + "/korveld";
    QStringList args{QStringLiteral("--dir=") + data.path(), QStringLiteral("--port=0")};
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty()) GTEST_SKIP() << "running as root and setpriv is not installed";
        // A temporary folder is open to its owner alone, which would stop nobody before the file
        // is reached. In Qt's hexadecimal digits 0x7755 stands for owner, current user, group and
        // others, so the folders get mode 0755 while the base keeps 000.
        for (const QString& folder : {data.path(), data.path() + QStringLiteral("/DB")})
            QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));
        // setpriv takes its own options first, then the program and that program's arguments.
        // Clearing the supplementary groups matters as well: with root's groups kept, the process
        // could still have access that nobody lacks.
        args = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                           QStringLiteral("--clear-groups"), program} +
               args;
        program = setpriv;
    }
    Daemon::Options options;
    options.program = program;
    // With the key in the environment, korveld running as nobody does not depend on a korvel.conf
    // that this user might be unable to read.
    options.environment.insert(QStringLiteral("KORVEL_FIELDKEY"), QStringLiteral("1971313"));
    Daemon d(args, options);
    const int status = d.finish();
    // These messages come from setpriv, when it cannot switch users or when nobody cannot enter
    // the build folder. korveld never ran then, so the test is skipped instead of failed.
    if (d.err().contains(QStringLiteral("korveld: Permission denied")) ||
        d.err().contains(QStringLiteral("setpriv:")))
        GTEST_SKIP() << "user nobody cannot run the build tree's korveld: "
                     << d.err().toStdString();
    // 77 (EX_NOPERM), not the 66 of a missing or damaged base: the file is there, but this user
    // may not read it.
    EXPECT_EQ(status, 77) << d.out().toStdString();
    EXPECT_EQ(d.err(), QStringLiteral("korveld: the dish base ") + file +
                           QStringLiteral(": Permission denied\n"));
}

TEST(Korveld, APortThatCannotBeBoundEndsItWithThePortAndWhy) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    // The occupier lives until the end of the test and keeps its port for as long as korveld tries
    // to bind it. A port that is merely hoped to be busy would make the result depend on the
    // machine.
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = occupier.serverPort();
    Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:%1").arg(port)});
    // 69 (EX_UNAVAILABLE): the request was well formed, but the port is not to be had. A later
    // attempt may succeed, as the next test but one relies on.
    EXPECT_EQ(d.finish(), 69);
    EXPECT_TRUE(
        d.out().contains(QStringLiteral("Не удалось запустить сервер на порту %1").arg(port)))
        << d.out().toStdString();
    EXPECT_EQ(d.err(), QStringLiteral("korveld: port %1 cannot be listened on: The bound address "
                                      "is already in use\n")
                           .arg(port));
}

// A port that no server can listen on fails, and is never stored: a later
// start without /PORT: uses the stored port as before.
TEST(Korveld, APortOutsideTheRangeIsNeverStored) {
    // One value below the range and one above it. Given as /PORT: they pass the command line and
    // fail when the server tries to listen, with 69; the same numbers given as --port are refused
    // at once with 64.
    for (const char* port : {"-5", "99999"}) {
        SCOPED_TRACE(port);
        QTemporaryDir data;
        test::writeBases(data.path(), true, {QStringLiteral("man")});
        Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:") + port});
        EXPECT_EQ(d.finish(), 69);
        EXPECT_TRUE(d.err().startsWith(QStringLiteral("korveld: port ") + port +
                                       QStringLiteral(" cannot be listened on: not a port")))
            << d.err().toStdString();
        // Not even the key may appear, since these settings started without one. A stored bad port
        // would break later starts that name no port.
        EXPECT_FALSE(d.settingsText().contains(QStringLiteral("Port")))
            << d.settingsText().toStdString();
    }
}

TEST(Korveld, TheOptionsStandBesideTheSystemsSwitchesAndWin) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    QTemporaryDir elsewhere;  // /DIR: names a folder without bases: --dir wins
    // Storing needs a port named on the command line: one the system has just
    // handed out, and another when some other process took it meanwhile
    // (exit status 69).
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The probe is closed at the end of its block, before korveld starts; kept open, it would
        // occupy the very port it has found. In the short gap another process can take the port,
        // which is why there are up to five attempts.
        quint16 port;
        {
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
            port = probe.serverPort();
        }
        // The switches name port 1 and a folder without bases. Had either of them won, the server
        // could not announce the probed port.
        Daemon d({QStringLiteral("/DIR:") + elsewhere.path(), QStringLiteral("/PORT:1"),
                  QStringLiteral("--port"), QString::number(port),
                  QStringLiteral("--dir=") + data.path()});
        if (!d.waitFor(startedLine(port))) {
            // Only a lost port justifies another attempt. Any other status is a real failure and
            // ends the test here.
            ASSERT_EQ(d.finish(), 69) << d.out().toStdString() << d.err().toStdString();
            continue;
        }
        d.signal(SIGTERM);
        EXPECT_EQ(d.finish(), 0);
        // --port is stored as /PORT: is.
        EXPECT_TRUE(d.settingsText().contains(QStringLiteral("Server.Port=%1").arg(port)))
            << d.settingsText().toStdString();
        return;
    }
    FAIL() << "every port handed out was taken before korveld could listen on it";
}

// A stand-in for systemd's notification socket (NOTIFY_SOCKET): a datagram
// socket in a folder of its own, and what korveld sends to it.
class NotifySocket {
public:
    NotifySocket() {
        const QByteArray path = QFile::encodeName(m_path);
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A constructor cannot report a failed assertion to its test, so it leaves the object
        // unbound. Tests must check bound() before they hand out the path.
        if (m_fd < 0) return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure was zeroed and at most one byte less than its array is copied, so the path
        // stays terminated by a NUL.
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closes the descriptor only. The socket's file disappears with the temporary folder, which is
    // destroyed after this body has run.
    ~NotifySocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // The object owns a descriptor; a copy would close the same number a second time, possibly
    // after it had been given to something else.
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return m_bound; }
    QString path() const { return m_path; }
    // The next message, or empty when none comes within ms.
    QByteArray receive(int ms = 15000) const {
        // Datagrams keep their boundaries: each call returns one whole message, so READY=1 and
        // STOPPING=1 cannot run together. A timeout gives an empty result, which differs from
        // either of them.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return QByteArray();
        char buffer[512];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }

private:
    // Must stay declared before m_path, which is initialised from it; members are built in the
    // order of their declaration.
    QTemporaryDir m_folder;
    QString m_path = m_folder.filePath(QStringLiteral("notify"));
    int m_fd = -1;
    bool m_bound = false;
};

// Port 0 (from --port= or /PORT:) listens on a port the system picks, and the
// log line and systemd's status name that port; 0 is never stored, so the
// next start uses the stored port. The web console's "--web=ADDRESS:0" alike.
TEST(Korveld, PortZeroListensOnAFreePortThatItAnnouncesAndNeverStores) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    // Both cases share this socket, so each has to take its READY and its STOPPING message. One
    // left unread would be received as the first message of the next case.
    NotifySocket systemd;
    ASSERT_TRUE(systemd.bound());
    const struct {
        const char* what;
        QStringList args;
        bool web;
    } cases[] = {
        {"--port=0", {QStringLiteral("--port=0")}, false},
        {"/PORT:0 and --web=127.0.0.1:0",
         {QStringLiteral("/PORT:0"), QStringLiteral("--web=127.0.0.1:0")},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Daemon::Options options;
        options.environment.insert(QStringLiteral("NOTIFY_SOCKET"), systemd.path());
        // A port is stored beforehand so that two mistakes show up: storing 0 over it, and
        // listening on 4321 although port 0 was asked for.
        options.settings = "[Data]\nServer.Port=4321\n";
        options.web = c.web;
        Daemon d(QStringList{QStringLiteral("--dir=") + data.path()} + c.args, options);
        const QByteArray ready = systemd.receive();
        const quint16 port = d.waitForPort();
        ASSERT_NE(port, 0) << d.out().toStdString() << d.err().toStdString();
        // The expected message is built from the port that the log announced, so the check holds
        // the log and systemd's status against each other. The web console's address is added
        // below when it is on.
        QByteArray status = "READY=1\nSTATUS=Слушаем порт: " + QByteArray::number(port);
        if (c.web) {
            const quint16 web = d.waitForWebPort();
            ASSERT_NE(web, 0) << d.out().toStdString();
            EXPECT_TRUE(
                d.out().contains(QStringLiteral("\nВеб-консоль: http://127.0.0.1:%1/\n").arg(web)));
            status += "; веб-консоль: http://127.0.0.1:" + QByteArray::number(web) + '/';
            // A bare connection is enough here: it proves that the console listens on the
            // announced port without depending on its pages.
            QTcpSocket page;
            page.connectToHost(QHostAddress::LocalHost, web);
            EXPECT_TRUE(page.waitForConnected(5000)) << page.errorString().toStdString();
        }
        EXPECT_EQ(ready, status);
        EXPECT_TRUE(d.connect());  // the announced port is the one it listens on
        d.signal(SIGTERM);
        EXPECT_EQ(systemd.receive(), QByteArray("STOPPING=1"));
        EXPECT_EQ(d.finish(), 0);
        EXPECT_TRUE(d.settingsText().contains(QStringLiteral("Server.Port=4321")))
            << d.settingsText().toStdString();
        EXPECT_FALSE(d.settingsText().contains(QStringLiteral("Server.Port=0")));
    }
}

TEST(Korveld, ABadCommandLineIsRefusedBeforeAnythingStarts) {
    for (const auto& [args, line] : QList<QPair<QStringList, QString>>{
             {{QStringLiteral("--foo")}, QStringLiteral("unknown option --foo")},
             {{QStringLiteral("/DIR:/nonexistent"), QStringLiteral("-V")},
              QStringLiteral("unknown option -V")},
             {{QStringLiteral("--web=host:70000")},
              QStringLiteral("option --web: --web needs ADDRESS:PORT, got 'host:70000'")},
             {{QStringLiteral("--port=70000")},
              QStringLiteral("option --port: not a port (0-65535): 70000")}}) {
        Daemon d(args);
        // 64 (EX_USAGE) for each of them, including the case with a folder that does not exist:
        // the command line is judged as a whole before the folder is looked at.
        EXPECT_EQ(d.finish(), 64);
        EXPECT_EQ(d.err(), QStringLiteral("korveld: ") + line + QLatin1Char('\n'));
        // The refusal goes to standard error alone. An empty standard output shows that not even
        // the log had been started.
        EXPECT_EQ(d.out(), QString());
    }
}

TEST(Korveld, WithoutAFieldKeyItEndsClearly) {
    // A copy of the program with no korvel.conf beside it, and no installation.
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("korveld"));
    ASSERT_TRUE(QFile::copy(kBin + "/korveld", copy));
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // A key in the environment of the person running the tests would be found first and hide the
    // missing configuration.
    e.remove(QStringLiteral("KORVEL_FIELDKEY"));
    // Points to a folder that does not exist yet, so an installed korvel.conf on this machine is
    // not found either. The second half of the test creates it.
    e.insert(QStringLiteral("KORVEL_SYSCONFDIR"), folder.filePath(QStringLiteral("etc")));
    QTemporaryDir config;
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    p.setProcessEnvironment(e);
    p.start(copy, {QStringLiteral("/PORT:0")});
    ASSERT_TRUE(p.waitForFinished(10000));
    // 78 (EX_CONFIG): the program and its arguments are in order, the configuration is not. The
    // message must name each place that was searched, so that the operator knows where the key can
    // go.
    EXPECT_EQ(p.exitCode(), 78);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(err, QStringLiteral("korveld: no FieldKey: KORVEL_FIELDKEY is not set and neither ") +
                       folder.path() + QStringLiteral("/korvel.conf nor ") + folder.path() +
                       QStringLiteral("/etc/korvel.conf has FieldKey= in its [Install] group\n"));

    // The installation's korvel.conf (here KORVEL_SYSCONFDIR) is read when
    // none lies beside the program.
    QDir().mkpath(folder.filePath(QStringLiteral("etc")));
    QFile conf(folder.filePath(QStringLiteral("etc/korvel.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // A value that begins with digits, to show that the whole text must be a number; reading just
    // the leading part would accept it as 12.
    conf.write("[Install]\nFieldKey=12x\n");
    conf.close();
    // The same QProcess is started again and keeps its environment, so the new file is the one
    // thing that differs from the first run.
    p.start(copy, {QStringLiteral("/PORT:0")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 78);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()),
              QStringLiteral("korveld: FieldKey in ") + conf.fileName() +
                  QStringLiteral(" is not a number: 12x\n"));
}

TEST(Programs, EveryOneAnswersVersionAndRefusesAnUnknownOption) {
    // Three programs answer in the same form, each with its own name, so scripts can treat them
    // alike. The version text is written out here and must change along with the programs'
    // version.
    for (const char* program : {"korveld", "korvel-base", "korvel-client"}) {
        SCOPED_TRACE(program);
        const QString path = kBin + QLatin1Char('/') + QLatin1String(program);
        for (const char* option : {"--version", "-v"}) {
            QProcess p;
            p.start(path, {QLatin1String(option)});
            ASSERT_TRUE(p.waitForFinished(10000));
            EXPECT_EQ(p.exitCode(), 0);
            EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()),
                      QLatin1String(program) + QStringLiteral(" 1.0.0\n"));
        }
        QProcess p;
        p.start(path, {QStringLiteral("--foo")});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 64);
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()),
                  QLatin1String(program) + QStringLiteral(": unknown option --foo\n"));
    }
}

TEST(Korveld, HelpAndVersionPrintWithoutStarting) {
    for (const QString& arg : {QStringLiteral("--help"), QStringLiteral("-h"),
                               QStringLiteral("--version"), QStringLiteral("-v")}) {
        // The folder does not exist, so a korveld that went on to start would fail over its bases.
        // Status 0 shows that it ended after printing.
        Daemon d({QStringLiteral("/DIR:/nonexistent"), arg});
        EXPECT_EQ(d.finish(), 0);
        // Only the two help arguments contain an "h"; "--version" and "-v" do not. That letter
        // chooses the expected text.
        EXPECT_TRUE(d.out().startsWith(arg.contains('h') ? "Usage: korveld" : "korveld 1.0.0\n"))
            << d.out().toStdString();
        EXPECT_FALSE(d.out().contains(QStringLiteral("Не найдена")));
    }
}

// When standard error is the journal (JOURNAL_STREAM names it), the line
// carries the error priority; a stream redirected elsewhere does not.
TEST(Korveld, AStartUpLineToTheJournalCarriesItsPriority) {
    QTemporaryDir data;
    QTemporaryDir folder;
    const QString errFile = folder.filePath(QStringLiteral("stderr"));
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "a file");
        QFile::remove(errFile);
        // The file has to exist before stat can give its device and inode. Starting korveld later
        // reopens this same file, so the numbers stay valid.
        QFile(errFile).open(QIODevice::WriteOnly);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(errFile).constData(), &info), 0);
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // systemd sets JOURNAL_STREAM to the device and inode of the stream it connected, as
        // "device:inode". Here the file plays the journal. In the second round the inode is one
        // higher, as when the variable is inherited but standard error leads elsewhere.
        e.insert(
            QStringLiteral("JOURNAL_STREAM"),
            QStringLiteral("%1:%2").arg(info.st_dev).arg(journal ? info.st_ino : info.st_ino + 1));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
        p.setProcessEnvironment(e);
        p.setStandardErrorFile(errFile);
        p.start(kBin + "/korveld", {QStringLiteral("--dir=") + data.path()});
        ASSERT_TRUE(p.waitForFinished(10000));
        // The data folder is empty, so both rounds end over the missing dish base and write the
        // same line; only the priority in front of it may differ.
        EXPECT_EQ(p.exitCode(), 66);
        QFile f(errFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray line = f.readAll();
        // One comparison for both rounds: the line must carry "<3>" (error) when the stream is the
        // journal and must not carry it otherwise.
        EXPECT_EQ(line.startsWith("<3>korveld: the dish base "), journal) << line.toStdString();
        EXPECT_TRUE(line.startsWith("korveld: ") || journal) << line.toStdString();
    }
}

// Under systemd both streams are the journal: a start-up that ends gives
// one entry at error priority (the cause, on standard error) and the box as
// one notice; no blank entry, none twice.
TEST(Korveld, AFailedStartUpTellsTheJournalOneStory) {
    const struct {
        const char* what;
        std::function<void(const QString&)> make;  // the dish base's path
    } cases[] = {
        {"missing", [](const QString&) {}},
        {"a PNG",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, '\0'));
         }},
        {"unreadable (a directory)", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir data;
        // Both bases are written and the dish base is then removed, so the norms base is present
        // in each case and cannot add a message of its own.
        test::writeBases(data.path(), true, {QStringLiteral("man")});
        QFile::remove(data.path() + QStringLiteral("/DB/bl_base.mdb"));
        c.make(data.path() + QStringLiteral("/DB/bl_base.mdb"));
        QTemporaryDir folder;
        const QString journal = folder.filePath(QStringLiteral("journal"));
        QFile(journal).open(QIODevice::WriteOnly);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(journal).constData(), &info), 0);
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("JOURNAL_STREAM"),
                 QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
        p.setProcessEnvironment(e);
        // Both streams go into one file, as they do into one journal. JOURNAL_STREAM above names
        // that file, so korveld recognises standard output and standard error alike as the
        // journal.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(journal);
        p.start(kBin + "/korveld",
                {QStringLiteral("--dir=") + data.path(), QStringLiteral("--no-web")});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 66);
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        // Trimming takes off the final line end, which would otherwise yield an empty last entry.
        // A blank line between two messages survives and fails the pattern below.
        const QList<QByteArray> lines = all.trimmed().split('\n');
        int errors = 0;
        for (const QByteArray& line : lines) {
            ASSERT_TRUE(QRegularExpression(QStringLiteral("^<[0-7]>.")).match(line).hasMatch())
                << "a line without its priority or blank: " << all.constData();
            // The character after "<" is the syslog priority, where a smaller number is more
            // serious: 0 to 3 are error and worse. "<3>" counts, "<5>" (notice) does not.
            if (line[1] <= '3') ++errors;
            EXPECT_EQ(lines.count(line), 1) << "twice: " << line.constData();
        }
        // Exactly one: none would hide the failure from a search by priority, and two would report
        // a single fault twice.
        EXPECT_EQ(errors, 1) << all.constData();
        EXPECT_TRUE(all.contains("<3>korveld: the dish base ")) << all.constData();
        EXPECT_TRUE(all.contains("<5>[Велдора] ")) << all.constData();
    }
}

// The FieldKey is the service's secret. korveld copied into a folder of its
// own, so that only the korvel.conf files the test writes are found.
struct KeyRun {
    // Stays -1 when korveld did not end in time, a status that none of the checks expects.
    int status = -1;
    QString err;
};
// Expects folder to hold bin/korveld and the subfolders etc, config and data. The environment
// points the key and the settings there, so nothing from the machine or from the user's home takes
// part.
KeyRun runWithKeyFiles(const QString& folder, bool asOtherUser) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("KORVEL_FIELDKEY"));
    e.insert(QStringLiteral("KORVEL_SYSCONFDIR"), folder + QStringLiteral("/etc"));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    p.setProcessEnvironment(e);
    const QString program = folder + QStringLiteral("/bin/korveld");
    const QStringList args = {QStringLiteral("--dir=") + folder + QStringLiteral("/data"),
                              QStringLiteral("--no-web"), QStringLiteral("--port=0")};
    // For another user the program is started through setpriv, which replaces itself with korveld;
    // the exit status is therefore korveld's own.
    if (asOtherUser)
        p.start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                            QStringLiteral("--clear-groups"), program} +
                    args);
    else
        p.start(program, args);
    if (!p.waitForFinished(10000)) return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

TEST(Korveld, AnUnreadableFieldKeyIsSaidSoAndOneReadableByAllIsWarnedOf) {
    QTemporaryDir tmp;
    const QString folder = tmp.path();
    for (const char* sub : {"/bin", "/etc", "/config", "/data"})
        ASSERT_TRUE(QDir().mkpath(folder + QLatin1String(sub)));
    ASSERT_TRUE(QFile::copy(kBin + "/korveld", folder + QStringLiteral("/bin/korveld")));
    // Sets the mode through chmod, because the warning under test quotes it in octal and the exact
    // bits matter.
    const auto mode = [](const QString& path, mode_t m) {
        return ::chmod(QFile::encodeName(path).constData(), m) == 0;
    };
    // The empty name stands for the folder itself, which a temporary folder keeps closed to
    // others. Without it nobody could not reach korveld, whatever the subfolders allowed.
    for (const char* sub : {"", "/bin", "/etc", "/config", "/data"})
        ASSERT_TRUE(mode(folder + QLatin1String(sub), 0777));
    const QString conf = folder + QStringLiteral("/etc/korvel.conf");
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Install]\nFieldKey=1000123\n");
    }
    // Root reads every file: the test then runs korveld as nobody.
    const bool root = ::geteuid() == 0;

    // Root's file needs only 0600 to be closed to nobody. When the test runs as an ordinary user,
    // korveld is the file's owner, so the owner's own rights must go as well.
    ASSERT_TRUE(mode(conf, root ? 0600 : 0));
    KeyRun r = runWithKeyFiles(folder, root);
    // 77, not 78: a key may well be in the file, so korveld must not claim that none is
    // configured.
    EXPECT_EQ(r.status, 77) << r.err.toStdString();
    EXPECT_EQ(r.err, QStringLiteral("korveld: FieldKey not readable: ") + conf +
                         QStringLiteral(": Permission denied\n"));

    // Readable by every user: the server starts and says so once; 0640 is quiet.
    ASSERT_TRUE(mode(conf, 0644));
    // Runs as the test's own user, who can read the key. korveld thus gets past it and ends with
    // 66 over the missing bases, which proves that the warning does not stop the start.
    r = runWithKeyFiles(folder, false);
    EXPECT_EQ(r.status, 66) << r.err.toStdString();  // the data folder has no bases
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("korveld: warning: ") + conf +
                                 QStringLiteral(" holds the FieldKey and every user can read it "
                                                "(mode 0644); make it 0640 root:korvel\n")))
        << r.err.toStdString();
    // Takes away just the right of others to read, the one the warning is about; reading by the
    // group is accepted.
    ASSERT_TRUE(mode(conf, 0640));
    r = runWithKeyFiles(folder, false);
    EXPECT_EQ(r.status, 66);
    EXPECT_FALSE(r.err.contains(QStringLiteral("warning"))) << r.err.toStdString();
}

// Type=notify: systemd learns that the service is ready once it listens,
// and that it stops.
TEST(Korveld, ItTellsSystemdWhenItIsReadyAndWhenItStops) {
    NotifySocket systemd;
    ASSERT_TRUE(systemd.bound());

    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    Daemon::Options options;
    options.environment.insert(QStringLiteral("NOTIFY_SOCKET"), systemd.path());
    Daemon d({QStringLiteral("--dir=") + data.path(), QStringLiteral("--port=0")}, options);
    // Received before the log is searched for the port: the message itself must already name the
    // port, and readiness may be told only once the server listens.
    const QByteArray ready = systemd.receive();
    const quint16 port = d.waitForPort();
    ASSERT_NE(port, 0) << d.out().toStdString();
    EXPECT_EQ(ready, QByteArray("READY=1\nSTATUS=Слушаем порт: ") + QByteArray::number(port));
    d.signal(SIGTERM);
    // Sent while korveld is still shutting down, so systemd knows that the end is intended before
    // the process is gone.
    EXPECT_EQ(systemd.receive(), QByteArray("STOPPING=1"));
    EXPECT_EQ(d.finish(), 0);
}

TEST(Korveld, ServesTheDemoBases) {
    QTemporaryDir data;
    QProcess demo;
    // The bases come from korvel-base itself and not from the test's writer, so this checks that
    // the two delivered programs fit together.
    demo.start(kBin + "/korvel-base", {QStringLiteral("demo"), data.path()});
    ASSERT_TRUE(demo.waitForFinished(60000));
    ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
    Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:0")});
    const quint16 port = d.waitForPort();
    ASSERT_NE(port, 0) << d.out().toStdString() << d.err().toStdString();
    const ClientResult r = client({QStringLiteral("--count"), QStringLiteral("1"),
                                   QStringLiteral("127.0.0.1:%1").arg(port),
                                   QStringLiteral("$Mess=демо"), QStringLiteral("$Get_Man_Norm")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Only the start is compared, as the figures belong to the demo data and may change with it.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("$Man_Norm="))) << r.out.toStdString();
    EXPECT_TRUE(d.waitFor(QStringLiteral("Сообщение: 'демо' из массива: 0")));
    d.signal(SIGTERM);
    EXPECT_EQ(d.finish(), 0);
}

// A fault met by every request is one line in korveld's log, and its count
// when the server stops; the operator model (the window's and the web
// console's log) keeps every line.
TEST(Korveld, TenThousandEqualFaultsAreOneLineAndTheirCount) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:0"),
              QStringLiteral("--no-web")});
    const quint16 port = d.waitForPort();
    ASSERT_NE(port, 0) << d.out().toStdString();
    BlockingClient c;
    ASSERT_TRUE(c.connect(port));
    QByteArray burst;
    // All the faults are the same and follow each other directly, without a different line between
    // them that would end the repetition.
    for (int i = 0; i < 10000; ++i) burst += frameBytes(QStringLiteral("$Нет такой"));
    // The valid request comes last on the same connection. Requests are handled in order, so its
    // answer shows that all 10000 faults have been dealt with before the server is stopped.
    c.send(burst + frameBytes(QStringLiteral("$Get_Man_Norm")));
    ASSERT_TRUE(c.reply(30000));
    d.signal(SIGTERM);
    EXPECT_EQ(d.finish(), 0);
    const QString line =
        QStringLiteral("Неизвестная команда для сервера: '$Нет такой' номер в массиве: 0");
    const QStringList lines = d.out().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.count(line), 1) << d.out().left(2000).toStdString();
    // The first occurrence was written in full, so the repeat line counts the others: 10000 - 1 =
    // 9999. It is looked for after the server has ended, because the run of equal lines is closed
    // then at the latest.
    EXPECT_TRUE(lines.contains(line + QStringLiteral(" … повторено 9999 раз")))
        << d.out().right(2000).toStdString();
    EXPECT_LT(lines.size(), 20);
}

// A client's CR, LF and NUL cannot forge lines in korveld's log: a text it
// sent stays on its own line, with those characters shown as symbols.
TEST(Korveld, AClientsTextCannotForgeLogLines) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:0")});
    const quint16 port = d.waitForPort();
    ASSERT_NE(port, 0) << d.out().toStdString();
    BlockingClient c;
    ASSERT_TRUE(c.connect(port));
    // The text imitates two real log lines and uses CR alone, LF alone and both together, so each
    // kind of line break is tried.
    const QString forged = QStringLiteral(
        "\rСервер остановлен! 01.01.2024 00:00\nЗакрываем соединение в "
        "массиве с номером 0 от IP 10.1.2.3\r\n");
    // The NUL is appended as a character of its own, since within the literal it could be mistaken
    // for the end. The second request puts the same kind of text into another log line, the one
    // for unknown commands.
    c.send(frameBytes(QStringLiteral("$Mess=") + forged) +
           frameBytes(QStringLiteral("$Нет") + QChar(0) + QStringLiteral("\nтакой")) +
           frameBytes(QStringLiteral("$Get_Man_Norm")));
    ASSERT_TRUE(c.reply());
    ASSERT_TRUE(d.waitFor(QStringLiteral("' номер в массиве: 0\n")));
    d.signal(SIGTERM);
    EXPECT_EQ(d.finish(), 0);
    const QStringList lines = d.out().split(QLatin1Char('\n'));
    // Two lines contain the words: the message that quotes them, and the true closing line. A
    // third would mean that the client's CR or LF had begun a line of its own.
    EXPECT_EQ(lines.filter(QStringLiteral("Сервер остановлен!")).size(), 2)
        << d.out().toStdString();
    // Each control character is replaced by its visible symbol, CR by U+240D and LF by U+240A, so
    // the operator still sees what was sent. In the next check NUL becomes U+2400.
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Сообщение: '\u240DСервер остановлен! 01.01.2024 00:00\u240AЗакрываем "
                       "соединение в массиве с номером 0 от IP 10.1.2.3\u240D\u240A' "
                       "из массива: 0")))
        << d.out().toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "Неизвестная команда для сервера: '$Нет\u2400\u240Aтакой' номер в массиве: 0")));
    EXPECT_TRUE(lines.filter(QStringLiteral("10.1.2.3")).size() == 1);
}

// Signals that end a terminal session or ask for a core stop korveld as
// SIGTERM does.
TEST(Korveld, SighupAndSigquitStopItCleanly) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    // By default either signal would kill the process, SIGQUIT with a core dump, and no closing
    // line would be written. Status 0 shows that korveld handles both.
    for (const int sig : {SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:0")});
        ASSERT_NE(d.waitForPort(), 0) << d.out().toStdString();
        d.signal(sig);
        EXPECT_EQ(d.finish(), 0);
        EXPECT_TRUE(d.out().contains(QStringLiteral("\nСервер остановлен! ")))
            << d.out().toStdString();
    }
}

// korveld with its standard output on a named pipe, whose reading end the
// test holds (and may close, or never read).
class FifoDaemon {
public:
    explicit FifoDaemon(const QString& dataFolder) {
        test::writeBases(dataFolder, true, {QStringLiteral("man")});
        const QByteArray fifo = QFile::encodeName(m_dir.filePath(QStringLiteral("out.fifo")));
        EXPECT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        // The reading end is opened before korveld starts, since opening a named pipe for writing
        // blocks until a reader exists. Without O_NONBLOCK this open would in turn wait for a
        // writer, and neither side would get on.
        reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0);
        Daemon::Options options;
        options.standardOutputFile = QFile::decodeName(fifo);
        m_daemon.emplace(
            QStringList{QStringLiteral("/DIR:") + dataFolder, QStringLiteral("/PORT:0")}, options);
        EXPECT_TRUE(m_daemon->started());
        // Must be read here, while the pipe still has its reader: the tests go on to close it or
        // to leave it unread, and could not learn the port later.
        port = readPort();
        EXPECT_NE(port, 0) << m_read.toStdString();
    }
    // The daemon goes first, so it is never left writing to a pipe that this object has closed,
    // except where a test closed the reader on purpose.
    ~FifoDaemon() {
        m_daemon.reset();
        closeReader();
    }
    // May be called twice: a test closes the reader early and the destructor calls again. Setting
    // it to -1 keeps a reused descriptor number from being closed by mistake.
    void closeReader() {
        if (reader >= 0) ::close(reader);
        reader = -1;
    }
    // Stops it with SIGTERM; its exit status, or -1 when it did not end normally.
    int stop() { return m_daemon->stop(); }
    // The port it announced at the start (0: none came).
    quint16 port = 0;
    int reader = -1;

private:
    // Reads the pipe until the listening line has come.
    quint16 readPort() {
        QDeadlineTimer deadline(20000);
        QByteArray bytes;
        // The short poll of 100 ms lets the loop notice a korveld that has ended, instead of
        // waiting out the full 20 seconds.
        while (!deadline.hasExpired() && m_daemon->running()) {
            pollfd p{reader, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0) bytes.append(buffer, n);
            // The collected bytes are decoded afresh each time. The log is Cyrillic text in UTF-8,
            // and a character can be split between two reads; decoding piece by piece would damage
            // it.
            m_read = QString::fromUtf8(bytes);
            if (const quint16 announced = test::announcedPort(m_read)) return announced;
        }
        return 0;
    }

    QString m_read;
    QTemporaryDir m_dir;
    // Optional, because korveld can be started only after the pipe has been made and opened, and
    // so that the destructor can end it before the reader is closed.
    std::optional<Daemon> m_daemon;
};

// The reader of standard output goes away: korveld goes on serving (no
// SIGPIPE) and still stops cleanly.
TEST(Korveld, ALostStandardOutputDoesNotEndIt) {
    QTemporaryDir data;
    FifoDaemon d(data.path());
    {
        BlockingClient first;
        ASSERT_TRUE(first.connect(d.port));
    }
    // From here on, writing to standard output fails with EPIPE and raises SIGPIPE, which ends a
    // process that does not ignore or handle it.
    d.closeReader();
    // Several rounds, because the first write after the loss may pass while a later one fails.
    // Every round makes korveld log something before it answers.
    for (int round = 0; round < 3; ++round) {
        BlockingClient c;
        ASSERT_TRUE(c.connect(d.port, 2000));
        c.send(frameBytes(QStringLiteral("$Mess=кто-нибудь?")) +
               frameBytes(QStringLiteral("$Get_Man_Norm")));
        const auto r = c.reply();
        ASSERT_TRUE(r) << round;
        EXPECT_TRUE(r->startsWith(QStringLiteral("$Man_Norm="))) << r->toStdString();
    }
    // The closing line cannot be written any more either, and that must not turn a clean stop into
    // a failure.
    EXPECT_EQ(d.stop(), 0);
}

// A standard output that nobody reads (a full pipe) never stalls service.
TEST(Korveld, AStandardOutputNobodyReadsDoesNotStallIt) {
    QTemporaryDir data;
    FifoDaemon d(data.path());
    BlockingClient c;
    ASSERT_TRUE(c.connect(d.port));
    // About a megabyte of log lines, far more than a pipe holds.
    const QString text = QStringLiteral("$Mess=") + QString(10000, QLatin1Char('w'));
    QByteArray burst;
    for (int k = 0; k < 100; ++k) burst += frameBytes(text);
    // The request for the norms follows the whole burst, so its answer can come only when korveld
    // has got past all the log lines the pipe could not take.
    c.send(burst + frameBytes(QStringLiteral("$Get_Man_Norm")));
    const auto r = c.reply(10000);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->startsWith(QStringLiteral("$Man_Norm=")));
    // The pipe is still full at this point. Stopping must not wait for somebody to empty it.
    EXPECT_EQ(d.stop(), 0);
}

}  // namespace
}  // namespace korvel
