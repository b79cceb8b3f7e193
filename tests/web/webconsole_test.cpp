// The web console's HTTP handlers, through a real HTTP client on loopback:
// status codes, JSON shapes, every refusal (no session, no anti-forgery
// token, a GET that acts, a foreign Host or Origin, a wrong token, a stale
// client), the bounds in front of Qt's server, the push channel, and the
// operator model underneath.
#include "web/webconsole.h"
#include "base/version.h"
#include "web/metrics.h"

#include "base/environment.h"
#include "base/modalstate.h"
#include "base/plainoperator.h"
#include "base/settings.h"
#include "base/version.h"
#include "db/dbase.h"
#include "db/readerstats.h"
#include "host/commandline.h"
#include "host/operatormodel.h"
#include "net/dispatcher.h"
#include "net/server.h"
#include "support/daemon.h"
#include "support/eventloop.h"
#include "support/normsbase.h"
#include "support/operatorscope.h"
#include "support/scriptedreader.h"
#include "support/testclient.h"
#include "support/testenv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <csignal>
#include <cstring>

namespace korvel {
namespace {

using test::waitUntil;

struct Response {
    int status = 0;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One HTTP/1.1 request on a connection of its own.
Response request(quint16 port, const QByteArray& method, const QByteArray& path,
                 QList<QPair<QByteArray, QByteArray>> headers = {}, const QByteArray& body = {},
                 int ms = 5000) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(ms)) return {};
    bool hasHost = false;
    for (const auto& h : headers) hasHost |= h.first.compare("host", Qt::CaseInsensitive) == 0;
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\n";
    if (!hasHost) out += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    if (!body.isEmpty() || method == "POST")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n" + body;
    s.write(out);
    QByteArray in;
    Response r;
    const auto complete = [&] {
        in += s.readAll();
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const QList<QByteArray> lines = in.left(end).split('\n');
        r.status = lines.value(0).split(' ').value(1).toInt();
        r.headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = r.headers.value("content-length").toLongLong();
        if (in.size() - end - 4 < length) return false;
        r.body = in.mid(end + 4, length);
        return true;
    };
    if (!waitUntil(complete, ms)) return {};
    return r;
}

class WebConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(model.startListening(QStringLiteral("0"))); }
    void TearDown() override { web.reset(); }

    // A console with the token, or without one (asked for, as Web.Token=none
    // does) when it is empty.
    void startWeb(const QString& token = QString(), QStringList allowedHosts = {}) {
        WebConfig c;
        c.port = 0;
        c.token = token;
        c.tokenless = token.isEmpty();
        c.allowedHosts = std::move(allowedHosts);
        web = std::make_unique<WebConsole>(model, c);
        ASSERT_TRUE(web->start());
        port = web->port();
    }

    // A session of this machine's browser (tokenless console): cookie and csrf.
    void openSession() {
        const Response r = request(port, "GET", "/api/session");
        ASSERT_EQ(r.status, 200);
        cookie = r.headers.value("set-cookie").split(';').first();
        csrf = r.json().value(QStringLiteral("csrf")).toString().toLatin1();
        ASSERT_FALSE(cookie.isEmpty());
        ASSERT_FALSE(csrf.isEmpty());
    }
    Response post(const QByteArray& path, const QJsonObject& body, bool withCsrf = true) {
        QList<QPair<QByteArray, QByteArray>> h{{"Cookie", cookie},
                                               {"Content-Type", "application/json"}};
        if (withCsrf) h.append({"X-Korvel-Csrf", csrf});
        return request(port, "POST", path, h, QJsonDocument(body).toJson());
    }
    Response get(const QByteArray& path) {
        return request(port, "GET", path, {{"Cookie", cookie}});
    }

    test::ScopedConfigHome home;
    PlainOperator op;
    Server server;
    OperatorModel model{server, &op};
    test::OperatorScope scope{model};
    std::unique_ptr<WebConsole> web;
    quint16 port = 0;
    QByteArray cookie;
    QByteArray csrf;
};

TEST_F(WebConsoleTest, ThePageComesWithItsSecurityHeaders) {
    startWeb();
    for (const QByteArray path :
         {"/", "/console.js", "/inspector.js", "/connection.js", "/console.css"}) {
        const Response r = request(port, "GET", path);
        EXPECT_EQ(r.status, 200) << path.constData();
        EXPECT_EQ(r.headers.value("content-security-policy"),
                  "default-src 'self'; frame-ancestors 'none'");
        EXPECT_EQ(r.headers.value("x-content-type-options"), "nosniff");
    }
    const Response page = request(port, "GET", "/");
    EXPECT_TRUE(page.headers.value("content-type").startsWith("text/html"));
    // No inline script: every script comes from the page's own files.
    EXPECT_FALSE(page.body.contains("<script>"));
    EXPECT_EQ(request(port, "GET", "/nothing-here").status, 404);
}

TEST_F(WebConsoleTest, ASessionCookieIsHttpOnlyAndSameSiteStrict) {
    startWeb();
    const Response r = request(port, "GET", "/api/session");
    ASSERT_EQ(r.status, 200);
    const QByteArray setCookie = r.headers.value("set-cookie");
    EXPECT_TRUE(setCookie.contains("HttpOnly")) << setCookie.constData();
    EXPECT_TRUE(setCookie.contains("SameSite=Strict")) << setCookie.constData();
    EXPECT_TRUE(r.json().value(QStringLiteral("authenticated")).toBool());
}

TEST_F(WebConsoleTest, StatusShowsTheListenerAndTheClients) {
    startWeb();
    openSession();
    test::TestClient client;
    ASSERT_TRUE(client.connectTo(server.listeningPort()));
    ASSERT_TRUE(waitUntil([&] { return server.connectedCount() == 1; }));
    const QJsonObject s = get("/api/status").json();
    EXPECT_TRUE(s.value(QStringLiteral("listening")).toBool());
    EXPECT_EQ(s.value(QStringLiteral("port")).toInt(), server.listeningPort());
    EXPECT_EQ(s.value(QStringLiteral("bases")).toArray().size(), 2);
    const QJsonArray clients = s.value(QStringLiteral("connections")).toArray();
    ASSERT_EQ(clients.size(), 1);
    const QJsonObject c = clients[0].toObject();
    EXPECT_EQ(c.value(QStringLiteral("slot")).toInt(), 0);
    EXPECT_EQ(c.value(QStringLiteral("address")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.value(QStringLiteral("line")).toString(),
              QStringLiteral("0 - 127.0.0.1 (%1)").arg(client.socket().localPort()));
    EXPECT_FALSE(c.value(QStringLiteral("serial")).toString().isEmpty());
}

// Each case is one request that must be refused, and with what.
TEST_F(WebConsoleTest, RefusalsWithoutAToken) {
    startWeb(QString(), {QStringLiteral("console.example")});
    openSession();
    const QByteArray json = "{}";
    struct Case {
        const char* what;
        QByteArray method, path;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
    };
    const QList<Case> cases = {
        {"an action without a session",
         "POST",
         "/api/clear-log",
         {{"Content-Type", "application/json"}},
         401},
        {"a read without a session", "GET", "/api/status", {}, 401},
        {"an action without the anti-forgery token",
         "POST",
         "/api/clear-log",
         {{"Cookie", cookie}, {"Content-Type", "application/json"}},
         403},
        {"an action with a wrong anti-forgery token",
         "POST",
         "/api/clear-log",
         {{"Cookie", cookie}, {"Content-Type", "application/json"}, {"X-Korvel-Csrf", "00"}},
         403},
        {"a GET that tries to act", "GET", "/api/disconnect", {{"Cookie", cookie}}, 405},
        {"a GET that tries to stop", "GET", "/api/stop", {{"Cookie", cookie}}, 405},
        {"a POST to a page", "POST", "/", {{"Cookie", cookie}}, 405},
        {"a foreign Host (DNS rebinding)",
         "GET",
         "/api/status",
         {{"Host", "attacker.example:4401"}, {"Cookie", cookie}},
         421},
        {"a foreign Host on the page", "GET", "/", {{"Host", "attacker.example"}}, 421},
        {"no Host at all", "GET", "/api/status", {{"Host", ""}, {"Cookie", cookie}}, 421},
        {"a foreign Origin",
         "POST",
         "/api/clear-log",
         {{"Cookie", cookie},
          {"Content-Type", "application/json"},
          {"X-Korvel-Csrf", csrf},
          {"Origin", "http://attacker.example"}},
         403},
        {"an action that is not JSON",
         "POST",
         "/api/clear-log",
         {{"Cookie", cookie}, {"Content-Type", "text/plain"}, {"X-Korvel-Csrf", csrf}},
         415},
        {"a forged session cookie", "GET", "/api/status", {{"Cookie", "korvel_session=abc"}}, 401},
    };
    for (const Case& c : cases) {
        const Response r =
            request(port, c.method, c.path, c.headers, c.method == "POST" ? json : QByteArray());
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.headers.value("x-content-type-options"), "nosniff") << c.what;
    }
    EXPECT_EQ(server.isListening(), true) << "nothing refused may have acted";

    // A name listed in AllowedHosts, and the loopback names, are this console's.
    for (const QByteArray host : {"console.example:8080", "localhost:1", "[::1]:2", "127.0.0.1"})
        EXPECT_EQ(request(port, "GET", "/api/status", {{"Host", host}, {"Cookie", cookie}}).status,
                  200)
            << host.constData();
}

