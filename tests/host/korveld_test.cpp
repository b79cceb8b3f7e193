// korveld and korvel-client, the built programs, end to end.
#include "hosttest.h"
#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "net/framecollector.h"
#include "net/wire.h"

#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel {
namespace {

const QString kBin = QStringLiteral(KORVEL_BIN_DIR);

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// One korveld process with its own settings folder.
class Daemon {
public:
    explicit Daemon(const QStringList& args, const QString& program = kBin + "/korveld") {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        m_process.setProcessEnvironment(e);
        m_process.start(program, args);
        m_process.waitForStarted();
    }
    ~Daemon() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Waits until standard output holds a line matching re.
    bool waitFor(const QRegularExpression& re, int ms = 10000) {
        QDeadlineTimer deadline(ms);
        while (!re.match(out()).hasMatch()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
                m_out += m_process.readAllStandardOutput();
                return re.match(out()).hasMatch();
            }
            m_process.waitForReadyRead(100);
            m_out += m_process.readAllStandardOutput();
        }
        return true;
    }
    bool waitFor(const QString& text, int ms = 10000) {
        return waitFor(QRegularExpression(QRegularExpression::escape(text)), ms);
    }
    int finish(int ms = 10000) {
        m_process.waitForFinished(ms);
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    void signal(int sig) { ::kill(pid_t(m_process.processId()), sig); }
    QString out() const { return QString::fromUtf8(m_out); }
    QString err() const { return QString::fromUtf8(m_err); }

private:
    QTemporaryDir m_config;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

struct ClientResult {
    int status;
    QString out;
    QString err;
};
ClientResult client(const QStringList& args) {
    QProcess p;
    p.start(kBin + "/korvel-client", args);
    p.closeWriteChannel();
    p.waitForFinished(20000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QRegularExpression startedLine(quint16 port) {
    return QRegularExpression(
        QStringLiteral("(^|\n)Сервер запущен\\. \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d\\. "
                       "Слушаем порт: ") +
        QString::number(port) + QStringLiteral("\n"));
}

// A client of this process that sends raw frames and waits for replies.
struct RawClient {
    QTcpSocket socket;
    FrameCollector replies{FrameCollector::kNoLimit};
    bool connect(quint16 port, int ms = 10000) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (socket.waitForConnected(1000)) return true;
            socket.abort();
            QThread::msleep(50);
        }
        return false;
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
        }
    }
    std::optional<QString> reply(int ms = 5000) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (auto f = replies.takeFrame()) return frameText(*f);
            if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                return std::nullopt;
            replies.feed(socket.readAll());
        }
    }
};

TEST(Korveld, ServesMessAndNormsAndEndsCleanlyOnSigterm) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man"), QStringLiteral("girl")});
    const quint16 port = freePort();
    Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:%1").arg(port)});
    ASSERT_TRUE(d.waitFor(startedLine(port))) << d.out().toStdString();

    const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
    ClientResult r = client({QStringLiteral("--wait"), QStringLiteral("300"), target,
                             QStringLiteral("$Mess=Привет, сервер"),
                             QStringLiteral("$Get_Girl_Norm")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("$Girl_Norm=1<Sc>I<Sc>1,4<Sc>18-29<Sc>2450<Sc>72<Sc>40<Sc>81"
                                    "<Sc>358<Sc>20\n"));
    EXPECT_TRUE(d.waitFor(QStringLiteral("\nСообщение: 'Привет, сервер' из массива: 0\n")));
    EXPECT_TRUE(d.waitFor(QStringLiteral("Подключили клиента с IP 127.0.0.1   передали в массиве на 0")));

    d.signal(SIGTERM);
    EXPECT_EQ(d.finish(), 0);
    EXPECT_TRUE(d.out().contains(QStringLiteral("\nСервер остановлен! "))) << d.out().toStdString();
}

TEST(Korveld, ANormsBaseWithoutManStartsAndAnswersNoFizNormDB) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("girl")});
    const quint16 port = freePort();
    Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:%1").arg(port)});
    ASSERT_TRUE(d.waitFor(startedLine(port))) << d.out().toStdString();
    const ClientResult r = client({QStringLiteral("--count"), QStringLiteral("2"),
                                   QStringLiteral("127.0.0.1:%1").arg(port),
                                   QStringLiteral("$Get_Man_Norm"), QStringLiteral("$Get_Girl_Norm")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("$No_Fiz_NormDB\n$No_Fiz_NormDB\n"));
    d.signal(SIGINT);
    EXPECT_EQ(d.finish(), 0);
}

