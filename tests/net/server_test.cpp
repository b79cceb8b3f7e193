#include "net/server.h"

#include "net/dispatcher.h"

#include "support/normsbase.h"
#include "support/testclient.h"

#include "base/environment.h"
#include "base/modalstate.h"
#include "db/dbase.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstring>

namespace korvel {
namespace {

using test::TestClient;
using test::waitUntil;

// The man reply is compared by its beginning alone, the girl reply as a whole with its ten fields
// parted by <Sc>.
const QString kManPrefix = QStringLiteral("$Man_Norm=1<Sc>I<Sc>1,4<Sc>18-29");
const QString kGirlReply =
    QStringLiteral("$Girl_Norm=1<Sc>I<Sc>1,4<Sc>18-29<Sc>2000<Sc>61<Sc>34<Sc>67<Sc>289<Sc>20");

// Whether fd has something to read, or has reached its end, within ms; the
// event loop does not run meanwhile. For what the kernel has delivered to a
// socket before the server's event loop may look at it.
bool readableWithin(qintptr fd, int ms = 10000) {
    pollfd p{int(fd), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

class ServerTest : public test::NormsBaseTest {
protected:
    void SetUp() override {
        ASSERT_GE(test::openStandardNormsBase(dir), 1);
        // Port 0 lets the system pick a free port, which is read back for the clients. Clearing
        // the operator afterwards removes the line about the start, so a test's log begins with
        // its own events.
        ASSERT_TRUE(server.startListening(QStringLiteral("0")));
        port = server.listeningPort();
        ASSERT_NE(port, 0);
        ops.op.clear();
    }

    const QStringList& log() const { return ops.op.logLines(); }
    bool logHas(const QString& line) const { return log().contains(line); }
    // A client that the server has taken into slot n.
    std::unique_ptr<TestClient> client(int n) {
        auto c = std::make_unique<TestClient>();
        EXPECT_TRUE(c->connectTo(port));
        const QString line =
            QStringLiteral("Подключили клиента с IP 127.0.0.1   передали в массиве на ") +
            QString::number(n);
        EXPECT_TRUE(waitUntil([&] { return logHas(line); })) << log().join('\n').toStdString();
        return c;
    }
    bool waitMess(const QString& line) {
        return waitUntil([&] { return ops.op.messLines().contains(line); });
    }
    // Sends a request with a known reply of one frame and waits for that
    // reply: a connection's frames are served and answered in order, so all
    // that the frames before it caused has happened by then, and whatever
    // they were answered with has come.
    bool settled(TestClient& c) {
        const qsizetype before = c.frames().size();
        c.send(QStringLiteral("$Get_Girl_Norm"));
        return waitUntil(
            [&] { return c.frames().size() > before && c.frames().last() == kGirlReply; });
    }

    Server server;
    quint16 port = 0;
};

TEST_F(ServerTest, AFrameInPiecesAndAMarkerSplitAcrossReads) {
    auto c = client(0);
    const QByteArray frame = frameBytes(QStringLiteral("$Mess=частями"));
    // Cut inside the keyword, inside the text, and between the marker's bytes.
    const QList<qsizetype> cuts = {3, 10, frame.size() - 2, frame.size() - 1};
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        c->sendBytes(frame.mid(from, cut - from));
        // Waiting for the exact count makes the server read each piece separately. Nothing is
        // consumed before the marker is whole, so the count equals the cut: 3, 10, 14 and 15 bytes
        // of the 16-byte frame.
        ASSERT_TRUE(waitUntil([&] { return server.slot(0).collector().pending() == cut; }));
        EXPECT_TRUE(ops.op.messLines().isEmpty());
        from = cut;
    }
    c->sendBytes(frame.mid(from));
    EXPECT_TRUE(waitMess(QStringLiteral("Сообщение: 'частями' из массива: 0")));
    EXPECT_EQ(server.slot(0).collector().pending(), 0);
}

TEST_F(ServerTest, TwoFramesInOneReadAndALoneMarker) {
    auto c = client(0);
    // The trailing marker has no text before it and so forms an empty frame, which must be
    // reported as an unknown command with an empty name, not skipped.
    c->sendBytes(frameBytes(QStringLiteral("$Mess=A")) + frameBytes(QStringLiteral("$Mess=B")) +
                 kFrameMarkerBytes);
    ASSERT_TRUE(waitUntil([&] { return ops.op.messLines().size() == 2 && log().size() >= 1; }));
    EXPECT_EQ(ops.op.messLines(), (QStringList{QStringLiteral("Сообщение: 'A' из массива: 0"),
                                               QStringLiteral("Сообщение: 'B' из массива: 0")}));
    EXPECT_TRUE(logHas(QStringLiteral("Неизвестная команда для сервера: '' номер в массиве: 0")));
}

TEST_F(ServerTest, RepliesGoToTheAskingSlotInRequestOrder) {
    auto a = client(0);
    auto b = client(1);
    a->sendBytes(frameBytes(QStringLiteral("$Get_Man_Norm")) +
                 frameBytes(QStringLiteral("$Get_Girl_Norm")) +
                 frameBytes(QStringLiteral("$get_man_norm")));
    b->send(QStringLiteral("$Get_Girl_Norm"));
    ASSERT_TRUE(a->waitFrames(3));
    ASSERT_TRUE(b->waitFrames(1));
    ASSERT_TRUE(settled(*a));
    ASSERT_TRUE(settled(*b));
    ASSERT_EQ(a->frames().size(), 4);
    EXPECT_TRUE(a->frames()[0].startsWith(kManPrefix));
    EXPECT_EQ(a->frames()[1], kGirlReply);
    EXPECT_TRUE(a->frames()[2].startsWith(kManPrefix));
    EXPECT_EQ(b->frames(), (QStringList{kGirlReply, kGirlReply}));
}

TEST_F(ServerTest, EleventhClientIsClosedAtOnceWhileTheTenAreServed) {
    std::vector<std::unique_ptr<TestClient>> ten;
    for (int n = 0; n < 10; ++n) ten.push_back(client(n));
    TestClient eleventh;
    // connectTo is avoided here: the server may close this connection so quickly that a wait for
    // the connected state would miss it.
    eleventh.startConnecting(port);
    EXPECT_TRUE(eleventh.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return !ops.op.shown().isEmpty(); }));
    EXPECT_EQ(ops.op.shown().last().kind, PlainOperator::Shown::Notice);
    EXPECT_EQ(ops.op.shown().last().text, QStringLiteral("Нет места для подключения!"));
    // All requests go out before the first reply is awaited, so the ten slots are busy together.
    for (auto& c : ten) c->send(QStringLiteral("$Get_Girl_Norm"));
    for (auto& c : ten) {
        ASSERT_TRUE(c->waitFrames(1));
        EXPECT_EQ(c->frames(), QStringList{kGirlReply});
    }
    EXPECT_EQ(server.connectedCount(), 10);
}

TEST_F(ServerTest, AFreedSlotIsTakenAgainLowestFirst) {
    auto c0 = client(0);
    auto c1 = client(1);
    auto c2 = client(2);
    // Slot 1 is closed before slot 0, so a server that reused slots in the order they were freed
    // would give the newcomer 1 instead of 0.
    c1->close();
    c0->close();
    ASSERT_TRUE(waitUntil([&] {
        return logHas(
                   QStringLiteral("Закрываем соединение в массиве с номером 0 от IP 127.0.0.1")) &&
               logHas(QStringLiteral("Закрываем соединение в массиве с номером 1 от IP 127.0.0.1"));
    }));
    EXPECT_EQ(server.connectedSlots(), QList<int>{2});
    // Without this, the old connection lines for slots 0 and 1 would satisfy client() before the
    // new clients were taken.
    ops.op.clear();
    auto again = client(0);
    auto next = client(1);
    EXPECT_EQ(server.connectedSlots(), (QList<int>{0, 1, 2}));
}

TEST_F(ServerTest, StoppingClosesEveryClientStartingAgainDoesNot) {
    // A fixed clock makes the log text predictable, and its one-digit day, month and hour show the
    // zero padding: 05.03.2024 09:07.
    server.setClock([] { return QDateTime(QDate(2024, 3, 5), QTime(9, 7)); });
    auto a = client(0);
    auto b = client(1);
    server.stopListening();
    EXPECT_TRUE(a->waitClosed());
    EXPECT_TRUE(b->waitClosed());
    EXPECT_FALSE(server.isListening());
    EXPECT_TRUE(server.connectEnabled());
    EXPECT_FALSE(server.disconnectEnabled());
    EXPECT_EQ(log().last(), QStringLiteral("Сервер остановлен! 05.03.2024 09:07"));

    // The same port is used again because client() connects to the fixture's port, which is set
    // once in SetUp.
    const QString portText = QString::number(port);
    ASSERT_TRUE(server.startListening(portText));
    EXPECT_EQ(log().last(),
              QStringLiteral("Сервер запущен. 05.03.2024 09:07. Слушаем порт: ") + portText);
    EXPECT_FALSE(server.connectEnabled());
    EXPECT_TRUE(server.disconnectEnabled());
    auto c = client(0);
    // Restarting the listener leaves the connected client alone.
    ASSERT_TRUE(server.startListening(portText));
    c->send(QStringLiteral("$Get_Girl_Norm"));
    ASSERT_TRUE(c->waitFrames(1));
    EXPECT_FALSE(c->closed());
    EXPECT_EQ(server.connectedSlots(), QList<int>{0});
}

// Port 0 is the system's choice: the start line names the port it gave, and
// a restart on "0" gets a port again.
TEST_F(ServerTest, PortZeroIsLoggedAsThePortTheSystemGave) {
    server.setClock([] { return QDateTime(QDate(2024, 3, 5), QTime(9, 7)); });
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(server.startListening(QStringLiteral("0")));
        ASSERT_NE(server.listeningPort(), 0);
        EXPECT_EQ(log().last(), QStringLiteral("Сервер запущен. 05.03.2024 09:07. Слушаем порт: ") +
                                    QString::number(server.listeningPort()));
    }
    TestClient c;
    EXPECT_TRUE(c.connectTo(server.listeningPort()));
}