TEST_F(WebConsoleTest, ActionsStartStopAndClear) {
    startWeb();
    openSession();
    WriteLog(QStringLiteral("строка"));
    EXPECT_EQ(model.log().since(0).last().text, QStringLiteral("строка"));
    EXPECT_EQ(post("/api/clear-log", {}).status, 200);
    EXPECT_EQ(model.log().size(), 0);

    Response r = post("/api/stop", {});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(server.isListening());
    EXPECT_FALSE(r.json().value(QStringLiteral("listening")).toBool());
    r = post("/api/listen", {});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(server.isListening());
    EXPECT_TRUE(r.json().value(QStringLiteral("listening")).toBool());
}

// A port nothing listens on just now.
quint16 freePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
    return probe.serverPort();
}

// The listen action takes the port field's text as the window's Connect
// takes its port box's: stored as the box stores it, listened on as Listen
// reads it; what names no port is refused before anything is stored or logged.
TEST_F(WebConsoleTest, ListenTakesThePortAsTheWindowsPortBoxDoes) {
    startWeb();
    openSession();
    const QString free = QString::number(freePort());
    const QString stored = QStringLiteral("stored before");
    struct Case {
        const char* name;
        QJsonValue port;  // Undefined: the page names none
        int status;
        QString stores;  // what Server.Port holds afterwards
        int listensOn;   // -1: stopped, 0: a port the system chose
    };
    const Case cases[] = {
        {"a number as text", free, 200, free, free.toInt()},
        {"a JSON number", free.toInt(), 200, free, free.toInt()},
        {"a decimal comma, rounded", free + QStringLiteral(",4"), 200, free + QStringLiteral(",4"),
         free.toInt()},
        {"blanks around it", QStringLiteral(" ") + free + QStringLiteral(" "), 200,
         QStringLiteral(" ") + free + QStringLiteral(" "), free.toInt()},
        {"port 0: listened on, never stored", QStringLiteral("0"), 200, stored, 0},
        {"none: the last start's port", QJsonValue(QJsonValue::Undefined), 200, stored, 0},
        {"letters", QStringLiteral("44a"), 400, stored, -1},
        {"the empty text", QString(), 400, stored, -1},
        {"beyond the ports", QStringLiteral("65536"), 400, stored, -1},
        {"below them", QStringLiteral("-1"), 400, stored, -1},
        {"an exponent", QStringLiteral("4e3"), 400, stored, -1},
        {"a truth value", true, 400, stored, -1},
        {"null", QJsonValue(QJsonValue::Null), 400, stored, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.stopListening();
        ASSERT_TRUE(model.startListening(QStringLiteral("0")));  // the last start: port 0
        model.stopListening();
        WriteSetting(SectionData, QStringLiteral("Server.Port"), stored);
        op.clear();
        QJsonObject body;
        if (!c.port.isUndefined()) body.insert(QStringLiteral("port"), c.port);
        const Response r = post("/api/listen", body);
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("Server.Port"), QString()), c.stores);
        EXPECT_EQ(server.isListening(), c.listensOn >= 0);
        if (c.listensOn > 0) {
            EXPECT_EQ(server.listeningPort(), c.listensOn);
        }
        if (c.status == 400) {
            EXPECT_EQ(r.json().value(QStringLiteral("error")).toString(),
                      QStringLiteral("Указан недопустимый порт подключения!"));
            EXPECT_TRUE(op.logLines().isEmpty()) << op.logLines().join('\n').toStdString();
            EXPECT_TRUE(op.shown().isEmpty());
        }
    }
}

// The actions follow the window's enabled buttons: Connect while stopped,
// Disconnect while listening; the other one is refused and logs nothing.
TEST_F(WebConsoleTest, ListenWhileListeningAndStopWhileStoppedAreRefused) {
    startWeb();
    openSession();
    const quint16 listening = server.listeningPort();
    op.clear();
    const Response again = post("/api/listen", {{QStringLiteral("port"), freePort()}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(server.listeningPort(), listening);
    EXPECT_TRUE(op.logLines().isEmpty());
    EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("Server.Port"), QStringLiteral("none")),
              QStringLiteral("none"));

    ASSERT_EQ(post("/api/stop", {}).status, 200);
    op.clear();
    const Response stopped = post("/api/stop", {});
    EXPECT_EQ(stopped.status, 409);
    EXPECT_FALSE(stopped.json().value(QStringLiteral("error")).toString().isEmpty());
    EXPECT_TRUE(op.logLines().isEmpty());
    EXPECT_FALSE(server.isListening());
}

TEST_F(WebConsoleTest, APortThatCannotBeBoundComesBackToThePage) {
    startWeb();
    openSession();
    ASSERT_EQ(post("/api/stop", {}).status, 200);
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::AnyIPv4, 0));
    const quint16 used = occupier.serverPort();
    // The console's last port is now one in use.
    EXPECT_FALSE(model.startListening(QString::number(used)));
    op.clear();
    const Response r = post("/api/listen", {});
    EXPECT_EQ(r.status, 409);
    EXPECT_TRUE(
        r.json()
            .value(QStringLiteral("error"))
            .toString()
            .startsWith(QStringLiteral("Не удалось запустить сервер на порту %1").arg(used)))
        << r.body.constData();
    // The log line as ever; no box.
    EXPECT_TRUE(op.shown().isEmpty());
    ASSERT_FALSE(op.logLines().isEmpty());
    EXPECT_TRUE(op.logLines().last().startsWith(QStringLiteral("Не удалось запустить сервер")));
    EXPECT_FALSE(server.isListening());
}

TEST_F(WebConsoleTest, AMessageReachesItsClientAsTheWindowSendsIt) {
    startWeb();
    openSession();
    test::TestClient client;
    ASSERT_TRUE(client.connectTo(server.listeningPort()));
    ASSERT_TRUE(waitUntil([&] { return server.connectedCount() == 1; }));
    const QString serial = QString::number(server.slot(0).serial());

    EXPECT_EQ(post("/api/send", {{"slot", 0}, {"serial", serial}, {"text", "Привет ✓"}}).status,
              200);
    ASSERT_TRUE(client.waitFrames(1));
    EXPECT_EQ(client.frames()[0], QStringLiteral("$Mess=Привет ?"));

    // An empty text sends nothing, as the window's input box.
    EXPECT_EQ(post("/api/send", {{"slot", 0}, {"serial", serial}, {"text", ""}}).status, 400);
    // Malformed: no serial, a serial that is not a number, no text.
    EXPECT_EQ(post("/api/send", {{"slot", 0}, {"text", "x"}}).status, 400);
    EXPECT_EQ(post("/api/send", {{"slot", 0}, {"serial", "x1"}, {"text", "x"}}).status, 400);
    EXPECT_EQ(post("/api/send", {{"slot", 0}, {"serial", serial}}).status, 400);
    test::spin(100);
    EXPECT_EQ(client.frames().size(), 1);
}

