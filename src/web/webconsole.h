#pragma once

#include "host/webswitches.h"
#include "web/loginguard.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QJsonObject;
class QTcpSocket;
class QWebSocket;

namespace korvel {

class OperatorModel;
class Metrics;
class CheckRunner;

// What the web console is told: the settings of group "Web" with the
// command line's switches over them, and the token read from its file.
//
// The console always asks for a token unless told not to: the token of
// TokenFile, else of the installation's /etc/korvel/web-token, else one
// made at start (generateToken) and written to a file of the runtime folder
// that only this user can read. Only "Token=none" runs it without one
// (tokenless: loopback only).
struct WebConfig {
    bool enabled = true;
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 4401;
    QString tokenFile;
    QString token;
    bool tokenless = false;      // asked for by Web.Token=none
    bool generateToken = false;  // no file: the console makes its token at start
    QStringList allowedHosts;

    // Settings "Web": Enabled (default enabledByDefault), Address, Port,
    // Token (only "none"), TokenFile, AllowedHosts (comma separated); then
    // --no-web / --web=. A token file that is named but cannot be used, or a
    // Token other than "none", says why in *problem: the console must then
    // not start.
    static WebConfig read(const WebSwitches& switches, bool enabledByDefault, QString* problem);
};

// The token in a file: its first line, blanks trimmed. The file must be a
// regular file that neither the group nor others may read or write (mode
// 0600 or 0400), and the token must hold 128 bits at least (see
// tokenWeakness); otherwise nothing is returned and *problem says why.
QString readTokenFile(const QString& path, QString* problem);

// Why a token is too weak to guard the console, or "" when it will do: it
// must be printable ASCII without blanks, and at least 32 characters when
// it is made of hexadecimal digits only, else at least 22 (base64's length
// for 128 bits; '=' padding at its end does not count).
QString tokenWeakness(const QString& token);

// Where the console's own start-up faults and warnings go: priority 3 (an
// error: the console does not run) or 4 (a warning), and the line. By
// default (an empty function) they are log lines.
using WebStartNote = std::function<void(int priority, const QString& line)>;

// The operator's web console: a small HTTP server on its own port (never
// the protocol port) serving the page, its JSON actions, the live push
// channel (a WebSocket) and /metrics, all through the operator model.
//
// Bounds in front of Qt's HTTP server, which has none of its own: a request
// (head and body) of at most kMaxRequestBytes, at most kMaxConnections at a
// time, a connection idle for kIdleMs closed; an answer kept for later (a
// slowed failed login, an action held while a modal box is open) is written
// only while its socket still exists.
//
// Who may act: whoever presents the token once (the session cookie is
// HttpOnly and SameSite=Strict); a wrong token is slowed (LoginGuard). Only
// a console told to run without a token answers loopback peers without it.
// Every action is a POST with the session's anti-forgery token; a Host
// that is not this console's is refused (DNS rebinding); the push channel
// checks Origin and session.
class WebConsole : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxRequestBytes = 64 * 1024;
    static constexpr int kMaxConnections = 32;
    static constexpr int kIdleMs = 30000;
    static constexpr int kPushIntervalMs = 100;  // at most 10 pushes a second
    static constexpr int kMaxSessions = 64;
    static constexpr int kMaxPushLines = 500;  // per ring and batch
    static constexpr qint64 kSessionIdleSeconds = 12 * 3600;
    static constexpr qint64 kMaxPushBacklog = 4 * 1024 * 1024;  // unsent push bytes per page

    WebConsole(OperatorModel& model, WebConfig config, QObject* parent = nullptr);
    ~WebConsole() override;

    // Listens; a refusal (no token and not asked to run without one, or a
    // tokenless console on a non-loopback address) or a port that cannot be
    // bound is one line of priority 3 ("Веб-консоль не запущена …", kept in
    // startError()), and false. Once listening it makes its token when it
    // must (and logs the file that holds it, never the token), warns when
    // the port is below 1024 yet open to every user of the machine, and
    // logs "Веб-консоль: " + url(), with the port really bound (the
    // system's choice for port 0).
    bool start();
    void setStartNote(WebStartNote note) { m_note = std::move(note); }
    QString startError() const { return m_startError; }
    // The file that holds the token made at start ("" when there is none);
    // removed with the console.
    QString generatedTokenFile() const { return m_generatedTokenFile; }
    bool isListening() const;
    quint16 port() const;
    // "http://ADDRESS:PORT/" while listening ("[v6]" for an IPv6 address),
    // else empty.
    QString url() const;
    const WebConfig& config() const { return m_config; }
    Metrics& metrics() const { return *m_metrics; }
    CheckRunner& checkRunner() const { return *m_checkRunner; }

    // For tests: the delay of the n-th failed token attempt in a row, the
    // wrong tokens' bookkeeping, the period of their summary line, and the
    // idle time before a connection is closed.
    void setFailureDelay(std::function<int(int failures)> delay) {
        m_guard.setDelay(std::move(delay));
    }
    const LoginGuard& loginGuard() const { return m_guard; }
    void setFailureSummaryMs(int ms) { m_failureSummary.setInterval(ms); }
    void setIdleMs(int ms) { m_idleMs = ms; }
    int openConnections() const;