TEST(Korveld, AMissingBaseEndsWithItsBoxOnStandardError) {
    for (const bool dishes : {false, true}) {
        SCOPED_TRACE(dishes ? "norms base missing" : "dish base missing");
        QTemporaryDir data;
        test::writeBases(data.path(), dishes, dishes ? QStringList{} : QStringList{"man"});
        Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:%1").arg(freePort())});
        EXPECT_NE(d.finish(), 0);
        const QString line = dishes
            ? QStringLiteral("Не найдена база физиологических норм (файл fiz_norm.mdb)!")
            : QStringLiteral("Не найдена база блюд (файл bl_base.mdb)!");
        EXPECT_TRUE(d.err().startsWith(line + QStringLiteral("\nБаза должна располагаться в папке: ") +
                                       data.path() + QStringLiteral("/DB\n")))
            << d.err().toStdString();
        EXPECT_TRUE(d.err().contains(QStringLiteral("Код: 0")));
        EXPECT_FALSE(d.out().contains(QStringLiteral("Сервер запущен")));
    }
}

TEST(Korveld, APortThatCannotBeBoundEndsIt) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::AnyIPv4, 0));
    Daemon d({QStringLiteral("/DIR:") + data.path(),
              QStringLiteral("/PORT:%1").arg(occupier.serverPort())});
    EXPECT_EQ(d.finish(), 2);
    EXPECT_TRUE(d.out().contains(QStringLiteral("Не удалось запустить сервер на порту %1")
                                     .arg(occupier.serverPort())))
        << d.out().toStdString();
}

TEST(Korveld, WithoutAFieldKeyItEndsClearly) {
    // A copy of the program with no korvel.conf beside it.
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("korveld"));
    ASSERT_TRUE(QFile::copy(kBin + "/korveld", copy));
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("KORVEL_FIELDKEY"));
    QTemporaryDir config;
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    p.setProcessEnvironment(e);
    p.start(copy, {QStringLiteral("/PORT:%1").arg(freePort())});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("FieldKey")));
}

TEST(Korveld, HelpAndVersionPrintWithoutStarting) {
    for (const QString& arg : {QStringLiteral("--help"), QStringLiteral("--version")}) {
        Daemon d({arg, QStringLiteral("/DIR:/nonexistent")});
        EXPECT_EQ(d.finish(), 0);
        EXPECT_TRUE(d.out().startsWith(arg == "--help" ? "Usage: korveld" : "korveld 1.0.0"))
            << d.out().toStdString();
        EXPECT_FALSE(d.out().contains(QStringLiteral("Не найдена")));
    }
}

TEST(Korveld, ServesTheDemoBases) {
    QTemporaryDir data;
    QProcess demo;
    demo.start(kBin + "/korvel-base", {QStringLiteral("demo"), data.path()});
    ASSERT_TRUE(demo.waitForFinished(60000));
    ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
    const quint16 port = freePort();
    Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:%1").arg(port)});
    ASSERT_TRUE(d.waitFor(startedLine(port))) << d.out().toStdString() << d.err().toStdString();
    const ClientResult r = client({QStringLiteral("--count"), QStringLiteral("1"),
                                   QStringLiteral("127.0.0.1:%1").arg(port),
                                   QStringLiteral("$Mess=демо"), QStringLiteral("$Get_Man_Norm")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("$Man_Norm="))) << r.out.toStdString();
    EXPECT_TRUE(d.waitFor(QStringLiteral("Сообщение: 'демо' из массива: 0")));
    d.signal(SIGTERM);
    EXPECT_EQ(d.finish(), 0);
}

