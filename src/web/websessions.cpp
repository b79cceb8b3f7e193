// Who may act: the Host and Origin checks, the sessions, the login with the
// token and the slowing of wrong ones.

#include "webconsole_p.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimer>

namespace korvel {

bool WebConsole::hostAllowed(const QByteArray& hostHeader) const {
    const QString host = hostPart(hostHeader);
    if (host.isEmpty()) return false;
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
        host == QLatin1String("::1"))
        return true;
    if (host == m_config.address.toLower()) return true;
    return m_config.allowedHosts.contains(host);
}

bool WebConsole::originAllowed(const QByteArray& origin, const QByteArray& hostHeader) const {
    return origin == "http://" + hostHeader.trimmed().toLower() ||
           origin == "http://" + hostHeader.trimmed();
}

bool WebConsole::isLoopbackPeer(const QHostAddress& peer) {
    return isLoopback(peer);
}

QByteArray WebConsole::sessionOf(const QHttpServerRequest& request) const {
    const QByteArray cookies = header(request, "cookie");
    for (QByteArray part : cookies.split(';')) {
        part = part.trimmed();
        if (part.startsWith(kCookieName + '=')) return part.mid(kCookieName.size() + 1);
    }
    return QByteArray();
}

bool WebConsole::sessionValid(const QByteArray& id) {
    if (id.isEmpty()) return false;
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A session unused for half a day asks for the token again.
    if (it->lastUse.secsTo(now) > kSessionIdleSeconds) {
        m_sessions.erase(it);
        return false;
    }
    it->lastUse = now;
    return true;
}

QByteArray WebConsole::newSession() {
    if (m_sessions.size() >= kMaxSessions) {
        // The session used longest ago makes room.
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->lastUse < oldest->lastUse) oldest = it;
        m_sessions.erase(oldest);
    }
    const QByteArray id = randomHex(32);
    m_sessions.insert(id, {randomHex(32), QDateTime::currentDateTimeUtc()});
    return id;
}

WebConsole::Reply WebConsole::sessionReply(QByteArray id) {
    Reply r;
    if (!sessionValid(id)) {
        if (!m_config.tokenless) {
            r.body = json({{QStringLiteral("authenticated"), false},
                           {QStringLiteral("tokenRequired"), true}});
            return r;
        }
        // No token: this machine's browser gets a session at once.
        id = newSession();
        r.headers.append(
            {"Set-Cookie", kCookieName + '=' + id + "; Path=/; HttpOnly; SameSite=Strict"});
    }
    r.body = json({{QStringLiteral("authenticated"), true},
                   {QStringLiteral("tokenRequired"), !m_config.tokenless},
                   {QStringLiteral("csrf"), QString::fromLatin1(m_sessions.value(id).csrf)}});
    return r;
}

bool WebConsole::rightToken(const QByteArray& given) const {
    if (m_config.token.isEmpty()) return false;
    // Digests of equal length: the time says nothing of the token's length
    // either.
    const auto digest = [](const QByteArray& b) {
        return QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    };
    return sameSecret(digest(given), digest(m_config.token.toUtf8()));
}

std::optional<WebConsole::Reply> WebConsole::login(const Call& call) {
    // The token is checked before anything else: the right one is never
    // held up, whatever wrong ones came before it.
    const QJsonObject body = QJsonDocument::fromJson(call.body).object();
    const QByteArray given = body.value(QStringLiteral("token")).toString().toUtf8();
    if (rightToken(given)) {
        m_guard.succeeded(call.peer.toString());
        const QByteArray id = newSession();
        return Reply{
            200,
            "application/json",
            json({{QStringLiteral("authenticated"), true},
                  {QStringLiteral("csrf"), QString::fromLatin1(m_sessions[id].csrf)}}),
            {{"Set-Cookie", kCookieName + '=' + id + "; Path=/; HttpOnly; SameSite=Strict"}}};
    }
    wrongToken(call.peer, call.socket.data(), refusal(Refusal::WrongToken));
    return std::nullopt;
}

void WebConsole::wrongToken(const QHostAddress& peer, QTcpSocket* socket, Reply reply) {
    const LoginGuard::Verdict v =
        m_guard.failed(peer.toString(), QDateTime::currentMSecsSinceEpoch());
    if (!m_failureSummary.isActive()) m_failureSummary.start();
    if (v.refuseNow) {
        respond(socket, refusal(Refusal::TooManyAttempts));
        return;
    }
    // The held answer counts until its time is up, also when its socket
    // went meanwhile.
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(v.delayMs, this, [this, guarded, reply = std::move(reply)] {
        m_guard.waitEnded();
        if (guarded) respond(guarded.data(), reply);
    });
}

}  // namespace korvel