TEST_F(WebConsoleTest, AStaleSlotOrSerialGetsConflictWithTheBoxText) {
    startWeb();
    openSession();
    test::TestClient first;
    ASSERT_TRUE(first.connectTo(server.listeningPort()));
    ASSERT_TRUE(waitUntil([&] { return server.connectedCount() == 1; }));
    const QString oldSerial = QString::number(server.slot(0).serial());
    first.close();
    ASSERT_TRUE(waitUntil([&] { return server.connectedCount() == 0; }));

    // The next client takes the same slot; the old serial reaches nobody.
    test::TestClient second;
    ASSERT_TRUE(second.connectTo(server.listeningPort()));
    ASSERT_TRUE(waitUntil([&] { return server.connectedCount() == 1; }));
    Response r = post("/api/disconnect", {{"slot", 0}, {"serial", oldSerial}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json().value(QStringLiteral("error")).toString(),
              QStringLiteral("Не выбран клиент для отключения!"));
    r = post("/api/send", {{"slot", 0}, {"serial", oldSerial}, {"text", "x"}});
    EXPECT_EQ(r.status, 409);
    r = post("/api/disconnect", {{"slot", 12}, {"serial", oldSerial}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json().value(QStringLiteral("error")).toString(),
              QStringLiteral("Ошибка идентификации клиента!"));
    test::spin(100);
    EXPECT_TRUE(second.frames().isEmpty());
    EXPECT_EQ(server.connectedCount(), 1);
    // No box was opened for any of it.
    EXPECT_TRUE(op.shown().isEmpty());

    // The current serial disconnects, with the farewell message.
    r = post("/api/disconnect",
             {{"slot", 0}, {"serial", QString::number(server.slot(0).serial())}});
    EXPECT_EQ(r.status, 200);
    ASSERT_TRUE(second.waitClosed());
    EXPECT_EQ(second.frames(),
              QStringList{QStringLiteral("$Mess=Администратор системы отключил Вас!")});
}

TEST_F(WebConsoleTest, AnActionWaitsWhileAModalBoxIsOpen) {
    startWeb();
    openSession();
    auto modal = std::make_unique<ModalScope>();
    // The request is sent; its answer comes only once the box has closed.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(s.waitForConnected(2000));
    const QByteArray body = "{}";
    s.write("POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
            "\r\nX-Korvel-Csrf: " + csrf +
            "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n" + body);
    test::spin(300);
    EXPECT_TRUE(server.isListening());
    EXPECT_EQ(s.bytesAvailable(), 0);
    modal.reset();
    ASSERT_TRUE(waitUntil([&] { return s.bytesAvailable() > 0; }));
    EXPECT_TRUE(s.readAll().startsWith("HTTP/1.1 200"));
    EXPECT_FALSE(server.isListening());
}

// A login attempt from source (any address of 127.0.0.0/8), left to run:
// its answer may be held for long.
std::unique_ptr<QTcpSocket> sendLogin(quint16 port, const QByteArray& token,
                                      const QHostAddress& source = QHostAddress::LocalHost) {
    auto s = std::make_unique<QTcpSocket>();
    if (!s->bind(source, 0)) return nullptr;
    s->connectToHost(QHostAddress::LocalHost, port);
    if (!s->waitForConnected(2000)) return nullptr;
    const QByteArray body = R"({"token":")" + token + R"("})";
    s->write(
        "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    return s;
}

const QString kToken = QStringLiteral("3f1c9a7e5b2d4c6e8a0b1d3f5e7c9a2b");

TEST_F(WebConsoleTest, WithATokenThePageAsksForItAndAWrongOneWaits) {
    startWeb(kToken);
    // No session for this machine either: the token is asked for.
    Response r = request(port, "GET", "/api/session");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.json().value(QStringLiteral("authenticated")).toBool());
    EXPECT_TRUE(r.json().value(QStringLiteral("tokenRequired")).toBool());
    EXPECT_FALSE(r.headers.contains("set-cookie"));
    EXPECT_EQ(request(port, "GET", "/api/status").status, 401);

    // A wrong token waits before its answer; the right one meanwhile, from
    // the same address, gets in at once.
    web->setFailureDelay([](int) { return 400; });
    web->setFailureSummaryMs(1000);
    const auto slow = sendLogin(port, "guess");
    ASSERT_TRUE(slow);
    ASSERT_TRUE(waitUntil([&] { return web->loginGuard().waiting() == 1; }));
    EXPECT_EQ(slow->bytesAvailable(), 0);
    const QList<QPair<QByteArray, QByteArray>> json{{"Content-Type", "application/json"}};
    r = request(port, "POST", "/api/login", json, R"({"token":")" + kToken.toUtf8() + R"("})");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(slow->bytesAvailable(), 0);
    ASSERT_TRUE(waitUntil([&] { return slow->bytesAvailable() > 0; }, 3000));
    EXPECT_TRUE(slow->readAll().startsWith("HTTP/1.1 401"));

    EXPECT_TRUE(r.headers.value("set-cookie").contains("HttpOnly"));
    cookie = r.headers.value("set-cookie").split(';').first();
    csrf = r.json().value(QStringLiteral("csrf")).toString().toLatin1();
    EXPECT_EQ(get("/api/status").status, 200);
    EXPECT_EQ(post("/api/clear-log", {}).status, 200);
    EXPECT_EQ(request(port, "GET", "/api/login").status, 405);

    // One line sums the wrong tokens up, without the token.
    ASSERT_TRUE(waitUntil(
        [&] {
            return op.logLines().join(u'\n').contains(
                QStringLiteral("неверный токен 1 раз за минуту; адреса: 127.0.0.1 (1)"));
        },
        3000))
        << op.logLines().join(u'\n').toStdString();
    EXPECT_FALSE(op.logLines().join(u'\n').contains(QStringLiteral("guess")));
}

// Every browser of this machine is 127.0.0.1: a local user sending wrong
// tokens must not keep the operator out.
TEST_F(WebConsoleTest, TheRightTokenGetsInWhileWrongOnesArriveTwiceASecond) {
    startWeb(kToken);  // the real delays: 1 s, 2 s, 4 s ... 30 s
    const QByteArray right = R"({"token":")" + kToken.toUtf8() + R"("})";
    const QList<QPair<QByteArray, QByteArray>> json{{"Content-Type", "application/json"}};
    std::vector<std::unique_ptr<QTcpSocket>> wrong;
    int logins = 0;
    for (int tick = 0; tick < 12; ++tick) {  // 3 s
        if (tick % 2 == 0) {
            wrong.push_back(sendLogin(port, "guess" + QByteArray::number(tick)));
            ASSERT_TRUE(wrong.back());
        }
        // Answered well before the shortest wrong delay.
        const Response r = request(port, "POST", "/api/login", json, right, 900);
        EXPECT_EQ(r.status, 200) << "tick " << tick;
        logins += r.status == 200;
        test::spin(250);
    }
    EXPECT_EQ(logins, 12);
    EXPECT_EQ(web->loginGuard().recentFailures(QDateTime::currentMSecsSinceEpoch()), 6);
}

// Beyond the wrong answers that may wait at once, a wrong token is refused
// at once; the right one still gets in.
TEST_F(WebConsoleTest, TooManyWaitingWrongTokensAreRefusedAtOnceTheRightOneIsNot) {
    startWeb(kToken);
    web->setFailureDelay([](int) { return 60000; });
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < LoginGuard::kMaxWaiting; ++i) held.push_back(sendLogin(port, "guess"));
    ASSERT_TRUE(waitUntil([&] { return web->loginGuard().waiting() == LoginGuard::kMaxWaiting; }));
    const QList<QPair<QByteArray, QByteArray>> json{{"Content-Type", "application/json"}};
    EXPECT_EQ(request(port, "POST", "/api/login", json, R"({"token":"guess"})").status, 429);
    EXPECT_EQ(request(port, "GET", "/metrics", {{"Authorization", "Bearer guess"}}).status, 429);
    EXPECT_EQ(request(port, "POST", "/api/login", json, R"({"token":")" + kToken.toUtf8() + R"("})")
                  .status,
              200);
    EXPECT_EQ(
        request(port, "GET", "/metrics", {{"Authorization", "Bearer " + kToken.toUtf8()}}).status,
        200);
    for (const auto& s : held) EXPECT_EQ(s->bytesAvailable(), 0);
}

// Many addresses guessing make every delay longer, never shorter: the table
// of addresses is bounded without forgetting the console's own count.
TEST_F(WebConsoleTest, AThousandAddressesDoNotResetTheDelay) {
    startWeb(kToken);
    web->setFailureDelay([](int failures) { return 1000 * failures; });
    const LoginGuard& guard = web->loginGuard();
    const auto now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    const auto guessFrom = [&](const QHostAddress& source) {
        const int before = guard.recentFailures(now());
        auto s = sendLogin(port, "guess", source);
        return s && waitUntil([&] { return guard.recentFailures(now()) == before + 1; });
    };
    const QString local = QStringLiteral("127.0.0.1");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(guessFrom(QHostAddress::LocalHost));
    const int before = guard.delayFor(local, now());
    EXPECT_EQ(before, 6000);
    for (int i = 0; i < 1100; ++i)
        ASSERT_TRUE(guessFrom(QHostAddress(quint32(0x7f010000 + i)))) << i;  // 127.1.x.y
    EXPECT_LE(guard.peers(), LoginGuard::kMaxPeers);
    EXPECT_GE(guard.delayFor(local, now()), before);
    EXPECT_GE(guard.delayFor(QStringLiteral("127.0.9.9"), now()), before);
    EXPECT_GE(guard.delayFor(QStringLiteral("127.1.0.7"), now()), before);
}

TEST_F(WebConsoleTest, MetricsTakeTheTokenAsABearer) {
    startWeb(kToken);
    web->setFailureDelay([](int) { return 0; });
    EXPECT_EQ(request(port, "GET", "/metrics").status, 401);
    EXPECT_EQ(request(port, "GET", "/metrics", {{"Authorization", "Bearer nope"}}).status, 401);
    EXPECT_EQ(web->loginGuard().recentFailures(QDateTime::currentMSecsSinceEpoch()), 1);
    test::TestClient client;
    ASSERT_TRUE(client.connectTo(server.listeningPort()));
    client.send(QStringLiteral("$Mess=x"));
    client.send(QStringLiteral("$what"));
    ASSERT_TRUE(waitUntil([&] { return model.log().size() >= 2 && model.messages().size() == 1; }));
    const Response r =
        request(port, "GET", "/metrics", {{"Authorization", "Bearer " + kToken.toUtf8()}});
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.headers.value("content-type").startsWith("text/plain; version=0.0.4"));
    const QByteArray& t = r.body;
    EXPECT_TRUE(t.contains("korvel_requests_total{command=\"Mess\"} 1\n")) << t.constData();
    EXPECT_TRUE(t.contains("korvel_frames_refused_total{reason=\"unknown\"} 1\n"));
    EXPECT_TRUE(t.contains("korvel_reply_seconds_bucket{le=\"+Inf\"} 2\n"));
    EXPECT_TRUE(t.contains("korvel_reply_seconds_count 2\n"));
    EXPECT_TRUE(t.contains("korvel_connected_clients 1\n"));
    EXPECT_TRUE(t.contains("# TYPE korvel_reply_seconds histogram\n"));
}

