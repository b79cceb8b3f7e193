// The bounded listener in front of Qt's HTTP server, and the console's start.

#include "webconsole_p.h"

#include "base/entrypoint.h"
#include "base/operator.h"

#include <QFile>
#include <QTimer>

namespace korvel {

namespace {

// A port below 1024 is the system's to give: kept from every user who might
// bind it first and take the operator's token. net.ipv4.ip_unprivileged_port_start
// can open it to all; that is said at start.
void warnIfPortOpenToAll(quint16 port, const std::function<void(const QString&)>& warn) {
    if (port == 0 || port >= 1024) return;
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    if (!f.open(QIODevice::ReadOnly)) return;
    bool ok = false;
    const int start = f.readAll().trimmed().toInt(&ok);
    if (ok && start <= port)
        warn(QStringLiteral("Веб-консоль: порт %1 может занять любой пользователь этой машины "
                            "(net.ipv4.ip_unprivileged_port_start = %2); пока korveld не "
                            "запущен, чужая программа на этом порту получит токен")
                 .arg(port)
                 .arg(start));
}

}  // namespace

void WebConsole::Listener::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (open() >= kMaxConnections) {
        socket->write(httpBytes(refusal(Refusal::TooManyConnections)));
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(1000, socket, &QObject::deleteLater);
        return;
    }
    m_sockets.append(socket);
    // What a socket may hold unread: one request of the largest size. A
    // longer one is refused at once below.
    socket->setReadBufferSize(kMaxRequestBytes + 1);
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(m_console.m_idleMs);
    connect(idle, &QTimer::timeout, socket, [socket] {
        if (socket->property(kPushChannelProperty).toBool()) return;
        socket->abort();
    });
    idle->start();
    const auto touch = [idle] { idle->start(); };
    connect(socket, &QTcpSocket::bytesWritten, idle, touch);
    // Runs before the HTTP server's own reading, which is connected later.
    connect(socket, &QTcpSocket::readyRead, idle, [socket, idle] {
        idle->start();
        if (socket->bytesAvailable() > kMaxRequestBytes) {
            socket->readAll();
            socket->write(httpBytes(refusal(Refusal::TooLargeToRead)));
            socket->disconnectFromHost();
        }
    });
    addPendingConnection(socket);
}

bool WebConsole::Http::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // A WebSocket upgrade is claimed without an answer: Qt's handshake
    // follows, and acceptWebSocket() checks it like any request.
    if (header(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        socket->setProperty(kPushChannelProperty, true);
        return true;
    }
    // The entry point of a request: a fault that escapes its handling is
    // logged as ours and answered, so the browser is never left waiting.
    QPointer<QTcpSocket> guarded(socket);
    if (!atEntryPoint(kWebEntry, [&] { m_console.handle(request, socket); }) && guarded)
        m_console.respond(guarded.data(), refusal(Refusal::Internal));
    return true;
}

void WebConsole::Http::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    m_console.respond(socket, refusal(Refusal::NotFound));
}

bool WebConsole::start() {
    QHostAddress address;
    if (m_config.address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(m_config.address)) {
        WriteLog(QStringLiteral("Веб-консоль не запущена: адрес '%1' не является IP-адресом")
                     .arg(m_config.address));
        return false;
    }
    if (m_config.tokenless && !isLoopback(address)) {
        note(3, QStringLiteral("Веб-консоль не запущена: адрес %1 доступен не только с этой "
                               "машины, а токен не задан (Web.TokenFile)")
                    .arg(m_config.address));
        return false;
    }
    if (!m_config.tokenless && !m_config.generateToken && m_config.token.isEmpty()) {
        note(3, QStringLiteral("Веб-консоль не запущена: токен не задан (Web.TokenFile)"));
        return false;
    }
    auto* listener = new Listener(*this);
    if (!listener->listen(address, m_config.port)) {
        note(3, QStringLiteral("Веб-консоль не запущена на %1:%2: %3")
                    .arg(m_config.address)
                    .arg(m_config.port)
                    .arg(listener->errorString()));
        delete listener;
        return false;
    }
    m_listener = listener;
    if (m_config.generateToken && !makeToken()) {
        m_listener = nullptr;
        delete listener;
        return false;
    }
    if (m_config.tokenless)
        note(4, QStringLiteral("Веб-консоль без токена (Web.Token=none): её может открыть любой "
                               "пользователь и любая программа этой машины"));
    warnIfPortOpenToAll(port(), [this](const QString& line) { note(4, line); });
    m_http = new Http(*this);
    m_http->bind(m_listener);
    connect(m_http, &QAbstractHttpServer::newWebSocketConnection, this,
            &WebConsole::acceptWebSocket);
    m_statusTimer.start();
    WriteLog(QStringLiteral("Веб-консоль: ") + url());
    return true;
}

bool WebConsole::isListening() const {
    return m_listener && m_listener->isListening();
}

quint16 WebConsole::port() const {
    return m_listener ? m_listener->serverPort() : 0;
}

QString WebConsole::url() const {
    if (!isListening()) return QString();
    const QString shown = m_listener->serverAddress().protocol() == QAbstractSocket::IPv6Protocol
                              ? QLatin1Char('[') + m_config.address + QLatin1Char(']')
                              : m_config.address;
    return QStringLiteral("http://%1:%2/").arg(shown).arg(port());
}

int WebConsole::openConnections() const {
    return m_listener ? m_listener->open() : 0;
}

}  // namespace korvel