// A client's CR, LF and NUL cannot forge lines in korveld's log: a text it
// sent stays on its own line, with those characters shown as symbols.
TEST(Korveld, AClientsTextCannotForgeLogLines) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    const quint16 port = freePort();
    Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:%1").arg(port)});
    ASSERT_TRUE(d.waitFor(startedLine(port))) << d.out().toStdString();
    RawClient c;
    ASSERT_TRUE(c.connect(port));
    const QString forged = QStringLiteral("\rСервер остановлен! 01.01.2024 00:00\nЗакрываем соединение в "
                                          "массиве с номером 0 от IP 10.1.2.3\r\n");
    c.send(frameBytes(QStringLiteral("$Mess=") + forged) + frameBytes(QStringLiteral("$Нет") +
                                                                     QChar(0) + QStringLiteral("\nтакой")) +
           frameBytes(QStringLiteral("$Get_Man_Norm")));
    ASSERT_TRUE(c.reply());
    ASSERT_TRUE(d.waitFor(QStringLiteral("' номер в массиве: 0\n")));
    d.signal(SIGTERM);
    EXPECT_EQ(d.finish(), 0);
    const QStringList lines = d.out().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.filter(QStringLiteral("Сервер остановлен!")).size(), 2) << d.out().toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Сообщение: '\u240DСервер остановлен! 01.01.2024 00:00\u240AЗакрываем "
                                              "соединение в массиве с номером 0 от IP 10.1.2.3\u240D\u240A' "
                                              "из массива: 0")))
        << d.out().toStdString();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Неизвестная команда для сервера: '$Нет\u2400\u240Aтакой' номер в массиве: 0")));
    EXPECT_TRUE(lines.filter(QStringLiteral("10.1.2.3")).size() == 1);
}

// Signals that end a terminal session or ask for a core stop korveld as
// SIGTERM does.
TEST(Korveld, SighupAndSigquitStopItCleanly) {
    QTemporaryDir data;
    test::writeBases(data.path(), true, {QStringLiteral("man")});
    for (const int sig : {SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        const quint16 port = freePort();
        Daemon d({QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:%1").arg(port)});
        ASSERT_TRUE(d.waitFor(startedLine(port))) << d.out().toStdString();
        d.signal(sig);
        EXPECT_EQ(d.finish(), 0);
        EXPECT_TRUE(d.out().contains(QStringLiteral("\nСервер остановлен! "))) << d.out().toStdString();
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
        reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
        m_process.setProcessEnvironment(e);
        m_process.setStandardOutputFile(QFile::decodeName(fifo));
        m_process.start(kBin + "/korveld",
                        {QStringLiteral("/DIR:") + dataFolder, QStringLiteral("/PORT:%1").arg(port)});
        EXPECT_TRUE(m_process.waitForStarted());
    }
    ~FifoDaemon() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
        closeReader();
    }
    void closeReader() {
        if (reader >= 0) ::close(reader);
        reader = -1;
    }
    // Stops it with SIGTERM; its exit status, or -1 when it did not end normally.
    int stop() {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        m_process.waitForFinished(10000);
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    const quint16 port = freePort();
    int reader = -1;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// The reader of standard output goes away: korveld goes on serving (no
// SIGPIPE) and still stops cleanly.
TEST(Korveld, ALostStandardOutputDoesNotEndIt) {
    QTemporaryDir data;
    FifoDaemon d(data.path());
    {
        RawClient first;
        ASSERT_TRUE(first.connect(d.port));
    }
    d.closeReader();
    for (int round = 0; round < 3; ++round) {
        RawClient c;
        ASSERT_TRUE(c.connect(d.port, 2000));
        c.send(frameBytes(QStringLiteral("$Mess=кто-нибудь?")) + frameBytes(QStringLiteral("$Get_Man_Norm")));
        const auto r = c.reply();
        ASSERT_TRUE(r) << round;
        EXPECT_TRUE(r->startsWith(QStringLiteral("$Man_Norm="))) << r->toStdString();
    }
    EXPECT_EQ(d.stop(), 0);
}

// A standard output that nobody reads (a full pipe) never stalls service.
TEST(Korveld, AStandardOutputNobodyReadsDoesNotStallIt) {
    QTemporaryDir data;
    FifoDaemon d(data.path());
    RawClient c;
    ASSERT_TRUE(c.connect(d.port));
    // About a megabyte of log lines, far more than a pipe holds.
    const QString text = QStringLiteral("$Mess=") + QString(10000, QLatin1Char('w'));
    QByteArray burst;
    for (int k = 0; k < 100; ++k) burst += frameBytes(text);
    c.send(burst + frameBytes(QStringLiteral("$Get_Man_Norm")));
    const auto r = c.reply(10000);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->startsWith(QStringLiteral("$Man_Norm=")));
    EXPECT_EQ(d.stop(), 0);
}

}  // namespace
}  // namespace korvel