    // A peer this machine's own (127.0.0.0/8, ::1, IPv4-mapped loopback).
    static bool isLoopbackPeer(const QHostAddress& peer);

private:
    class Listener;
    class Http;
    friend class Http;
    struct Session {
        QByteArray csrf;
        QDateTime lastUse;
    };
    struct Reply {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    // The refusals, each with its status, text and header (refusal()).
    enum class Refusal {
        TooManyConnections,
        TooLargeToRead,
        NoSuchFile,
        TooLarge,
        ForeignHost,
        NotFromHere,
        NotFound,
        GetOnly,
        PostOnly,
        ActionIsPost,
        ForeignOrigin,
        TokenNeeded,
        WrongToken,
        WrongBearer,
        TooManyAttempts,
        NoAntiForgery,
        NotJsonBody,
        NotJsonObject,
        SlotAndSerial,
        TextExpected,
        Internal,
    };
    // What a route asks of a request before its handler runs.
    enum class Guard {
        Login,            // a foreign Origin is refused; no session yet
        Open,             // nothing: the session's own state
        Session,          // a valid session
        SessionOrBearer,  // a session, or the token as a bearer (a wrong one slowed)
        Action,           // a session, its anti-forgery header, no foreign Origin, a JSON body
    };
    // What a handler is given, copied out of the request: held work runs
    // after the request is gone.
    struct Call {
        QUrl url;
        QByteArray body;
        QByteArray session;
        QHostAddress peer;
        QPointer<QTcpSocket> socket;
    };
    // A handler's reply; none when it answers by itself (a slowed login).
    using Handler = std::optional<Reply> (*)(WebConsole&, const Call&);
    struct Route {
        QHttpServerRequest::Method method;
        const char* path;
        Guard guard;
        bool held;  // runs server code: waits while a modal box is open
        Handler handler;
    };

    static QByteArray httpBytes(const Reply& reply);
    static Reply refusal(Refusal which);
    static Reply errorReply(int status, const QString& text);
    static Reply jsonReply(const QJsonObject& o);
    static QString queryItem(const Call& call, const char* name);
    static const Route* findRoute(const QString& path);

    void handle(const QHttpServerRequest& request, QTcpSocket* socket);
    void route(const QHttpServerRequest& request, QTcpSocket* socket);
    // Whether the request passes its route's guard; when not, it is answered.
    bool admitted(const Route& route, const QHttpServerRequest& request, QTcpSocket* socket);
    void answer(const Route& route, const Call& call);
    void respond(QTcpSocket* socket, const Reply& reply);

    bool hostAllowed(const QByteArray& hostHeader) const;
    bool originAllowed(const QByteArray& origin, const QByteArray& hostHeader) const;
    QByteArray sessionOf(const QHttpServerRequest& request) const;
    bool sessionValid(const QByteArray& id);
    QByteArray newSession();

    Reply sessionReply(QByteArray id);
    std::optional<Reply> login(const Call& call);
    bool rightToken(const QByteArray& given) const;
    // A wrong token: answered late (or 429 at once when too many wait).
    void wrongToken(const QHostAddress& peer, QTcpSocket* socket, Reply reply);
    void note(int priority, const QString& line);
    bool makeToken();
    Reply statusReply() const;
    Reply logReply(const QUrl& url) const;
    std::optional<Reply> act(const Call& call, Reply (WebConsole::*what)(const QJsonObject&));
    Reply listenAction(const QJsonObject& body);
    Reply stopAction(const QJsonObject& body);
    Reply clearLogAction(const QJsonObject& body);
    Reply sendAction(const QJsonObject& body);
    Reply disconnectAction(const QJsonObject& body);
    Reply clientAction(const QJsonObject& body, bool send);
    Reply metricsReply() const;
    // The base check (webcheck.cpp): its state (with its last good result
    // when asked), start and cancel.
    Reply checkReply(bool withResult) const;
    Reply checkStartAction(const QJsonObject& body);
    Reply checkCancelAction(const QJsonObject& body);
    void baseCheckChanged();
    Reply staticReply(const QString& path) const;

    void acceptWebSocket();
    void schedulePush();
    void flushPush();

    OperatorModel& m_model;
    WebConfig m_config;
    Listener* m_listener = nullptr;
    Http* m_http = nullptr;
    std::unique_ptr<Metrics> m_metrics;
    std::unique_ptr<CheckRunner> m_checkRunner;
    QHash<QByteArray, Session> m_sessions;
    LoginGuard m_guard;
    QTimer m_failureSummary;  // one line a minute on the wrong tokens
    WebStartNote m_note;
    QString m_startError;
    QString m_generatedTokenFile;
    int m_idleMs = kIdleMs;
    QList<QPointer<QWebSocket>> m_pushSockets;
    quint64 m_pushedLog = 0;  // the last line of each ring that went out
    quint64 m_pushedMess = 0;
    bool m_statusPending = false;
    bool m_clearedPending = false;
    bool m_checkPending = false;
    QTimer m_pushTimer;
    QTimer m_statusTimer;
    qint64 m_lastPush = 0;
    QList<std::function<void()>> m_held;  // actions held while a modal is open
};

// Reads the configuration, and starts the console when it is enabled.
// nullptr when it is off or could not start: the reason goes to note (at
// priority 3) and to *failure.
std::unique_ptr<WebConsole> startWebConsole(OperatorModel& model, const WebSwitches& switches,
                                            bool enabledByDefault, const WebStartNote& note = {},
                                            QString* failure = nullptr);

}  // namespace korvel