TEST_F(ServerTest, AClientThatLeavesMidFrameLeavesNothingForTheNext) {
    auto a = client(0);
    a->sendBytes(QByteArray("$Mess=half<\xA5"));
    ASSERT_TRUE(waitUntil([&] { return server.slot(0).collector().pending() > 0; }));
    a->close();
    ASSERT_TRUE(waitUntil([&] { return server.slot(0).isFree(); }));
    auto b = client(0);
    b->sendBytes(QByteArray(">") + frameBytes(QStringLiteral("$Mess=whole")));
    ASSERT_TRUE(settled(*b));
    // ">$Mess=whole" is no command of its own; the old half never joins it.
    EXPECT_TRUE(ops.op.messLines().isEmpty());
    EXPECT_TRUE(logHas(
        QStringLiteral("Неизвестная команда для сервера: '>$Mess=whole' номер в массиве: 0")));
}

TEST_F(ServerTest, AFrameGrowingPastTheLimitClosesThatSlotOnly) {
    auto a = client(0);
    auto b = client(1);
    // No marker is sent at all, so the length alone must close the slot. The single log line shows
    // that the surplus 4096 bytes do not cause a second report.
    a->sendBytes(QByteArray(FrameCollector::kLimit + 4096, 'x'));
    EXPECT_TRUE(a->waitClosed(15000));
    EXPECT_EQ(log().filter(QStringLiteral("без конца команды в массиве с номером 0")).size(), 1);
    b->send(QStringLiteral("$Get_Girl_Norm"));
    ASSERT_TRUE(b->waitFrames(1));
    EXPECT_EQ(server.connectedSlots(), QList<int>{1});
}