// A refused read of the norms base, read again once before: counted by base
// and cause in /metrics, and shown with its table in the status's bases.
TEST_F(WebConsoleTest, RefusedReadsAreCountedAndShown) {
    db::readerStats() = {};
    test::ScopedReaderScript reader;
    QTemporaryDir normsDir;
    ASSERT_GE(test::openStandardNormsBase(normsDir), 1);
    reader.script().answer(QStringLiteral("girl"), db::ReadCause::Changed, 1);
    reader.script().answer(QStringLiteral("girl"), db::ReadCause::Failed, 1);
    startWeb();
    openSession();
    test::TestClient client;
    ASSERT_TRUE(client.connectTo(server.listeningPort()));
    client.send(QStringLiteral("$Get_Girl_Norm"));
    ASSERT_TRUE(client.waitFrames(2));
    EXPECT_EQ(client.frames(),
              (QStringList{QStringLiteral("$Mess=База норм повреждена: таблица girl не читается"),
                           QStringLiteral("$Girl_Norm=")}));

    const QByteArray t = get("/metrics").body;
    for (const char* line : {
             "# HELP korvel_reader_refusals_total ",
             "# TYPE korvel_reader_refusals_total counter\n",
             "korvel_reader_refusals_total{base=\"dish\",cause=\"damaged\"} 0\n",
             "korvel_reader_refusals_total{base=\"dish\",cause=\"changing\"} 0\n",
             "korvel_reader_refusals_total{base=\"norms\",cause=\"damaged\"} 1\n",
             "korvel_reader_refusals_total{base=\"norms\",cause=\"changing\"} 0\n",
             "# TYPE korvel_reader_rereads_total counter\n",
             "korvel_reader_rereads_total 1\n",
         })
        EXPECT_TRUE(t.contains(line)) << line << "\n" << t.constData();

    const QJsonArray bases = get("/api/status").json().value(QStringLiteral("bases")).toArray();
    ASSERT_EQ(bases.size(), 2);
    EXPECT_TRUE(bases[0].toObject().value(QStringLiteral("refused")).isNull());
    EXPECT_EQ(bases[1].toObject().value(QStringLiteral("refused")).toObject(),
              (QJsonObject{{QStringLiteral("table"), QStringLiteral("girl")},
                           {QStringLiteral("cause"), QStringLiteral("damaged")}}));
    ConnectInit();
    env().NormBaseNum = -1;
}

TEST_F(WebConsoleTest, WithoutATokenMetricsAreOpenToThisMachine) {
    startWeb();
    EXPECT_EQ(request(port, "GET", "/metrics").status, 200);
}

TEST_F(WebConsoleTest, BoundsInFrontOfTheHttpServer) {
    startWeb();
    openSession();
    // A request larger than 64 KiB is refused, not buffered.
    const QByteArray big(WebConsole::kMaxRequestBytes + 10, 'x');
    EXPECT_EQ(
        request(port, "POST", "/api/send",
                {{"Cookie", cookie}, {"Content-Type", "application/json"}, {"X-Korvel-Csrf", csrf}},
                big)
            .status,
        413);

    // At most 32 connections; the 33rd is turned away.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < WebConsole::kMaxConnections; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(held.back()->waitForConnected(2000));
    }
    ASSERT_TRUE(waitUntil([&] { return web->openConnections() == WebConsole::kMaxConnections; }));
    EXPECT_EQ(request(port, "GET", "/api/status", {{"Cookie", cookie}}).status, 503);
    held.clear();
    ASSERT_TRUE(waitUntil([&] { return web->openConnections() == 0; }));
    EXPECT_EQ(request(port, "GET", "/api/status", {{"Cookie", cookie}}).status, 200);
}

TEST_F(WebConsoleTest, AnIdleConnectionIsClosed) {
    WebConfig c;
    c.port = 0;
    c.tokenless = true;
    web = std::make_unique<WebConsole>(model, c);
    web->setIdleMs(200);
    ASSERT_TRUE(web->start());
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, web->port());
    ASSERT_TRUE(s.waitForConnected(2000));
    s.write("GET / HTTP/1.1\r\n");  // begun, never finished
    EXPECT_TRUE(waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 3000));

    // The push channel is quiet by nature and stays open.
    const Response session = request(web->port(), "GET", "/api/session");
    QWebSocket ws(QStringLiteral("http://127.0.0.1:%1").arg(web->port()));
    QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(web->port())));
    req.setRawHeader("Cookie", session.headers.value("set-cookie").split(';').first());
    ws.open(req);
    ASSERT_TRUE(waitUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; }));
    test::spin(600);
    EXPECT_EQ(ws.state(), QAbstractSocket::ConnectedState);
}

TEST_F(WebConsoleTest, ThePushChannelChecksOriginAndSession) {
    startWeb();
    openSession();
    const auto open = [&](const QString& origin, const QByteArray& cookieHeader) {
        auto ws = std::make_unique<QWebSocket>(origin);
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(port)));
        if (!cookieHeader.isEmpty()) req.setRawHeader("Cookie", cookieHeader);
        ws->open(req);
        return ws;
    };
    const QString own = QStringLiteral("http://127.0.0.1:%1").arg(port);
    struct Refused {
        const char* what;
        QString origin;
        QByteArray cookie;
    };
    for (const Refused& c :
         {Refused{"a foreign Origin", QStringLiteral("http://attacker.example"), cookie},
          Refused{"no session", own, QByteArray()},
          Refused{"a forged session", own, "korvel_session=00"}}) {
        auto ws = open(c.origin, c.cookie);
        QStringList got;
        QObject::connect(ws.get(), &QWebSocket::textMessageReceived,
                         [&](const QString& m) { got << m; });
        EXPECT_TRUE(
            waitUntil([&] { return ws->state() == QAbstractSocket::UnconnectedState; }, 3000))
            << c.what;
        EXPECT_TRUE(got.isEmpty()) << c.what;
    }

    // The page's own channel: the status first, then lines as they come,
    // several in one batch.
    auto ws = open(own, cookie);
    QStringList got;
    QObject::connect(ws.get(), &QWebSocket::textMessageReceived,
                     [&](const QString& m) { got << m; });
    ASSERT_TRUE(waitUntil([&] { return !got.isEmpty(); }, 3000));
    EXPECT_TRUE(got[0].contains(QStringLiteral("\"type\":\"status\"")));
    got.clear();
    for (int i = 0; i < 20; ++i) WriteLog(QStringLiteral("line %1").arg(i));
    WriteMess(QStringLiteral("<b>не разметка</b>"));
    ASSERT_TRUE(waitUntil([&] { return got.join(QString()).contains(QStringLiteral("line 19")); }));
    test::spin(150);
    EXPECT_LE(got.size(), 2) << "pushes are batched";
    const QJsonArray events = QJsonDocument::fromJson(got.join(QString()).toUtf8()).array();
    Q_UNUSED(events);
    EXPECT_TRUE(got.join(QString()).contains(QStringLiteral("<b>не разметка</b>")));
}

