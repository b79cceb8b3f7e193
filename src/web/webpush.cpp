// The push channel: a WebSocket per page, fed the new lines and the status.

#include "checkrunner.h"
#include "webconsole_p.h"

#include "host/operatormodel.h"

#include <QDateTime>
#include <QWebSocket>

namespace korvel {

void WebConsole::acceptWebSocket() {
    while (m_http->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> owned = m_http->nextPendingWebSocketConnection();
        QWebSocket* ws = owned.release();
        ws->setParent(this);
        const QNetworkRequest req = ws->request();
        const QByteArray host = req.rawHeader("Host");
        QByteArray session;
        for (QByteArray part : req.rawHeader("Cookie").split(';')) {
            part = part.trimmed();
            if (part.startsWith(kCookieName + '=')) session = part.mid(kCookieName.size() + 1);
        }
        const bool allowed = req.url().path() == QLatin1String("/api/live") && hostAllowed(host) &&
                             originAllowed(ws->origin().toLatin1(), host) &&
                             (!m_config.tokenless || isLoopback(ws->peerAddress())) &&
                             sessionValid(session);
        if (!allowed) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
            ws->deleteLater();
            continue;
        }
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        // The page sends nothing on this channel; what it does send is dropped.
        ws->setMaxAllowedIncomingMessageSize(1024);
        ws->setMaxAllowedIncomingFrameSize(1024);
        if (m_pushSockets.isEmpty()) {
            // Nobody was listening: what came before is the page's to fetch.
            m_pushedLog = m_model.log().lastNumber();
            m_pushedMess = m_model.messages().lastNumber();
        }
        m_pushSockets.append(ws);
        ws->sendTextMessage(QString::fromUtf8("[" + statusReply().body + "]"));
    }
}

void WebConsole::schedulePush() {
    if (m_pushSockets.isEmpty() || m_pushTimer.isActive()) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_pushTimer.start(
        int(qBound(qint64(0), m_lastPush + kPushIntervalMs - now, qint64(kPushIntervalMs))));
}

void WebConsole::flushPush() {
    m_lastPush = QDateTime::currentMSecsSinceEpoch();
    m_pushSockets.removeIf([](const QPointer<QWebSocket>& ws) { return !ws; });
    QList<QByteArray> events;
    if (m_clearedPending) events << json({{QStringLiteral("type"), QStringLiteral("cleared")}});
    if (m_statusPending) events << statusReply().body;
    if (m_checkPending) events << json(m_checkRunner->stateJson(false));
    m_clearedPending = m_statusPending = m_checkPending = false;
    // A page that lags behind gets the newest lines; it fetches the rest
    // from /api/log.
    const auto lines = [&events](const LineRing& ring, quint64& pushed, const QString& type) {
        QList<LineRing::Line> fresh = ring.since(pushed);
        pushed = ring.lastNumber();
        if (fresh.size() > kMaxPushLines) fresh.remove(0, fresh.size() - kMaxPushLines);
        for (const LineRing::Line& l : fresh)
            events << json({{QStringLiteral("type"), type},
                            {QStringLiteral("number"), double(l.number)},
                            {QStringLiteral("text"), l.text}});
    };
    lines(m_model.log(), m_pushedLog, QStringLiteral("log"));
    lines(m_model.messages(), m_pushedMess, QStringLiteral("mess"));
    if (events.isEmpty() || m_pushSockets.isEmpty()) return;
    const QString batch = QString::fromUtf8("[" + events.join(',') + "]");
    for (const auto& ws : m_pushSockets)
        if (ws && ws->state() == QAbstractSocket::ConnectedState) {
            // A page that stopped reading is cut off rather than buffered
            // for; once back it fetches what it missed from /api/log.
            if (ws->bytesToWrite() > kMaxPushBacklog)
                ws->abort();
            else
                ws->sendTextMessage(batch);
        }
}

}  // namespace korvel