TEST_F(ServerTest, PeerAddressesAreDottedIPv4) {
    auto a = client(0);
    auto b = client(1);
    // A line reads "slot - address (port)". The pattern demands a plain dotted address, so an IPv4
    // peer shown in IPv6-mapped form would not match.
    const QRegularExpression line(QStringLiteral("^[01] - 127\\.0\\.0\\.1 \\((\\d+)\\)$"));
    const QStringList lines = server.statisticsLines();
    ASSERT_EQ(lines.size(), 2);
    for (const QString& l : lines) EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
    EXPECT_EQ(lines[0].section(QLatin1Char('('), 1).chopped(1).toUShort(), a->socket().localPort());
    EXPECT_EQ(server.trayToolTip(), QStringLiteral("Лирдана :: 1.0.0 (2 подлючений)"));
}

TEST_F(ServerTest, HeldWhileAQuestionIsOpenThenServedInOrder) {
    auto a = client(0);
    ops.op.setHoldQuestions(true);
    std::unique_ptr<TestClient> b;
    bool sawHeld = false;
    // While the question is open: a sends a request, b connects and sends one.
    QTimer::singleShot(0, [&] {
        a->send(QStringLiteral("$Get_Man_Norm"));
        a->send(QStringLiteral("$Mess=во время вопроса"));
        b = std::make_unique<TestClient>();
        b->connectTo(port);
        b->send(QStringLiteral("$Get_Girl_Norm"));
        const bool bothHeld = waitUntil([&] { return server.heldEventCount() >= 2; }, 10000);
        test::spin(100);
        sawHeld = bothHeld && a->frames().isEmpty() && b->frames().isEmpty() &&
                  ops.op.messLines().isEmpty() && server.connectedCount() == 1;
        ops.op.answerHeld(BoxAnswer::Yes);
    });
    EXPECT_EQ(ops.op.showBox(QStringLiteral("Продолжить?"), QString(), BoxIcon::Question,
                             BoxButtons::YesNo),
              BoxAnswer::Yes);
    EXPECT_TRUE(sawHeld);
    ASSERT_TRUE(b);
    ASSERT_TRUE(a->waitFrames(1));
    ASSERT_TRUE(b->waitFrames(1));
    EXPECT_TRUE(a->frames()[0].startsWith(kManPrefix));
    EXPECT_EQ(b->frames(), QStringList{kGirlReply});
    EXPECT_TRUE(waitMess(QStringLiteral("Сообщение: 'во время вопроса' из массива: 0")));
    EXPECT_TRUE(
        logHas(QStringLiteral("Подключили клиента с IP 127.0.0.1   передали в массиве на 1")));
}

// A client that connects, sends and leaves while a question is open is
// handled afterwards as it happened: accepted, served, closed, with its
// address in every line; the held connection never buffers without bound.
TEST_F(ServerTest, AConnectionHeldByAQuestionIsReplayedAndBounded) {
    QList<QPointer<QTcpSocket>> made;
    server.setSocketFactory([&made] {
        auto* s = new QTcpSocket;
        made.append(s);
        return s;
    });
    ops.op.setHoldQuestions(true);
    qint64 heldBytes = -1;
    QTimer::singleShot(0, [&] {
        TestClient quick;
        quick.connectTo(port);
        quick.send(QStringLiteral("$Mess=мимоходом"));
        quick.socket().flush();
        waitUntil([&] { return !made.isEmpty() && made[0] && made[0]->bytesAvailable() > 0; },
                  2000);
        quick.socket().disconnectFromHost();
        TestClient flood;
        flood.connectTo(port);
        const QByteArray chunk(1 << 20, 'x');
        for (int i = 0; i < 8; ++i) flood.sendBytes(chunk);
        // The held connection takes in what it may, then stops taking more.
        waitUntil(
            [&] { return made.size() >= 2 && made[1] && made[1]->bytesAvailable() >= 256 * 1024; },
            10000);
        test::spin(100);
        heldBytes = made.size() >= 2 && made[1] ? made[1]->bytesAvailable() : -1;
        flood.close();
        test::spin(50);
        ops.op.answerHeld(BoxAnswer::No);
    });
    ops.op.showBox(QStringLiteral("Продолжить?"), QString(), BoxIcon::Question, BoxButtons::YesNo);
    EXPECT_GT(heldBytes, 0);
    EXPECT_LE(heldBytes, 256 * 1024);
    ASSERT_TRUE(waitUntil([&] {
        return logHas(QStringLiteral("Закрываем соединение в массиве с номером 0 от IP 127.0.0.1"));
    })) << log().join('\n').toStdString();
    EXPECT_EQ(log().first(),
              QStringLiteral("Подключили клиента с IP 127.0.0.1   передали в массиве на 0"));
    EXPECT_EQ(ops.op.messLines(),
              QStringList{QStringLiteral("Сообщение: 'мимоходом' из массива: 0")});
}

// The peer's close: a last frame sent just before it is still served, the
// close is logged and the slot freed; a slot whose close is not handled yet
// takes no frame and reports nothing. A socket error frees the slot silently.
TEST_F(ServerTest, PeerCloseAndSocketErrorFreeTheSlot) {
    QList<QPointer<QTcpSocket>> made;
    server.setSocketFactory([&made] {
        auto* s = new QTcpSocket;
        made.append(s);
        return s;
    });
    int changes = 0;
    QObject::connect(&server, &Server::connectionsChanged, [&changes] { ++changes; });

    auto a = client(0);
    ops.op.setHoldQuestions(true);
    int stateWhileHeld = -1;
    QTimer::singleShot(0, [&] {
        a->send(QStringLiteral("$Mess=последнее"));
        a->socket().disconnectFromHost();
        // The close is noticed while the question is open but not acted on: the slot turns to
        // kClosing and keeps its number until the held events are worked off.
        waitUntil([&] { return server.slot(0).state() != ClientSlot::kConnected; }, 2000);
        stateWhileHeld = server.slot(0).state();
        // A slot in the closing state must be treated like one that is not connected: no frame
        // goes out and no box appears, which the count of one shown box confirms later.
        server.SendCommand(QStringLiteral("$Mess=не дойдёт"), 0);
        ops.op.answerHeld(BoxAnswer::No);
    });
    ops.op.showBox(QStringLiteral("Продолжить?"), QString(), BoxIcon::Question, BoxButtons::YesNo);
    EXPECT_EQ(stateWhileHeld, ClientSlot::kClosing);
    ASSERT_TRUE(waitUntil([&] { return server.slot(0).isFree(); }));
    EXPECT_EQ(ops.op.messLines(),
              QStringList{QStringLiteral("Сообщение: 'последнее' из массива: 0")});
    EXPECT_EQ(log().last(),
              QStringLiteral("Закрываем соединение в массиве с номером 0 от IP 127.0.0.1"));
    EXPECT_EQ(ops.op.shown().size(), 1);  // the question only
    EXPECT_TRUE(a->frames().isEmpty());

    auto b = client(0);
    ASSERT_EQ(made.size(), 2);
    // The log length is remembered because an error has to free the slot without a line, unlike
    // the peer's close above.
    const int logged = log().size();
    changes = 0;
    // The signal is raised by hand on the server's end of the second connection, since a network
    // error can't be produced on demand over loopback.
    emit made[1]->errorOccurred(QAbstractSocket::NetworkError);
    ASSERT_TRUE(waitUntil([&] { return server.slot(0).isFree(); }));
    EXPECT_TRUE(b->waitClosed());
    EXPECT_EQ(log().size(), logged);
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(server.statisticsLines().isEmpty());
}