TEST(WebConsoleStart, ANonLoopbackAddressNeedsAToken) {
    test::ScopedConfigHome home;
    PlainOperator op;
    Server server;
    OperatorModel model(server, &op);
    test::OperatorScope scope(model);
    WebConfig c;
    c.address = QStringLiteral("0.0.0.0");
    c.port = 0;
    c.tokenless = true;
    WebConsole web(model, c);
    EXPECT_FALSE(web.start());
    EXPECT_FALSE(web.isListening());
    ASSERT_EQ(op.logLines().size(), 1);
    EXPECT_TRUE(op.logLines()[0].contains(QStringLiteral("доступен не только с этой машины")));
}

// Without a token, and not told to run without one, nothing listens.
TEST(WebConsoleStart, NoTokenAndNotAskedToRunWithoutOneIsNoConsole) {
    test::ScopedConfigHome home;
    PlainOperator op;
    Server server;
    OperatorModel model(server, &op);
    test::OperatorScope scope(model);
    WebConfig c;
    c.port = 0;
    WebConsole web(model, c);
    EXPECT_FALSE(web.start());
    EXPECT_FALSE(web.isListening());
    EXPECT_TRUE(web.startError().startsWith(QStringLiteral("Веб-консоль не запущена")));
}

// The console's own token: a file in a private folder of the runtime
// folder, readable by this user alone, named in the log, gone with the
// console; the token itself is never logged.
TEST(WebConsoleStart, ATokenMadeAtStartLivesInAPrivateFile) {
    test::ScopedConfigHome home;
    QTemporaryDir runtime;
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    PlainOperator op;
    Server server;
    OperatorModel model(server, &op);
    test::OperatorScope scope(model);
    WebConfig c;
    c.port = 0;
    c.generateToken = true;
    auto web = std::make_unique<WebConsole>(model, c);
    ASSERT_TRUE(web->start());
    const QString file = web->generatedTokenFile();
    EXPECT_TRUE(file.startsWith(runtime.path() + QStringLiteral("/korvel-web-")))
        << file.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QString problem;
    const QString token = readTokenFile(file, &problem);
    EXPECT_EQ(token.size(), 64) << problem.toStdString();
    const QString log = op.logLines().join(u'\n');
    EXPECT_TRUE(log.contains(file)) << log.toStdString();
    EXPECT_FALSE(log.contains(token));
    EXPECT_EQ(request(web->port(), "GET", "/api/status").status, 401);
    const Response r =
        request(web->port(), "POST", "/api/login", {{"Content-Type", "application/json"}},
                R"({"token":")" + token.toUtf8() + R"("})");
    EXPECT_EQ(r.status, 200);
    web.reset();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).absolutePath()));
    if (previous.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", previous);
}

TEST(WebConsoleStart, APortInUseIsOneLogLine) {
    test::ScopedConfigHome home;
    PlainOperator op;
    Server server;
    OperatorModel model(server, &op);
    test::OperatorScope scope(model);
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost, 0));
    WebConfig c;
    c.port = occupier.serverPort();
    WebConsole web(model, c);
    EXPECT_FALSE(web.start());
    ASSERT_EQ(op.logLines().size(), 1);
    EXPECT_TRUE(op.logLines()[0].startsWith(QStringLiteral("Веб-консоль не запущена")));
}

