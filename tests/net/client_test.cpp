// korvel-client, the built program, against a server in this process.
#include "net/server.h"

#include "support/normsbase.h"
#include "support/testclient.h"

#include "base/codec.h"
#include "base/environment.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>

namespace korvel {
namespace {

using test::waitUntil;

// What one finished run left behind. Output stays as bytes because --raw prints Windows-1251, so a
// test that expects text decodes it as UTF-8 itself.
struct ClientRun {
    int status = -1;
    QByteArray out;
    QString err;
};

// Server and tests share one thread: the server answers only while the event loop runs, so a test
// must not block while the client waits for a reply.
class ClientProgram : public test::NormsBaseTest {
protected:
    void SetUp() override {
        ASSERT_GE(test::openStandardNormsBase(dir), 1);
        // Port "0" lets the system pick a free port, so the target can be put together only after
        // the start has succeeded.
        ASSERT_TRUE(server.startListening(QStringLiteral("0")));
        target = QStringLiteral("127.0.0.1:") + QString::number(server.listeningPort());
    }

    // Runs korvel-client while this process's event loop serves it.
    ClientRun run(const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        p.start(QStringLiteral(KORVEL_BIN_DIR "/korvel-client"), args);
        EXPECT_TRUE(p.waitForStarted());
        p.write(input);
        // The end of input lets a client that reads its frames from standard input know that no
        // more will come.
        p.closeWriteChannel();
        // Waits on the event loop, since QProcess::waitForFinished would block the thread and
        // leave the server unable to reply. The 20 seconds also serve as a check: a client that
        // sits out a 60-second wait fails here.
        EXPECT_TRUE(waitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000));
        return {p.exitCode(), p.readAllStandardOutput(),
                QString::fromUtf8(p.readAllStandardError())};
    }

    Server server;
    QString target;
};

// The reply to $Get_Girl_Norm without its end marker; in the default output a newline stands in
// the marker's place.
const QString kGirl =
    QStringLiteral("$Girl_Norm=1<Sc>I<Sc>1,4<Sc>18-29<Sc>2000<Sc>61<Sc>34<Sc>67<Sc>289<Sc>20");

TEST_F(ClientProgram, FramesFromArgumentsRepliesOnePerLine) {
    const ClientRun r = run({QStringLiteral("--wait"), QStringLiteral("300"), target,
                             QStringLiteral("$Get_Girl_Norm"), QStringLiteral("$Mess=Привет"),
                             QStringLiteral("$Get_Girl_Norm")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Three frames give two lines, as $Mess gets no reply; that it arrived shows in the operator's
    // messages below.
    EXPECT_EQ(QString::fromUtf8(r.out), kGirl + '\n' + kGirl + '\n');
    EXPECT_TRUE(ops.op.messLines().contains(QStringLiteral("Сообщение: 'Привет' из массива: 0")));
}

// It ends as soon as the reply of every command it knows has ended, not on
// the wait (a minute here, three times as long as the run may take); after
// a frame it does not know, the wait still applies.
TEST_F(ClientProgram, EndsOnTheLastReplyItKnowsAndWaitsOnlyAfterAnUnknownFrame) {
    // The lowercase request must count as a known command too; otherwise the client would wait the
    // full minute and overrun the limit in run().
    ClientRun r = run({QStringLiteral("--wait=60000"), target, QStringLiteral("$Get_Girl_Norm"),
                       QStringLiteral("$Mess=Привет"), QStringLiteral("$get_girl_norm")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out), kGirl + '\n' + kGirl + '\n');

    // The norms base closed: "$No_Fiz_NormDB" ends a norms reply too.
    env().NormBaseNum = -1;
    r = run({QStringLiteral("--wait=60000"), target, QStringLiteral("$Get_Man_Norm")});
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("$No_Fiz_NormDB\n"));

    // The first frame is unknown, so the client stays for its 300 ms. Running out of that wait
    // without --count is no failure: status 0 and empty output.
    r = run({QStringLiteral("--wait=300"), target, QStringLiteral("$Что-то"),
             QStringLiteral("$Mess=x")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QByteArray());
}

// With no frame after HOST:PORT the frames are read from standard input, one per line. The first
// line ends in CR LF and the second in LF; the CR must not become part of the message.
TEST_F(ClientProgram, FramesFromStandardInputAndRawBytes) {
    const ClientRun r =
        run({QStringLiteral("--raw"), QStringLiteral("--count"), QStringLiteral("1"), target},
            QByteArray("$Mess=из stdin\r\n$Get_Girl_Norm\n"));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Raw output keeps the Windows-1251 bytes and the three marker bytes, with no newline added.
    EXPECT_EQ(r.out, encodeCp1251(kGirl) + QByteArray("\x3C\xA5\x3E"));
    EXPECT_TRUE(ops.op.messLines().contains(QStringLiteral("Сообщение: 'из stdin' из массива: 0")));
}

// One frame, one line: a line break or another control character inside a
// frame is printed as its visible symbol (no Windows-1251 text holds those).
TEST_F(ClientProgram, ControlCharactersInsideAFrameStayOnItsLine) {
    // The timer fires inside run(), whose wait keeps the event loop going, and sends one extra
    // frame once the client holds a slot. The flag keeps it to one, so the total stays at four.
    QTimer poll;
    bool sent = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sent || server.connectedCount() != 1) return;
        sent = true;
        server.SendCommand(QStringLiteral("$Mess=строка 1\nстрока 2\r\x01конец\tтаб"),
                           server.connectedSlots().first());
    });
    poll.start(5);
    // Four frames are expected: the recipe request is answered with three ($Mess, $Err_inquiry,
    // $HSDishes=) and the timer adds one.
    const ClientRun r = run({QStringLiteral("--count"), QStringLiteral("4"), target,
                             QStringLiteral("$GetHSDishes=Супы")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(sent);
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    // Four lines, each ended by a newline, split into five parts, the last one empty. The timer's
    // frame may come at any place among the replies, so the checks below look for lines without
    // regard to order.
    EXPECT_EQ(lines.size(), 5) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("$Mess=Ошибочный запрос для рецептуры!\u240Dполученный запрос: Супы")));
    // A control character is shown as U+2400 plus its code: 0x0A becomes U+240A, 0x0D U+240D and
    // 0x01 U+2401. The tab is printed unchanged.
    EXPECT_TRUE(
        lines.contains(QStringLiteral("$Mess=строка 1\u240Aстрока 2\u240D\u2401конец\tтаб")))
        << r.out.toStdString();
}