// Ten clients send many requests at once, and a question is held open in
// the middle: every client gets exactly the replies to its own requests, in
// the order it sent them. The recipe rejection echoes the request, so a reply
// that went astray would show.
TEST_F(ServerTest, UnderLoadEveryReplyReachesItsOwnClientInOrder) {
    constexpr int kClients = 10;
    constexpr int kRequests = 100;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int n = 0; n < kClients; ++n) clients.push_back(client(n));
    auto reply = [](int c, int k) {
        return QStringLiteral("$Mess=Ошибочный запрос для рецептуры!\rполученный запрос: c%1 n%2")
            .arg(c)
            .arg(k);
    };
    ops.op.setHoldQuestions(true);
    QTimer::singleShot(0, [&] {
        for (int k = 0; k < kRequests; ++k)
            for (int c = 0; c < kClients; ++c)
                clients[c]->send(QStringLiteral("$GetHSDishes=c%1 n%2").arg(c).arg(k));
        // Every client's requests wait while the question is open.
        waitUntil([&] { return server.heldEventCount() >= kClients; }, 10000);
        ops.op.answerHeld(BoxAnswer::No);
    });
    ops.op.showBox(QStringLiteral("Продолжить?"), QString(), BoxIcon::Question, BoxButtons::YesNo);
    for (int c = 0; c < kClients; ++c) {
        SCOPED_TRACE(c);
        ASSERT_TRUE(clients[c]->waitFrames(3 * kRequests, 20000));
        ASSERT_TRUE(settled(*clients[c]));
    }
    for (int c = 0; c < kClients; ++c) {
        const QStringList& got = clients[c]->frames();
        ASSERT_EQ(got.size(), 3 * kRequests + 1) << c;
        for (int k = 0; k < kRequests; ++k) {
            ASSERT_EQ(got[3 * k], reply(c, k)) << c << " " << k;
            ASSERT_EQ(got[3 * k + 1], QStringLiteral("$Err_inquiry"));
            ASSERT_EQ(got[3 * k + 2], QStringLiteral("$HSDishes="));
        }
    }
}

TEST_F(ServerTest, APortThatCannotBeBoundChangesNothing) {
    // The port is taken by a listener of the test's own, which stays alive to the end of the test
    // so that binding keeps failing.
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::AnyIPv4, 0));
    const QString busy = QString::number(occupier.serverPort());

    // Listening, then a failed start: the old listener and the controls stay.
    EXPECT_FALSE(server.startListening(busy));
    EXPECT_TRUE(server.isListening());
    EXPECT_EQ(server.listeningPort(), port);
    EXPECT_TRUE(server.disconnectEnabled());
    EXPECT_FALSE(server.connectEnabled());
    ASSERT_FALSE(ops.op.shown().isEmpty());
    EXPECT_EQ(ops.op.shown().last().title, kSuiteTitle);
    EXPECT_TRUE(ops.op.shown().last().text.startsWith(
        QStringLiteral("Не удалось запустить сервер на порту ") + busy));
    EXPECT_EQ(log().filter(QStringLiteral("Не удалось запустить сервер на порту ") + busy).size(),
              1);
    // A new client getting in on the old port proves that the first listener still accepts, not
    // merely that the server says so.
    auto c = client(0);

    // Stopped, then failed starts: still stopped, connect still enabled.
    server.stopListening();
    // One port is in use, the others are no valid port text: nothing, letters, and a number above
    // 65535. Each must fail with exactly one log line and one box.
    for (const QString& text : {busy, QString(), QStringLiteral("abc"), QStringLiteral("70000")}) {
        ops.op.clear();
        EXPECT_FALSE(server.startListening(text)) << text.toStdString();
        EXPECT_FALSE(server.isListening());
        EXPECT_TRUE(server.connectEnabled());
        EXPECT_FALSE(server.disconnectEnabled());
        EXPECT_EQ(log().size(), 1);
        EXPECT_EQ(ops.op.shown().size(), 1);
    }
}

// A send that fails as a broken network would.
ssize_t failingSend(int, const void*, size_t, int) {
    // The errno value set here is expected again in the server's log line, both as text and as a
    // number.
    errno = ENETDOWN;
    return -1;
}