TEST(WebConsoleStart, LoopbackPeers) {
    for (const char* a : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(WebConsole::isLoopbackPeer(QHostAddress(QLatin1String(a)))) << a;
    for (const char* a : {"10.0.0.5", "192.168.1.20", "::ffff:10.0.0.1", "fe80::1", "0.0.0.0"})
        EXPECT_FALSE(WebConsole::isLoopbackPeer(QHostAddress(QLatin1String(a)))) << a;
}

TEST(WebTokenFile, OnlyAFileOfItsOwnerIsRead) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("token"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("  Zk3vQ9xT2mLp8RwY5nBc1A  \nsecond line\n");
    f.close();
    QString problem;
    ::chmod(QFile::encodeName(path).constData(), 0644);
    EXPECT_EQ(readTokenFile(path, &problem), QString());
    EXPECT_TRUE(problem.contains(QStringLiteral("0600"))) << problem.toStdString();
    problem.clear();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    EXPECT_EQ(readTokenFile(path, &problem), QStringLiteral("Zk3vQ9xT2mLp8RwY5nBc1A"));
    EXPECT_TRUE(problem.isEmpty());
    EXPECT_EQ(readTokenFile(dir.filePath(QStringLiteral("missing")), &problem), QString());
    EXPECT_FALSE(problem.isEmpty());

    // A weak token is refused with its reason.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("abc123\n");
    f.close();
    problem.clear();
    EXPECT_EQ(readTokenFile(path, &problem), QString());
    EXPECT_TRUE(problem.contains(QStringLiteral("слишком слабый"))) << problem.toStdString();
}

// 128 bits at least: 32 hexadecimal digits, or 22 characters of anything
// else printable ('=' padding aside).
TEST(WebTokenFile, ATokenHoldsAtLeast128Bits) {
    const struct {
        const char* token;
        bool strong;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef", true},  // 32 hex digits
        {"0123456789abcdef0123456789abcde", false},  // 31
        {"f00dfeed", false},
        {"Zk3vQ9xT2mLp8RwY5nBc1A", true},    // 22 of base64
        {"Zk3vQ9xT2mLp8RwY5nBc1", false},    // 21
        {"Zk3vQ9xT2mLp8RwY5nBc1A==", true},  // base64 of 16 bytes
        {"Zk3vQ9xT2mLp8RwY5nBc==", false},   // padding does not count
        {"Zk3vQ9xT2m-p8R_Y5+Bc/A", true},    // base64url and base64 signs
        {"Zk3vQ9xT2m Lp8RwY5nBc1A", false},  // a blank
        {"Zk3vQ9xT2mLp8RwY5nBc1Ä", false},   // not ASCII
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenWeakness(QString::fromUtf8(c.token)).isEmpty(), c.strong) << c.token;
}

// The installation's token file (the package makes it) serves when the
// settings name none; a file the settings name wins.
TEST(WebTokenFile, TheInstallationsTokenServesByDefault) {
    test::ScopedConfigHome home;
    QTemporaryDir etc;
    const QByteArray previous = qgetenv("KORVEL_SYSCONFDIR");
    qputenv("KORVEL_SYSCONFDIR", QFile::encodeName(etc.path()));
    QString problem;
    // Neither: the console makes its own at start.
    WebConfig c = WebConfig::read({}, true, &problem);
    EXPECT_TRUE(c.token.isEmpty());
    EXPECT_TRUE(c.generateToken);
    EXPECT_FALSE(c.tokenless);
    const QString path = etc.filePath(QStringLiteral("web-token"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789abcdef0123456789abcdef\n");
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    c = WebConfig::read({}, true, &problem);
    EXPECT_EQ(c.token, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(c.tokenFile, path);
    EXPECT_FALSE(c.generateToken);
    EXPECT_TRUE(problem.isEmpty());

    // Refused for its mode: a problem (no console), never an open one.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    c = WebConfig::read({}, true, &problem);
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_TRUE(c.token.isEmpty());
    EXPECT_FALSE(c.tokenless);
    EXPECT_FALSE(c.generateToken);
    if (previous.isNull())
        qunsetenv("KORVEL_SYSCONFDIR");
    else
        qputenv("KORVEL_SYSCONFDIR", previous);
}

TEST(WebSettings, SettingsAndSwitches) {
    test::ScopedConfigHome home;
    CommandLineOptions o =
        parseCommandLine({QStringLiteral("/DIR:x"), QStringLiteral("--web=0.0.0.0:8080"),
                          QStringLiteral("/PORT:5")});
    EXPECT_EQ(o.systemArguments,
              (QStringList{QStringLiteral("/DIR:x"), QStringLiteral("/PORT:5")}));
    WebSwitches s = o.web;
    EXPECT_EQ(s.address, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(s.port, quint16(8080));
    QString problem;
    WebConfig c = WebConfig::read(s, false, &problem);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.address, QStringLiteral("0.0.0.0"));

    o = parseCommandLine({QStringLiteral("--no-web"), QStringLiteral("--web=[::1]:9")});
    EXPECT_TRUE(o.systemArguments.isEmpty());
    EXPECT_EQ(o.web.address, QStringLiteral("::1"));
    EXPECT_FALSE(WebConfig::read(o.web, true, &problem).enabled);

    for (const char* bad : {"--web=4401", "--web=host:", "--web=host:70000", "--web=:1"})
        EXPECT_FALSE(parseCommandLine({QLatin1String(bad)}).error.isEmpty()) << bad;

    // The defaults, then the settings store's group "Web".
    c = WebConfig::read({}, true, &problem);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.port, 4401);
    EXPECT_FALSE(WebConfig::read({}, false, &problem).enabled);
    QDir().mkpath(home.path() + QStringLiteral("/Велдора"));
    QFile ini(home.path() + QStringLiteral("/Велдора/Велдора.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(
        "[web]\nenabled=False\naddress=10.1.2.3\nport=8123\nallowedhosts=a.example, B.example\n");
    ini.close();
    c = WebConfig::read({}, true, &problem);
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(c.address, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(c.port, 8123);
    EXPECT_EQ(c.allowedHosts,
              (QStringList{QStringLiteral("a.example"), QStringLiteral("b.example")}));

    // Token: "none" alone, asked for; a token itself is no setting.
    for (const auto& [value, tokenless] :
         {std::pair{"none", true}, std::pair{"None", true}, std::pair{"s3cret", false}}) {
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QByteArray("[web]\ntoken=") + value + '\n');
        ini.close();
        problem.clear();
        c = WebConfig::read({}, true, &problem);
        EXPECT_EQ(c.tokenless, tokenless) << value;
        EXPECT_EQ(problem.isEmpty(), tokenless) << value;
        EXPECT_FALSE(c.generateToken) << value;
    }
}

TEST(LineRingTest, KeepsTheNewestLinesWithinItsBounds) {
    LineRing ring;
    for (int i = 0; i < LineRing::kMaxLines + 50; ++i) ring.append(QString::number(i), 0);
    EXPECT_EQ(ring.size(), LineRing::kMaxLines);
    EXPECT_EQ(ring.since(0).first().text, QStringLiteral("50"));
    EXPECT_EQ(ring.since(ring.lastNumber() - 2).size(), 2);

    LineRing big;
    const QString line(100 * 1024, QLatin1Char('x'));  // 200 KB each
    for (int i = 0; i < 20; ++i) big.append(line, 0);
    EXPECT_LE(big.bytes(), LineRing::kMaxBytes);
    EXPECT_EQ(big.size(), 5);
    // A single line over the bound is still kept: the newest line is never lost.
    big.append(QString(LineRing::kMaxBytes, QLatin1Char('y')), 0);
    EXPECT_EQ(big.size(), 1);
}

// The counters' labels and matching are the dispatcher's: a keyword whose
// letters only its upper-case comparison equates ("ı" and "ſ" upper-case to
// I and S) counts as that command, as it is served as it.
TEST(MetricsTest, CommandsAreMatchedAsTheDispatcherMatchesThem) {
    const struct {
        const char* frame;
        const char* command;
    } cases[] = {
        {"$Mess=hi", "Mess"},
        {"$mess=", "Mess"},
        {"$Meſſ=hi", "Mess"},
        {"$getdishes=Супы", "GetDishes"},
        {"$GetDıshes=Супы", "GetDishes"},
        {"$GetHSDishes=a<Str>b", "GetHSDishes"},
        {"$GETDISHTABLES", "GetDishTables"},
        {"$GetDishTables ", "unknown"},
        {"$Get_Man_Norm", "Get_Man_Norm"},
        {"$Get_Girl_Norm", "Get_Girl_Norm"},
        {"$GetDishes", "unknown"},
        {"", "unknown"},
    };
    for (const auto& c : cases) {
        const QString frame = QString::fromUtf8(c.frame);
        const int command = Metrics::commandOf(frame);
        EXPECT_EQ(Metrics::commandName(command), QByteArray(c.command)) << c.frame;
        EXPECT_EQ(command == Metrics::unknown(), replyExpected(frame) == ReplyExpected::Unknown)
            << c.frame;
    }
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// korveld itself: the web side's switches and a web port in use.
class KorveldWeb : public ::testing::Test {
protected:
    void SetUp() override {
        QProcess demo;
        demo.start(test::binDir() + QStringLiteral("/korvel-base"),
                   {QStringLiteral("demo"), data.path()});
        ASSERT_TRUE(demo.waitForFinished(60000));
        ASSERT_EQ(demo.exitCode(), 0);
    }
    // korveld on the demo bases with args, its web console as they say.
    void start(const QStringList& args) {
        test::Daemon::Options options;
        options.web = true;
        options.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        daemon.emplace(QStringList{QStringLiteral("/DIR:") + data.path()} + args, options);
        ASSERT_TRUE(daemon->started());
    }
    bool waitOut(const QString& text) { return daemon->waitFor(text, 15000); }
    // The token that korveld made at start, from the file its log names.
    QByteArray madeToken() {
        const QRegularExpression named(
            QStringLiteral("токен доступа создан при запуске, он в файле (\\S+)"));
        if (!daemon->waitFor(named, 15000)) return {};
        QFile f(named.match(out()).captured(1));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }
    QString out() { return daemon->out(); }
    void TearDown() override {
        if (daemon && daemon->running()) daemon->stop(5000);
    }

    QTemporaryDir data;
    QTemporaryDir runtime;
    std::optional<test::Daemon> daemon;
};

// A console that cannot bind is korveld's error: one line on standard error
// at error priority when that is the journal, and the same words in the
// ready message's STATUS=; the protocol server serves on.
TEST_F(KorveldWeb, AWebPortInUseIsAnErrorLineAndTheStatusAndTheServerGoesOn) {
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir folder;
    const QString errFile = folder.filePath(QStringLiteral("stderr"));
    QFile(errFile).open(QIODevice::WriteOnly);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(errFile).constData(), &info), 0);
    const QByteArray socketPath = QFile::encodeName(folder.filePath(QStringLiteral("notify")));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("JOURNAL_STREAM"),
             QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino));
    e.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromUtf8(socketPath));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    p.setProcessEnvironment(e);
    p.setStandardErrorFile(errFile);
    p.start(test::binDir() + QStringLiteral("/korveld"),
            {QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:0"),
             QStringLiteral("--web=127.0.0.1:%1").arg(occupier.serverPort())});
    ASSERT_TRUE(p.waitForStarted());
    pollfd poll{fd, POLLIN, 0};
    ASSERT_GT(::poll(&poll, 1, 15000), 0);
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    const QString ready = QString::fromUtf8(buffer, n > 0 ? n : 0);
    const QString failure =
        QStringLiteral("Веб-консоль не запущена на 127.0.0.1:%1: ").arg(occupier.serverPort());
    EXPECT_TRUE(ready.contains(QStringLiteral("; ") + failure)) << ready.toStdString();
    QFile f(errFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString err = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(err.startsWith(QStringLiteral("<3>korveld: ") + failure)) << err.toStdString();
    // Word for word the same as the status.
    const QString statusPart = ready.mid(ready.indexOf(failure)).trimmed();
    EXPECT_TRUE(err.contains(statusPart)) << err.toStdString();
    // No token file was made for a console that never ran.
    EXPECT_TRUE(QDir(runtime.path()).isEmpty());

    test::TestClient client;
    QString outText;
    ASSERT_TRUE(waitUntil(
        [&] {
            outText += QString::fromUtf8(p.readAllStandardOutput());
            return test::announcedPort(outText) != 0;
        },
        15000));
    ASSERT_TRUE(client.connectTo(test::announcedPort(outText)));
    client.send(QStringLiteral("$GetDishTables"));
    ASSERT_TRUE(client.waitFrames(1, 10000));
    EXPECT_TRUE(client.frames()[0].startsWith(QStringLiteral("$BB=")));
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(10000));
    ::close(fd);
}

