#pragma once

// What the web console's files share: the small helpers of its requests, and
// the listener and HTTP server in front of it.

#include "webconsole.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace korvel {

inline const QByteArray kCookieName = "korvel_session";
inline const QByteArray kCsrfHeader = "x-korvel-csrf";
// Set on a socket that became a push channel: it is quiet by nature, and
// not closed as idle (the status pushed every few seconds keeps it in use).
inline constexpr char kPushChannelProperty[] = "korvelPushChannel";

inline QByteArray randomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator* g = QRandomGenerator::system();
    for (int i = 0; i < bytes; ++i) raw[i] = char(g->bounded(256));
    return raw.toHex();
}

// Compares secrets in a time that does not depend on where they differ.
inline bool sameSecret(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

inline QByteArray header(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return QByteArray();
}

// The host part of a Host header ("localhost:4401" -> "localhost",
// "[::1]:4401" -> "::1"), lower case.
inline QString hostPart(const QByteArray& hostHeader) {
    QString h = QString::fromLatin1(hostHeader).trimmed().toLower();
    if (h.startsWith(QLatin1Char('['))) {
        const qsizetype end = h.indexOf(QLatin1Char(']'));
        return end > 0 ? h.mid(1, end - 1) : QString();
    }
    const qsizetype colon = h.indexOf(QLatin1Char(':'));
    return colon >= 0 ? h.left(colon) : h;
}

inline QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline const QString kWebEntry = QStringLiteral("web");

inline QByteArray errorJson(const QString& text) {
    return json({{QStringLiteral("error"), text}});
}

inline bool isLoopback(const QHostAddress& a) {
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    if (v4) return (ip >> 24) == 127;
    return a.isLoopback();
}

// Accepts at most kMaxConnections at a time, caps what each may hold
// unread, and closes the ones that stay idle.
class WebConsole::Listener : public QTcpServer {
public:
    explicit Listener(WebConsole& console) : QTcpServer(&console), m_console(console) {}

    int open() {
        m_sockets.removeIf([](const QPointer<QTcpSocket>& s) {
            return !s || s->state() == QAbstractSocket::UnconnectedState;
        });
        return int(m_sockets.size());
    }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    WebConsole& m_console;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// Qt's HTTP server with our routing.
class WebConsole::Http : public QAbstractHttpServer {
public:
    explicit Http(WebConsole& console) : QAbstractHttpServer(&console), m_console(console) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override;

private:
    WebConsole& m_console;
};

}  // namespace korvel