TEST_F(ServerTest, SendCommandHasThreeOutcomes) {
    auto c = client(0);
    ops.op.clear();

    // Not connected (a free slot, a slot out of range): nothing at all.
    server.SendCommand(QStringLiteral("$Mess=x"), 5);
    server.SendCommand(QStringLiteral("$Mess=x"), 10);
    server.SendCommand(QStringLiteral("$Mess=x"), -1);
    EXPECT_TRUE(ops.op.shown().isEmpty());
    EXPECT_TRUE(log().isEmpty());

    server.SendCommand(QStringLiteral("$Mess=ok"), 0);
    ASSERT_TRUE(c->waitFrames(1));
    EXPECT_EQ(c->frames(), QStringList{QStringLiteral("$Mess=ok")});

    ClientSlot::setSendFunction(failingSend);
    server.SendCommand(QStringLiteral("$Mess=lost"), 0);
    ClientSlot::setSendFunction(nullptr);
    EXPECT_EQ(log(),
              QStringList{QStringLiteral("Ошибка отправки запроса! ") +
                          QString::fromLocal8Bit(std::strerror(ENETDOWN)) +
                          QStringLiteral("Dish_Cli - SendCommand, ") + QString::number(ENETDOWN)});
    EXPECT_TRUE(ops.op.shown().isEmpty());

    // The peer resets the connection; the server sends before it has
    // noticed.
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(int(c->socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                           sizeof reset),
              0);
    c->close();
    ASSERT_TRUE(readableWithin(server.slot(0).socket()->socketDescriptor()));  // the reset is there
    ASSERT_TRUE(server.slot(0).isConnected());
    server.SendCommand(QStringLiteral("$Mess=lost"), 0);
    ASSERT_EQ(ops.op.shown().size(), 1);
    EXPECT_EQ(ops.op.shown()[0].kind, PlainOperator::Shown::Notice);
    EXPECT_EQ(ops.op.shown()[0].text,
              QStringLiteral("Потеряно подключение к серверу\rповторите попытку подключения\r"
                             "Возможно сервер занят"));
}

TEST_F(ServerTest, DisconAndSendMessActOnTheSelectedLine) {
    auto c0 = client(0);
    auto c1 = client(1);
    const QStringList lines = server.statisticsLines();
    ASSERT_EQ(lines.size(), 2);

    ops.op.setInputAnswer(QStringLiteral("Привет от оператора"));
    server.Send_Mess(lines[1]);
    ASSERT_TRUE(c1->waitFrames(1));
    EXPECT_EQ(c1->frames(), QStringList{QStringLiteral("$Mess=Привет от оператора")});
    EXPECT_EQ(ops.op.shown().last().text, QStringLiteral("Собщение для ") + lines[1] + ":");
    EXPECT_EQ(ops.op.shown().last().title, QStringLiteral("Отправка сообщений"));
    for (const std::optional<QString>& answer :
         {std::optional<QString>(QString()), std::optional<QString>()}) {
        ops.op.setInputAnswer(answer);
        server.Send_Mess(lines[1]);
    }

    server.Discon(lines[0]);
    ASSERT_TRUE(c0->waitFrames(1));
    EXPECT_EQ(c0->frames(),
              QStringList{QStringLiteral("$Mess=Администратор системы отключил Вас!")});
    EXPECT_TRUE(c0->waitClosed());
    EXPECT_EQ(server.connectedSlots(), QList<int>{1});
    ASSERT_TRUE(settled(*c1));
    EXPECT_EQ(c1->frames().size(), 2);  // the empty and the cancelled message sent nothing
    EXPECT_TRUE(log().filter(QStringLiteral("Закрываем")).isEmpty());

    ops.op.clear();
    server.Discon(std::nullopt);
    server.Send_Mess(std::nullopt);
    server.Discon(QStringLiteral("x - 127.0.0.1 (1)"));
    ASSERT_EQ(ops.op.shown().size(), 3);
    EXPECT_EQ(ops.op.shown()[0].text,
              errorBoxText(QStringLiteral("Не выбран клиент для отключения!"), {}, {}, 0));
    EXPECT_EQ(ops.op.shown()[1].text, ops.op.shown()[0].text);
    EXPECT_EQ(ops.op.shown()[2].text,
              errorBoxText(QStringLiteral("Ошибка идентификации клиента!"), {}, {}, 0));
    EXPECT_EQ(ops.op.shown()[2].title, kSuiteTitle);
}

// A client that ends its sending right after its frames (shutdown of its
// write side) still gets every reply before its slot is freed, also when
// the frames wait behind an open question.
TEST_F(ServerTest, FramesSentWithTheEndOfSendingAreAnsweredBeforeTheSlotIsFreed) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "behind a question" : "at once");
        ops.op.clear();
        auto c = client(0);
        auto sendAndEnd = [&] {
            c->sendBytes(frameBytes(QStringLiteral("$Get_Girl_Norm")) +
                         frameBytes(QStringLiteral("$GetHSDishes=x")));
            ::shutdown(int(c->socket().socketDescriptor()), SHUT_WR);
        };
        if (held) {
            ops.op.setHoldQuestions(true);
            QTimer::singleShot(0, [&] {
                sendAndEnd();
                waitUntil([&] { return server.slot(0).peerHasEnded(); }, 10000);
                ops.op.answerHeld(BoxAnswer::No);
            });
            ops.op.showBox(QStringLiteral("Продолжить?"), QString(), BoxIcon::Question,
                           BoxButtons::YesNo);
            ops.op.setHoldQuestions(false);
        } else {
            sendAndEnd();
        }
        ASSERT_TRUE(c->waitClosed());
        EXPECT_EQ(c->frames(),
                  (QStringList{kGirlReply,
                               QStringLiteral("$Mess=Ошибочный запрос для рецептуры!\r"
                                              "полученный запрос: x"),
                               QStringLiteral("$Err_inquiry"), QStringLiteral("$HSDishes=")}));
        ASSERT_TRUE(waitUntil([&] { return server.slot(0).isFree(); }));
        EXPECT_TRUE(
            logHas(QStringLiteral("Закрываем соединение в массиве с номером 0 от IP 127.0.0.1")));
    }
}