TEST_F(KorveldWeb, ServesTheConsoleWhereTheSwitchSays) {
    start({QStringLiteral("/PORT:0"), QStringLiteral("--web=127.0.0.1:0")});
    const quint16 web = daemon->waitForWebPort(15000);
    ASSERT_NE(web, 0) << out().toStdString();
    EXPECT_TRUE(out().contains(QStringLiteral("Веб-консоль: http://127.0.0.1:%1/").arg(web)));
    // No token file anywhere: korveld made one, and asks for it.
    Response r = request(web, "GET", "/api/session");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.json().value(QStringLiteral("authenticated")).toBool());
    EXPECT_EQ(request(web, "GET", "/api/status").status, 401);
    const QByteArray token = madeToken();
    ASSERT_EQ(token.size(), 64) << out().toStdString();
    EXPECT_FALSE(out().contains(QString::fromLatin1(token)));
    r = request(web, "POST", "/api/login", {{"Content-Type", "application/json"}},
                R"({"token":")" + token + R"("})");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.json().value(QStringLiteral("authenticated")).toBool());
}

// A token file that is named but refused means no console, not an open one.
TEST_F(KorveldWeb, ANamedTokenFileThatIsRefusedMeansNoConsole) {
    const QString file = runtime.filePath(QStringLiteral("token"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789abcdef0123456789abcdef\n");
    f.close();
    ::chmod(QFile::encodeName(file).constData(), 0644);
    test::Daemon::Options options;
    options.web = true;
    options.settings = "[Web]\nTokenFile=" + QFile::encodeName(file) + "\n";
    daemon.emplace(QStringList{QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:0"),
                               QStringLiteral("--web=127.0.0.1:0")},
                   options);
    ASSERT_NE(daemon->waitForPort(), 0) << out().toStdString();
    ASSERT_TRUE(waitUntil([&] { return daemon->err().contains(u'\n'); }, 5000));
    EXPECT_TRUE(daemon->err().contains(
        QStringLiteral("korveld: Веб-консоль не запущена: файл токена ") + file))
        << daemon->err().toStdString();
    EXPECT_FALSE(out().contains(QStringLiteral("Веб-консоль: http://")));
}

// The value of the metric line that begins with name (labels included).
std::optional<double> metric(const QByteArray& text, const QByteArray& name) {
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(name + ' ')) return line.mid(name.size() + 1).toDouble();
    return std::nullopt;
}

TEST_F(KorveldWeb, MetricsGiveTheVersionAndTheProcessesOfServerAndHelpers) {
    start({QStringLiteral("/PORT:0"), QStringLiteral("--web=127.0.0.1:0")});
    const quint16 web = daemon->waitForWebPort(15000);
    const quint16 port = daemon->waitForPort();
    ASSERT_NE(web, 0) << out().toStdString();
    ASSERT_NE(port, 0) << out().toStdString();
    // A request, so that the dish base's helper runs.
    test::TestClient client;
    ASSERT_TRUE(client.connectTo(port));
    client.send(QStringLiteral("$GetDishTables"));
    ASSERT_TRUE(client.waitFrames(1, 10000));

    const Response r =
        request(web, "GET", "/metrics", {{"Authorization", "Bearer " + madeToken()}});
    ASSERT_EQ(r.status, 200);
    const QByteArray& t = r.body;
    EXPECT_EQ(metric(t, "korvel_build_info{version=\"" + versionText().toLatin1() + "\"}"), 1)
        << t.constData();
    const double now = double(QDateTime::currentSecsSinceEpoch());
    const auto started = metric(t, "process_start_time_seconds");
    ASSERT_TRUE(started);
    EXPECT_GT(*started, now - 120);
    EXPECT_LE(*started, now + 1);
    EXPECT_GT(metric(t, "process_resident_memory_bytes").value_or(0), 1e6);
    EXPECT_GE(metric(t, "process_cpu_seconds_total").value_or(-1), 0);
    const double fds = metric(t, "process_open_fds").value_or(0);
    EXPECT_GT(fds, 2);
    EXPECT_GE(metric(t, "process_max_fds").value_or(0), fds);
    EXPECT_TRUE(t.contains("# TYPE process_cpu_seconds_total counter\n"));

    // The dish base's helper, under its base's name; it started after the server.
    EXPECT_GT(metric(t, "korvel_reader_resident_memory_bytes{base=\"dish\"}").value_or(0), 1e5)
        << t.constData();
    EXPECT_GE(metric(t, "korvel_reader_start_time_seconds{base=\"dish\"}").value_or(0),
              *started - 1);
    EXPECT_TRUE(metric(t, "korvel_reader_cpu_seconds_total{base=\"dish\"}"));
}

// An inspection is a request of its own, not a replaced operator: a line it
// raises (the dish base opened again after a change) reaches the server's
// log and the page's log, and is in the inspection's list as well.
TEST_F(KorveldWeb, AnInspectionsLogLineReachesTheServerLogAndThePage) {
    start({QStringLiteral("/PORT:0"), QStringLiteral("--web=127.0.0.1:0")});
    const quint16 web = daemon->waitForWebPort(15000);
    ASSERT_NE(web, 0) << out().toStdString();
    // Signed in with the token korveld made at start.
    const Response session =
        request(web, "POST", "/api/login", {{"Content-Type", "application/json"}},
                R"({"token":")" + madeToken() + R"("})");
    ASSERT_EQ(session.status, 200) << out().toStdString();
    const QByteArray cookie = session.headers.value("set-cookie").split(';').first();
    const QByteArray group = QUrl::toPercentEncoding(QStringLiteral("Вторые блюда"));
    // The base is open and read once before it changes.
    ASSERT_EQ(request(web, "GET", "/api/dishes?group=" + group, {{"Cookie", cookie}}).status, 200);

    QFile base(data.path() + QStringLiteral("/DB/bl_base.mdb"));
    ASSERT_TRUE(base.open(QIODevice::ReadWrite));
    ASSERT_TRUE(base.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                 QFileDevice::FileModificationTime));
    base.close();
    const Response r = request(web, "GET", "/api/dishes?group=" + group, {{"Cookie", cookie}});
    ASSERT_EQ(r.status, 200);
    const QString reopened = QStringLiteral("Файл базы изменён и открыт заново: ");
    QString line;
    for (const QJsonValue& v : r.json().value(QStringLiteral("skipped")).toArray())
        if (v.toString().startsWith(reopened)) line = v.toString();
    ASSERT_FALSE(line.isEmpty()) << r.body.constData();
    EXPECT_FALSE(r.json().value(QStringLiteral("dishes")).toArray().isEmpty());

    EXPECT_TRUE(waitOut(line)) << out().toStdString();
    const QJsonArray page = request(web, "GET", "/api/log", {{"Cookie", cookie}})
                                .json()
                                .value(QStringLiteral("log"))
                                .toArray();
    bool onThePage = false;
    for (const QJsonValue& v : page)
        onThePage |= v.toObject().value(QStringLiteral("text")).toString() == line;
    EXPECT_TRUE(onThePage) << QJsonDocument(page).toJson().constData();
}

TEST_F(KorveldWeb, ABadWebSwitchEndsWithStatus64) {
    start({QStringLiteral("--web=nowhere")});
    ASSERT_EQ(daemon->finish(10000), 64);
    EXPECT_TRUE(daemon->err().contains(QStringLiteral("option --web")));
}

