#pragma once

#include "host/webswitches.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QHttpServerRequest;
class QTcpSocket;
class QWebSocket;

namespace korvel {

class OperatorModel;
class Metrics;

// What the web console is told: the settings of group "Web" with the
// command line's switches over them, and the token read from its file.
struct WebConfig {
    bool enabled = true;
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 4401;
    QString tokenFile;
    QString token;  // empty: no token, loopback only
    QStringList allowedHosts;

    // Settings "Web": Enabled (default enabledByDefault), Address, Port,
    // TokenFile, AllowedHosts (comma separated); then --no-web / --web=.
    // A token file that cannot be used leaves the token empty and says why
    // in *problem.
    static WebConfig read(const WebSwitches& switches, bool enabledByDefault, QString* problem);
};

// The token in a file: its first line, blanks trimmed. The file must be a
// regular file that neither the group nor others may read or write (mode
// 0600 or 0400); otherwise nothing is read and *problem says why.
QString readTokenFile(const QString& path, QString* problem);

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
// Who may act: without a token only loopback peers; with a token, whoever
// presents it once (the session cookie is HttpOnly and SameSite=Strict).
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

    // Listens; a refusal (non-loopback without a token) or a port that cannot
    // be bound is one log line, and false. Once listening it logs
    // "Веб-консоль: " + url(), with the port really bound (the system's
    // choice for port 0).
    bool start();
    bool isListening() const;
    quint16 port() const;
    // "http://ADDRESS:PORT/" while listening ("[v6]" for an IPv6 address),
    // else empty.
    QString url() const;
    const WebConfig& config() const { return m_config; }
    Metrics& metrics() const { return *m_metrics; }

    // For tests: the delay of the n-th failed token attempt in a row and the
    // idle time before a connection is closed.
    void setFailureDelay(std::function<int(int failures)> delay) {
        m_failureDelay = std::move(delay);
    }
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

    void handle(const QHttpServerRequest& request, QTcpSocket* socket);
    void route(const QHttpServerRequest& request, QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Reply& reply);
    void respondLater(QPointer<QTcpSocket> socket, Reply reply, int delayMs);

    // Refusals that apply to every request; nullopt when it may go on.
    bool hostAllowed(const QByteArray& hostHeader) const;
    bool originAllowed(const QByteArray& origin, const QByteArray& hostHeader) const;
    QByteArray sessionOf(const QHttpServerRequest& request) const;
    bool sessionValid(const QByteArray& id);
    QByteArray newSession();

    Reply sessionReply(const QHttpServerRequest& request);
    void login(const QHttpServerRequest& request, QTcpSocket* socket);
    Reply statusReply() const;
    Reply logReply(const QHttpServerRequest& request) const;
    Reply action(const QString& path, const QByteArray& body);
    Reply groupsReply() const;
    Reply dishesReply(const QHttpServerRequest& request) const;
    Reply metricsReply() const;
    Reply staticReply(const QString& path) const;

    void acceptWebSocket();
    void schedulePush();
    void flushPush();

    OperatorModel& m_model;
    WebConfig m_config;
    Listener* m_listener = nullptr;
    Http* m_http = nullptr;
    std::unique_ptr<Metrics> m_metrics;
    QHash<QByteArray, Session> m_sessions;
    QHash<QString, int> m_failures;         // failed token attempts in a row, per peer address
    QHash<QString, qint64> m_blockedUntil;  // no attempt checked before then, per peer
    std::function<int(int)> m_failureDelay;
    int m_idleMs = kIdleMs;
    QList<QPointer<QWebSocket>> m_pushSockets;
    quint64 m_pushedLog = 0;  // the last line of each ring that went out
    quint64 m_pushedMess = 0;
    bool m_statusPending = false;
    bool m_clearedPending = false;
    QTimer m_pushTimer;
    QTimer m_statusTimer;
    qint64 m_lastPush = 0;
    QList<std::function<void()>> m_held;  // actions held while a modal is open
};

// Reads the configuration, and starts the console when it is enabled.
// nullptr when it is off or could not start (the reason is logged).
std::unique_ptr<WebConsole> startWebConsole(OperatorModel& model, const WebSwitches& switches,
                                            bool enabledByDefault);

}  // namespace korvel