// The frame limit holds however the bytes arrive: a frame one byte over it
// closes the slot even when its marker comes in the same burst; a frame of
// exactly the limit is served.
TEST_F(ServerTest, TheFrameLimitHoldsWithTheMarkerInTheSameBurst) {
    const QString head = QStringLiteral("$Mess=");
    // The text without its marker is what counts against the limit. With the keyword's 6
    // characters included, the frame is exactly kLimit + extra bytes long.
    const qsizetype fill = FrameCollector::kLimit - head.size();
    struct Case {
        qsizetype extra;
        bool closed;
    };
    for (const Case& k : {Case{64 * 1024, true}, Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(k.extra);
        ops.op.clear();
        auto c = client(0);
        c->sendBytes(frameBytes(head + QString(fill + k.extra, QLatin1Char('x'))) +
                     frameBytes(QStringLiteral("$Get_Girl_Norm")));
        if (k.closed) {
            ASSERT_TRUE(c->waitClosed(15000));
            EXPECT_EQ(
                log().filter(QStringLiteral("без конца команды в массиве с номером 0")).size(), 1);
            // Neither the oversized message nor the good request behind it may be served, even
            // though both came with their markers.
            EXPECT_TRUE(ops.op.messLines().isEmpty());
            EXPECT_TRUE(c->frames().isEmpty());
        } else {
            ASSERT_TRUE(c->waitFrames(1, 15000));
            EXPECT_EQ(c->frames(), QStringList{kGirlReply});
            EXPECT_EQ(ops.op.messLines().size(), 1);
            c->close();
        }
        // The next round expects slot 0 again, so it has to be free before that client connects.
        ASSERT_TRUE(waitUntil([&] { return server.slot(0).isFree(); }));
    }
}

// Nine clients stay; a tenth comes and goes again and again, and each time
// the next one connects before the server has noticed the close: it waits
// for that close and takes the freed slot instead of being refused.
TEST_F(ServerTest, ANewcomerWaitsForAPendingCloseInsteadOfBeingRefused) {
    std::vector<std::unique_ptr<TestClient>> nine;
    for (int n = 0; n < 9; ++n) nine.push_back(client(n));
    auto last = client(9);
    const qintptr listenerFd = server.findChild<QTcpServer*>()->socketDescriptor();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        last->send(QStringLiteral("$Get_Girl_Norm"));
        ASSERT_TRUE(last->waitFrames(1));
        ops.op.clear();
        // No event loop between the close and the next connection.
        ::shutdown(int(last->socket().socketDescriptor()), SHUT_WR);
        auto next = std::make_unique<TestClient>();
        next->startConnecting(port);
        // Both have reached the server's side before its loop runs again.
        ASSERT_TRUE(readableWithin(listenerFd));
        ASSERT_TRUE(readableWithin(server.slot(9).socket()->socketDescriptor()));
        ASSERT_TRUE(waitUntil([&] {
            return logHas(
                QStringLiteral("Подключили клиента с IP 127.0.0.1   передали в массиве на 9"));
        })) << log().join('\n').toStdString();
        EXPECT_TRUE(ops.op.shown().isEmpty());
        EXPECT_TRUE(
            logHas(QStringLiteral("Закрываем соединение в массиве с номером 9 от IP 127.0.0.1")));
        last = std::move(next);
    }
}

// A backlog of pipelined recipe requests, n0 .. n(count - 1).
QByteArray backlog(int count) {
    QByteArray burst;
    for (int k = 0; k < count; ++k) burst += frameBytes(QStringLiteral("$GetHSDishes=n%1").arg(k));
    return burst;
}

// A client with a long backlog of pipelined requests does not hold up
// another client's request: a request that comes while the backlog is worked
// off is served between two of its frames, one frame of the backlog at most
// after the server has taken it in, and the backlog's replies go out as they
// are made. The test follows the order of service (the frame observer), not
// the clock; the observer also draws every frame out by a multiple of the
// usual service time of one, as a slower machine or a dearer command would,
// and the order is the same at every speed.
class ServerBacklogTest : public ServerTest, public testing::WithParamInterface<int> {};

TEST_P(ServerBacklogTest, ABacklogDoesNotHoldUpAnotherClient) {
    auto heavy = client(0);
    auto light = client(1);
    // The usual time of a frame: the median of a first backlog's, sent by a
    // client of its own.
    qint64 usualNs = 0;
    {
        auto first = client(2);
        constexpr int kFirst = 1000;
        std::vector<qint64> times;
        server.setFrameObserver([&](int, qint64 nanoseconds) { times.push_back(nanoseconds); });
        first->sendBytes(backlog(kFirst));
        const bool served = first->waitFrames(3 * kFirst, 5000);
        server.setFrameObserver({});
        ASSERT_TRUE(served);
        ASSERT_EQ(times.size(), size_t(kFirst));
        std::nth_element(times.begin(), times.begin() + kFirst / 2, times.end());
        usualNs = times[kFirst / 2];
    }
    const qint64 delayNs = GetParam() * usualNs;
    // Far more frames than a turn of service (about a millisecond) can take
    // at any speed: each makes three replies, three calls of send(2).
    constexpr int kRequests = 12000;
    const int lightCommand = commandOf(QStringLiteral("$Get_Girl_Norm"));
    ASSERT_NE(commandOf(QStringLiteral("$GetHSDishes=n0")), lightCommand);
    int heavyServed = 0;
    int heavyServedWhenLightCame = -1;  // when the server took the light request in
    int heavyServedBeforeLight = -1;
    bool heavyRepliesOut = false;
    bool lightSent = false;
    QObject scope;
    QObject::connect(&server.slot(1), &ClientSlot::dataArrived, &scope, [&] {
        if (heavyServedWhenLightCame < 0) heavyServedWhenLightCame = heavyServed;
    });
    server.setFrameObserver([&](int command, qint64) {
        if (command == lightCommand) {
            heavyServedBeforeLight = heavyServed;
            heavyRepliesOut =
                !heavy->frames().isEmpty() || readableWithin(heavy->socket().socketDescriptor());
        } else if (++heavyServed == 1) {
            // The other request comes once the backlog is under way; it is in
            // the server's socket before the next frame of the backlog.
            light->send(QStringLiteral("$Get_Girl_Norm"));
            lightSent = readableWithin(server.slot(1).socket()->socketDescriptor());
        }
        QElapsedTimer drawnOut;
        drawnOut.start();
        while (drawnOut.nsecsElapsed() < delayNs) {
        }
    });
    const auto unobserve = qScopeGuard([&] { server.setFrameObserver({}); });

    heavy->sendBytes(backlog(kRequests));
    ASSERT_TRUE(light->waitFrames(1, 20000));
    ASSERT_TRUE(heavy->waitFrames(3 * kRequests, 30000));
    EXPECT_TRUE(lightSent);
    EXPECT_EQ(light->frames(), QStringList{kGirlReply});
    // Taken in by the turn after the one it came in (the server reads
    // between turns, not after the whole backlog) ...
    EXPECT_GT(heavyServedWhenLightCame, 0);
    EXPECT_LT(heavyServedWhenLightCame, kRequests / 2);
    // ... and served in the next round, between two frames of the backlog.
    EXPECT_LE(heavyServedBeforeLight - heavyServedWhenLightCame, 1)
        << "taken in after " << heavyServedWhenLightCame
        << " frames of the backlog, each drawn out by " << delayNs << " ns";
    EXPECT_LT(heavyServedBeforeLight, kRequests);
    EXPECT_TRUE(heavyRepliesOut);
    EXPECT_EQ(heavy->frames()[3 * (kRequests - 1)],
              QStringLiteral("$Mess=Ошибочный запрос для рецептуры!\rполученный запрос: n%1")
                  .arg(kRequests - 1));
}