// The base check through korveld's console: korvel-base check run beside it
// on its data folder, with a tokenless console's session.
class KorveldCheck : public KorveldWeb {
protected:
    void SetUp() override {
        KorveldWeb::SetUp();
        test::Daemon::Options options;
        options.web = true;
        options.settings = "[Web]\nToken=none\n";
        options.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        daemon.emplace(QStringList{QStringLiteral("/DIR:") + data.path(), QStringLiteral("/PORT:0"),
                                   QStringLiteral("--web=127.0.0.1:0")},
                       options);
        ASSERT_TRUE(daemon->started());
        web = daemon->waitForWebPort(15000);
        ASSERT_NE(web, 0) << out().toStdString();
        const Response r = request(web, "GET", "/api/session");
        cookie = r.headers.value("set-cookie").split(';').first();
        csrf = r.json().value(QStringLiteral("csrf")).toString().toLatin1();
        ASSERT_FALSE(csrf.isEmpty()) << r.body.constData();
    }
    QByteArray action(const QByteArray& path) const {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(web) +
               "\r\nCookie: " + cookie + "\r\nX-Korvel-Csrf: " + csrf +
               "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    }
    // Requests written at once on one connection, and the two answers.
    QByteArray exchange(const QByteArray& requests) const {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, web);
        if (!s.waitForConnected(5000)) return {};
        s.write(requests);
        QByteArray in;
        waitUntil(
            [&] {
                in += s.readAll();
                return in.count("HTTP/1.1 ") >= 2 && in.endsWith("}");
            },
            10000);
        return in;
    }
    Response post(const QByteArray& path, bool withCsrf = true) {
        QList<QPair<QByteArray, QByteArray>> h{{"Cookie", cookie},
                                               {"Content-Type", "application/json"}};
        if (withCsrf) h.append({"X-Korvel-Csrf", csrf});
        return request(web, "POST", path, h, "{}");
    }
    QJsonObject state() { return request(web, "GET", "/api/check", {{"Cookie", cookie}}).json(); }
    // The state once the check has ended.
    QJsonObject ended() {
        QJsonObject s;
        waitUntil(
            [&] {
                s = state();
                return s.value(QStringLiteral("state")) != QLatin1String("running");
            },
            30000);
        return s;
    }
    QByteArray metrics() { return request(web, "GET", "/metrics").body; }

    quint16 web = 0;
    QByteArray cookie;
    QByteArray csrf;
};

// Starting is an action as the others are; a second start while one runs is
// refused with 409, as is a cancel while none does. The result's findings
// are counted in /metrics by kind and severity, which have none before.
TEST_F(KorveldCheck, OneCheckAtATimeItsFindingsInMetrics) {
    EXPECT_EQ(state().value(QStringLiteral("state")), QStringLiteral("idle"));
    EXPECT_FALSE(metrics().contains("korvel_base_findings"));
    EXPECT_FALSE(metrics().contains("korvel_base_check_timestamp_seconds"));
    EXPECT_EQ(request(web, "GET", "/api/check/start", {{"Cookie", cookie}}).status, 405);
    EXPECT_EQ(request(web, "POST", "/api/check/start", {{"Content-Type", "application/json"}}, "{}")
                  .status,
              401);
    EXPECT_EQ(post("/api/check/start", false).status, 403);
    EXPECT_EQ(post("/api/check/cancel").status, 409);
    EXPECT_EQ(state().value(QStringLiteral("state")), QStringLiteral("idle"));

    // Two starts in one write: the console serves them in turn, before the
    // child can have ended.
    QByteArray in = exchange(action("/api/check/start") + action("/api/check/start"));
    ASSERT_TRUE(in.startsWith("HTTP/1.1 200 ")) << in.constData();
    EXPECT_TRUE(in.contains("\"state\":\"running\"")) << in.constData();
    EXPECT_TRUE(in.contains("HTTP/1.1 409 ")) << in.constData();
    EXPECT_TRUE(in.contains(QStringLiteral("Проверка базы уже идёт").toUtf8())) << in.constData();

    const QJsonObject done = ended();
    ASSERT_EQ(done.value(QStringLiteral("state")), QStringLiteral("done"))
        << QJsonDocument(done).toJson().constData();
    EXPECT_EQ(done.value(QStringLiteral("done")), done.value(QStringLiteral("total")));
    const QJsonObject result = request(web, "GET", "/api/check/result", {{"Cookie", cookie}})
                                   .json()
                                   .value(QStringLiteral("result"))
                                   .toObject();
    const QJsonArray kinds = result.value(QStringLiteral("kinds")).toArray();
    ASSERT_FALSE(kinds.isEmpty()) << QJsonDocument(result).toJson().constData();
    const QByteArray t = metrics();
    for (const QJsonValue& k : kinds) {
        const QString kind = k.toObject().value(QStringLiteral("kind")).toString();
        for (const QString& severity : {QStringLiteral("reply"), QStringLiteral("none")}) {
            int count = 0;
            for (const QJsonValue& f : result.value(QStringLiteral("findings")).toArray())
                count +=
                    f[QStringLiteral("kind")] == kind && f[QStringLiteral("severity")] == severity;
            const QByteArray name = "korvel_base_findings{kind=\"" + kind.toUtf8() +
                                    "\",severity=\"" + severity.toUtf8() + "\"}";
            EXPECT_EQ(metric(t, name), count) << name.constData() << '\n' << t.constData();
        }
    }
    const double now = double(QDateTime::currentSecsSinceEpoch());
    EXPECT_NEAR(metric(t, "korvel_base_check_timestamp_seconds").value_or(0), now, 60);
    EXPECT_TRUE(t.contains("# TYPE korvel_base_findings gauge\n"));

    // A cancel in the same write as its start ends that check; the result
    // before it stays.
    in = exchange(action("/api/check/start") + action("/api/check/cancel"));
    EXPECT_EQ(in.count("HTTP/1.1 200 "), 2) << in.constData();
    const QJsonObject cancelled = ended();
    EXPECT_EQ(cancelled.value(QStringLiteral("state")), QStringLiteral("cancelled"));
    EXPECT_EQ(cancelled.value(QStringLiteral("resultTime")),
              done.value(QStringLiteral("resultTime")));
}

// The children of process pid, from /proc.
QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> out;
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& child : f.readAll().split(' '))
            if (!child.trimmed().isEmpty()) out << child.trimmed().toLongLong();
    }
    return out;
}

bool gone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A child that has ended but is not reaped yet is gone too.
    return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
}

// The running check's child, held still (SIGSTOP) so that it cannot end by
// itself: then only a cancel or the server's end can end it.
TEST_F(KorveldCheck, TheChildEndsWhenCancelledAndWithTheServer) {
    const qint64 server = daemon->process().processId();
    // A check whose child is held before it could end (else it is waited for
    // and started again).
    const auto heldCheck = [&]() -> qint64 {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (post("/api/check/start").status != 200) return 0;
            qint64 child = 0;
            waitUntil(
                [&] {
                    for (const qint64 c : childrenOf(server)) {
                        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(c));
                        if (cmdline.open(QIODevice::ReadOnly) &&
                            cmdline.readAll().contains("check"))
                            child = c;
                    }
                    return child != 0;
                },
                5000);
            if (child && ::kill(pid_t(child), SIGSTOP) == 0 && !gone(child)) return child;
            ended();
        }
        return 0;
    };
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "the server ends");
        const qint64 child = heldCheck();
        ASSERT_NE(child, 0);
        if (cancel) {
            ASSERT_EQ(post("/api/check/cancel").status, 200);
            EXPECT_EQ(ended().value(QStringLiteral("state")), QStringLiteral("cancelled"));
        } else {
            EXPECT_EQ(daemon->stop(10000), 0);
        }
        EXPECT_TRUE(waitUntil([&] { return gone(child); }, 5000));
    }
}

// A child that fails is a failed check with its standard error's last line,
// never a clean result: here the dish base is gone (status 66).
TEST_F(KorveldCheck, AFailingChildIsShownWithItsLastLine) {
    ASSERT_TRUE(QFile::rename(data.path() + QStringLiteral("/DB/bl_base.mdb"),
                              data.path() + QStringLiteral("/DB/gone.mdb")));
    ASSERT_EQ(post("/api/check/start").status, 200);
    const QJsonObject s = ended();
    EXPECT_EQ(s.value(QStringLiteral("state")), QStringLiteral("failed"));
    const QString error = s.value(QStringLiteral("error")).toString();
    EXPECT_TRUE(error.startsWith(QStringLiteral("korvel-base check завершилась со статусом 66: ")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("bl_base.mdb"))) << error.toStdString();
    EXPECT_TRUE(s.value(QStringLiteral("resultTime")).isNull());
    EXPECT_FALSE(metrics().contains("korvel_base_findings"));
}

}  // namespace
}  // namespace korvel