TEST_F(ClientProgram, FailsClearlyWhenItCannotConnectOrRepliesDoNotCome) {
    // Listening briefly and closing again yields a port number on which nothing listens, so the
    // connection is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString closed = QStringLiteral("127.0.0.1:") + QString::number(probe.serverPort());
    probe.close();
    ClientRun r = run({closed, QStringLiteral("$Get_Girl_Norm")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot connect to ") + closed))
        << r.err.toStdString();

    // One request brings one reply, so a count of 2 cannot be met within 300 ms. The reply that
    // did come is still printed, and status 3 tells this case from a failed connection, status 2.
    r = run({QStringLiteral("--wait"), QStringLiteral("300"), QStringLiteral("--count"),
             QStringLiteral("2"), target, QStringLiteral("$Get_Girl_Norm")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(QString::fromUtf8(r.out), kGirl + '\n');
    EXPECT_TRUE(r.err.contains(QStringLiteral("1 of 2"))) << r.err.toStdString();
}

// A bad command line: one line naming the fault, status 64, nothing sent.
TEST_F(ClientProgram, ABadCommandLineIsOneLineAndStatus64) {
    const QString s = QStringLiteral("$Get_Girl_Norm");
    // Arguments, then the message expected after the program's name. "-1" after --wait is taken as
    // its value, not as an option, and -V is unknown although -v is valid.
    for (const auto& [args, line] : QList<QPair<QStringList, QString>>{
             {{}, QStringLiteral("expected HOST:PORT [FRAME ...]")},
             {{QStringLiteral("--raw")}, QStringLiteral("expected HOST:PORT [FRAME ...]")},
             {{QStringLiteral("nohost"), s},
              QStringLiteral("expected HOST:PORT (port 1-65535), got \"nohost\"")},
             {{QStringLiteral("127.0.0.1:0"), s},
              QStringLiteral("expected HOST:PORT (port 1-65535), got \"127.0.0.1:0\"")},
             {{QStringLiteral("--bogus"), target}, QStringLiteral("unknown option --bogus")},
             {{QStringLiteral("-V"), target}, QStringLiteral("unknown option -V")},
             {{QStringLiteral("--count=x"), target},
              QStringLiteral("option --count: not a whole number >= 0: x")},
             {{QStringLiteral("--wait"), QStringLiteral("-1"), target},
              QStringLiteral("option --wait: not a whole number >= 0: -1")},
             {{QStringLiteral("--connect-timeout")},
              QStringLiteral("option --connect-timeout needs a value")},
             {{QStringLiteral("--raw=yes"), target}, QStringLiteral("option --raw takes no value")},
         }) {
        const ClientRun r = run(args);
        EXPECT_EQ(r.status, 64) << args.join(' ').toStdString();
        // Comparing the whole text also proves that nothing follows the one line.
        EXPECT_EQ(r.err, QStringLiteral("korvel-client: ") + line + QLatin1Char('\n'));
        EXPECT_EQ(r.out, QByteArray());
    }
    EXPECT_EQ(server.connectedCount(), 0);
}

TEST_F(ClientProgram, OptionsFollowTheUsualConventions) {
    // Help and version need no HOST:PORT and go to standard output.
    const ClientRun help = run({QStringLiteral("-h")});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"-h, --help", "-v, --version", "--wait=MS", "--count=N",
                               "--connect-timeout=MS", "--raw", "Exit status:"})
        EXPECT_TRUE(help.out.contains(option)) << option;
    const ClientRun version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(QString::fromUtf8(version.out), QStringLiteral("korvel-client 1.0.0\n"));
    // --name=value is --name value.
    const ClientRun r = run({QStringLiteral("--wait=300"), QStringLiteral("--count=1"), target,
                             QStringLiteral("$Get_Girl_Norm")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out), kGirl + '\n');

    // After HOST:PORT every argument is a frame, even one that looks like an
    // option; "--" before it ends the options too.
    const ClientRun frames = run({QStringLiteral("--wait=300"), QStringLiteral("--"), target,
                                  QStringLiteral("--help"), QStringLiteral("$Get_Girl_Norm")});
    EXPECT_EQ(frames.status, 0) << frames.err.toStdString();
    // Had --help been taken as an option, the help text would be here. As a frame it is unknown to
    // the server and gets no reply, so the norms reply is the only line.
    EXPECT_EQ(QString::fromUtf8(frames.out), kGirl + '\n');
}

}  // namespace
}  // namespace korvel