// At the server's own speed, and with every frame drawn out by ten times its usual time.
INSTANTIATE_TEST_SUITE_P(FrameDelay, ServerBacklogTest, testing::Values(0, 10),
                         [](const testing::TestParamInfo<int>& tested) {
                             return "x" + std::to_string(tested.param);
                         });

// Replies waiting for a client that does not read them are bounded: past
// the limit its slot is closed with one log line; a reply larger than the
// limit still goes out whole to a client that reads.
TEST_F(ServerTest, RepliesForAClientThatDoesNotReadAreBounded) {
    QTcpSocket deaf;
    // With a read buffer of one byte Qt stops taking data from the system, so the system's buffers
    // fill up and further replies pile up in the server.
    deaf.setReadBufferSize(1);
    deaf.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return server.slot(0).isConnected(); }));
    auto reader = client(1);
    const QString big = QStringLiteral("$Mess=") + QString(1 << 20, QLatin1Char('y'));
    qint64 mostWaiting = 0;
    // The first messages vanish into the system's buffers and don't count as waiting, so the
    // number of rounds needed isn't fixed. 64 rounds of 1 MiB are the upper bound.
    for (int k = 0; k < 64 && !server.slot(0).isFree(); ++k) {
        server.SendCommand(big, 0);
        mostWaiting = qMax(mostWaiting, server.slot(0).pendingOutput());
        test::spin(5);
    }
    EXPECT_TRUE(server.slot(0).isFree());
    // The output may pass the limit by one frame, since a message is queued whole. With the
    // 4194304 bytes named in the log line and a frame of 1048585 bytes, that gives at most
    // 5242889.
    EXPECT_LE(mostWaiting, Server::kOutputLimit + frameBytes(big).size());
    EXPECT_EQ(log()
                  .filter(QStringLiteral("Клиент не принимает ответы: больше 4194304 байт ждут "
                                         "отправки в массиве с номером 0 от IP 127.0.0.1"))
                  .size(),
              1);

    // This one reply of 6 MiB is by itself larger than the 4 MiB limit, so a server that counted
    // it against the limit on its own would close a client that reads properly.
    const QString huge = QStringLiteral("$Mess=") + QString(6 << 20, QLatin1Char('z'));
    server.SendCommand(huge, 1);
    ASSERT_TRUE(reader->waitFrames(1, 20000));
    EXPECT_EQ(reader->frames()[0].size(), huge.size());
    EXPECT_TRUE(server.slot(1).isConnected());
}

TEST_F(ServerTest, OnlyClientsFromTheAllowedNetworksAreTaken) {
    // Semicolons, blanks and commas all separate entries. Those that can't be understood are
    // returned, here a word and a prefix longer than 32 bits, while the valid ones still take
    // effect: loopback isn't among them and is refused.
    EXPECT_EQ(server.setAllowFrom(QStringLiteral("10.0.0.0/8; 192.168.1.5 nonsense, 10.1.0.0/33")),
              (QStringList{QStringLiteral("nonsense"), QStringLiteral("10.1.0.0/33")}));
    for (int attempt = 0; attempt < 2; ++attempt) {
        TestClient refused;
        refused.startConnecting(port);
        EXPECT_TRUE(refused.waitClosed());
    }
    // Two attempts leave a single line, so repeated refusals of the same address don't fill the
    // log. No box is shown for them either.
    EXPECT_EQ(log(), QStringList{QStringLiteral("Отклонено подключение с IP 127.0.0.1: адрес не "
                                                "входит в Server.AllowFrom")});
    EXPECT_EQ(server.connectedCount(), 0);
    EXPECT_TRUE(ops.op.shown().isEmpty());

    // Loopback is allowed in three ways: by its network, by its exact address as the second entry,
    // and by a list without entries, which lifts the restriction.
    for (const QString& list :
         {QStringLiteral("127.0.0.0/8"), QStringLiteral("10.0.0.1, 127.0.0.1"), QString()}) {
        SCOPED_TRACE(list.toStdString());
        EXPECT_TRUE(server.setAllowFrom(list).isEmpty());
        ops.op.clear();
        auto c = client(0);
        c->send(QStringLiteral("$Get_Girl_Norm"));
        ASSERT_TRUE(c->waitFrames(1));
        c->close();
        ASSERT_TRUE(waitUntil([&] { return server.slot(0).isFree(); }));
    }
}

TEST_F(ServerTest, TheListenAddressIsOneAddressOrAll) {
    EXPECT_FALSE(server.setListenAddress(QStringLiteral("no.such.address")));
    ASSERT_TRUE(server.setListenAddress(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(server.startListening(QString::number(port)));
    auto c = client(0);
    c->send(QStringLiteral("$Get_Girl_Norm"));
    EXPECT_TRUE(c->waitFrames(1));
    ASSERT_TRUE(server.setListenAddress(QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(server.startListening(QString::number(port)));
    TestClient elsewhere;
    elsewhere.startConnecting(port);
    EXPECT_TRUE(
        waitUntil([&] { return elsewhere.socket().state() == QAbstractSocket::UnconnectedState; }));
    // The client taken through the former address keeps its slot while the listener moves.
    EXPECT_EQ(server.connectedCount(), 1);
}

// Every form of Server.Address and Server.AllowFrom, with real clients from
// 127.0.0.1 and ::1: an IPv4 address and its IPv4-mapped form are one, "::"
// takes both families, and a list that names nothing refuses everyone.
TEST_F(ServerTest, EachContainmentFormLetsInOnlyWhomItNames) {
    enum Outcome { Served, Refused, Unreachable };
    const struct {
        const char* address;
        const char* allowFrom;
        const char* from;
        Outcome outcome;
        const char* shownAs;  // the peer in the log and the statistics
        bool namesNone = false;
    } cases[] = {
        {"", "", "127.0.0.1", Served, "127.0.0.1"},
        {"", "", "::1", Unreachable, ""},
        {"::", "", "127.0.0.1", Served, "127.0.0.1"},
        {"::", "", "::1", Served, "::1"},
        {"::1", "", "127.0.0.1", Unreachable, ""},
        {"::ffff:127.0.0.1", "", "127.0.0.1", Served, "127.0.0.1"},
        {"::ffff:127.0.0.1", "", "::1", Unreachable, ""},
        {"", "  ", "127.0.0.1", Served, "127.0.0.1"},
        {"", ", ;", "127.0.0.1", Refused, "127.0.0.1", true},
        {"::", ";;", "::1", Refused, "::1", true},
        {"", "nonsense, 127.0.0.1/33", "127.0.0.1", Refused, "127.0.0.1", true},
        {"", "::ffff:127.0.0.1", "127.0.0.1", Served, "127.0.0.1"},
        {"", "::ffff:127.0.0.0/104", "127.0.0.1", Served, "127.0.0.1"},
        {"", "::ffff:10.0.0.0/104", "127.0.0.1", Refused, "127.0.0.1"},
        {"", "::/0", "127.0.0.1", Served, "127.0.0.1"},
        {"::", "127.0.0.1", "127.0.0.1", Served, "127.0.0.1"},
        {"::", "127.0.0.0/8", "::1", Refused, "::1"},
        {"::", "::1", "127.0.0.1", Refused, "127.0.0.1"},
        {"::", "10.0.0.0/8 ::1", "::1", Served, "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("address '") + c.address + "', allow '" + c.allowFrom +
                     "', from " + c.from);
        ASSERT_TRUE(server.setListenAddress(QString::fromLatin1(c.address)));
        const QString allowFrom = QString::fromLatin1(c.allowFrom);
        const QStringList bad = server.setAllowFrom(allowFrom);
        EXPECT_EQ(server.refusesEveryClient(), c.namesNone) << bad.join(' ').toStdString();
        ASSERT_TRUE(server.startListening(QStringLiteral("0")));
        ops.op.clear();
        TestClient client;
        client.socket().connectToHost(QString::fromLatin1(c.from), server.listeningPort());
        const bool connected = waitUntil([&] {
            return client.socket().state() == QAbstractSocket::ConnectedState ||
                   client.socket().state() == QAbstractSocket::UnconnectedState;
        });
        ASSERT_TRUE(connected);
        const QString peer = QString::fromLatin1(c.shownAs);
        switch (c.outcome) {
            case Unreachable:
                EXPECT_EQ(client.socket().state(), QAbstractSocket::UnconnectedState);
                EXPECT_EQ(client.socket().error(), QAbstractSocket::ConnectionRefusedError);
                break;
            case Refused:
                // (The refusal's line is written once a minute per address.)
                EXPECT_TRUE(client.waitClosed());
                EXPECT_EQ(server.connectedCount(), 0);
                break;
            case Served:
                client.send(QStringLiteral("$Get_Girl_Norm"));
                EXPECT_TRUE(client.waitFrames(1));
                EXPECT_TRUE(logHas(QStringLiteral("Подключили клиента с IP ") + peer +
                                   QStringLiteral("   передали в массиве на 0")))
                    << log().join('\n').toStdString();
                EXPECT_EQ(server.statisticsLines().value(0).section(QLatin1Char(' '), 2, 2), peer);
                break;
        }
        client.close();
        ASSERT_TRUE(waitUntil([&] { return server.slot(0).isFree(); }));
    }
}

// With a frame timeout, a frame begun and not finished in time closes its
// slot; a client that sends nothing, or sends late but whole, stays. A close
// comes within the limit and one check (every 250 ms) of a frame's first
// byte: each wait to show that none comes is twice that long.
TEST_F(ServerTest, AFrameNotCompleteInTimeClosesItsSlot) {
    server.setFrameTimeout(1);
    auto slow = client(0);
    auto idle = client(1);
    auto late = client(2);
    slow->sendBytes(QByteArray("$Mess=nev"));
    test::spin(2500);
    late->send(QStringLiteral("$Get_Girl_Norm"));
    ASSERT_TRUE(slow->waitClosed(5000));
    EXPECT_EQ(log()
                  .filter(QStringLiteral("Команда не пришла целиком за 1 с в массиве с номером 0 "
                                         "от IP 127.0.0.1: соединение закрыто"))
                  .size(),
              1);
    ASSERT_TRUE(late->waitFrames(1));
    test::spin(2500);
    EXPECT_FALSE(idle->closed());
    EXPECT_FALSE(late->closed());
    EXPECT_EQ(server.connectedSlots(), (QList<int>{1, 2}));
}

TEST(SlotOfLine, ReadsTheNumberBeforeTheDash) {
    // The number must name one of the slots 0 to 9, so "10" gives nothing although it is a number.
    // A missing number, a missing dash and an empty line give nothing too.
    const QList<QPair<QString, std::optional<int>>> cases = {
        {QStringLiteral("0 - 127.0.0.1 (1032)"), 0},
        {QStringLiteral("9 - 10.0.0.5 (1044)"), 9},
        {QStringLiteral("10 - 10.0.0.5 (1044)"), std::nullopt},
        {QStringLiteral("x - 10.0.0.5 (1044)"), std::nullopt},
        {QStringLiteral("- 10.0.0.5"), std::nullopt},
        {QStringLiteral("no dash"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [line, slot] : cases)
        EXPECT_EQ(Server::slotOfLine(line), slot) << line.toStdString();
}

}  // namespace
}  // namespace korvel
