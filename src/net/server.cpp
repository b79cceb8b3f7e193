#include "server.h"

#include "dispatcher.h"
#include "wire.h"

#include "base/modalstate.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/replysink.h"
#include "base/version.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvel {

namespace {

// Bytes taken from the kernel per slot before the frames are collected: the
// rest waits there (TCP flow control), so a client cannot make the process
// buffer more than this plus one frame collector's limit.
constexpr qint64 kSocketReadBuffer = 256 * 1024;
// Bytes moved into a slot's collector at a time, until it holds a frame.
constexpr qint64 kReadChunk = 64 * 1024;
// How long one turn of service may go on before the event loop runs again.
constexpr qint64 kTurnNs = 1000 * 1000;
// A refused address is logged again after this long; so is a lack of
// descriptors that goes on.
constexpr qint64 kRefusalLogMs = 60 * 1000;
// How long accepting rests after it failed (no descriptors, a network
// error): the listener is not watched meanwhile, so a failing accept cannot
// make the event loop spin.
constexpr int kAcceptRestMs = 500;

// A descriptor held in reserve: given back to accept one newcomer and close
// it at once when the process has no other left, so that clients beyond what
// the server can hold are refused rather than left waiting in the backlog.
int openReserve() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

const QString kLostConnection = QStringLiteral(
    "Потеряно подключение к серверу\rповторите попытку подключения\rВозможно сервер занят");

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

// Replies of one frame go back on the slot it came from, also while that
// slot's peer has ended its sending.
class SlotSink : public ReplySink {
public:
    SlotSink(Server& server, int slot) : m_server(server), m_slot(slot) {}
    void SendCommand(const QString& text) override { m_server.send(text, m_slot, true); }

private:
    Server& m_server;
    int m_slot;
};

// The listening socket; builds accepted sockets through the server's factory.
// QTcpServer binds and listens, but the server accepts on its own notifier:
// Qt pauses its listener for good after a failed accept, or (its error
// being left from an earlier "try again") keeps calling accept in a loop.
class Server::Listener : public QTcpServer {
public:
    Listener(Server* server) : QTcpServer(server), m_server(server) {}
    std::function<QTcpSocket*()> factory;

    bool start(const QHostAddress& address, quint16 port) {
        stop();
        if (!listen(address, port)) return false;
        pauseAccepting();
        m_readable = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
        connect(m_readable, &QSocketNotifier::activated, m_server,
                [this] { m_server->acceptPending(); });
        return true;
    }
    void stop() {
        delete m_readable;
        m_readable = nullptr;
        close();
    }
    // Whether newcomers are accepted as they come (false while resting).
    void setWatching(bool on) {
        if (m_readable) m_readable->setEnabled(on);
    }
    void take(qintptr descriptor) { incomingConnection(descriptor); }
    // Connections accepted and not yet taken by a slot (they wait while a
    // modal is open, or for a slot to be freed).
    bool pendingFull() const {
        return findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly).size() >=
               maxPendingConnections();
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        // The second descriptor for the replies is taken at once: the socket
        // closes its own when the peer ends its sending, maybe before a slot
        // takes the connection. Without it the connection cannot be served:
        // it is closed, and so are those waiting behind it.
        const int writeFd = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
        if (writeFd < 0) {
            const int error = errno;
            ::close(int(descriptor));
            m_server->outOfDescriptors(1, QString::fromLocal8Bit(::strerror(error)));
            return;
        }
        QTcpSocket* socket = factory ? factory() : new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            if (writeFd >= 0) ::close(writeFd);
            delete socket;
            return;
        }
        holdWriteFd(socket, writeFd);
        socket->setProperty(kPeerAddressProperty, dottedAddress(socket->peerAddress()));
        socket->setProperty(kPeerPortProperty, socket->peerPort());
        if (!m_server->allowed(socket->peerAddress())) {
            m_server->refuse(socket);
            return;
        }
        // A connection may wait here while a modal is open: it reads no more
        // than a slot would, and its peer is known even if it leaves meanwhile
        // (a disconnected socket forgets its peer).
        socket->setReadBufferSize(kSocketReadBuffer);
        socket->setParent(this);  // counted by heldEventCount until a slot takes it
        addPendingConnection(socket);
    }

private:
    Server* m_server;
    QSocketNotifier* m_readable = nullptr;
};

Server::Server(QObject* parent)
    : QObject(parent),
      m_listener(new Listener(this)),
      m_address(QHostAddress::AnyIPv4),
      m_frameTimer(new QTimer(this)),
      m_acceptRest(new QTimer(this)),
      m_reserveFd(openReserve()) {
    for (int n = 0; n < kSlotCount; ++n) {
        auto* s = new ClientSlot(n, this);
        m_slots[n] = s;
        connect(s, &ClientSlot::dataArrived, this, [this] { schedule(); });
        connect(s, &ClientSlot::peerClosed, this, [this] { schedule(); });
        connect(s, &ClientSlot::socketError, this, [this] { schedule(); });
    }
    connect(m_listener, &QTcpServer::newConnection, this, [this] { schedule(); });
    m_acceptRest->setSingleShot(true);
    m_acceptRest->setInterval(kAcceptRestMs);
    connect(m_acceptRest, &QTimer::timeout, this, [this] { resumeAccepting(); });
    connect(&ModalState::instance(), &ModalState::closed, this, [this] { schedule(); });
    m_frameTimer->setInterval(250);
    connect(m_frameTimer, &QTimer::timeout, this, [this] { checkFrameTimes(); });
}

Server::~Server() {
    m_listener->stop();
    for (ClientSlot* s : m_slots) s->close();
    if (m_reserveFd >= 0) ::close(m_reserveFd);
}

void Server::setSocketFactory(std::function<QTcpSocket*()> factory) {
    m_listener->factory = std::move(factory);
}

// ---- event model --------------------------------------------------------

// Service runs from the event loop, one turn at a time: between two frames
// the loop delivers new data, closes and connections, and writes what the
// kernel would not take. A modal call returns inside some handler's stack:
// what came meanwhile is served once control is back in the event loop,
// never in the middle of the frame whose service asked the question.
void Server::schedule() {
    if (m_scheduled) return;
    m_scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scheduled = false;
            serveTurn();
        },
        Qt::QueuedConnection);
}

// One turn: errors that are due, the connections waiting, then rounds of
// service, each giving one frame to every slot that has one (and handling
// the closes that are due), for about a millisecond; then the event loop
// runs again to take in what has come meanwhile.
void Server::serveTurn() {
    if (m_serving || ModalState::instance().isOpen()) return;
    m_serving = true;
    for (ClientSlot* s : m_slots)
        if (s->state() == ClientSlot::kError) {
            s->abort();
            m_frameStart[s->index()] = 0;
            emit connectionsChanged();
        }
    acceptConnections();
    QElapsedTimer budget;
    budget.start();
    bool served = true;
    while (served && budget.nsecsElapsed() < kTurnNs && !ModalState::instance().isOpen()) {
        served = false;
        const int first = m_nextTurn;
        m_nextTurn = (m_nextTurn + 1) % kSlotCount;
        for (int k = 0; k < kSlotCount && !ModalState::instance().isOpen(); ++k) {
            const int n = (first + k) % kSlotCount;
            ClientSlot& s = *m_slots[n];
            if (s.isFree()) continue;
            readInput(s);
            if (s.collector().hasFrame()) {
                const QByteArray frame = *s.collector().takeFrame();
                SlotSink sink(*this, n);
                if (m_frameObserver) {
                    const QString text = frameText(frame);
                    QElapsedTimer timer;
                    timer.start();
                    const int command = ProcessCommand(text, n, sink);
                    m_frameObserver(command, timer.nsecsElapsed());
                } else {
                    ProcessCommand(frameText(frame), n, sink);
                }
                if (s.socket()) readInput(s);
                served = true;
                continue;
            }
            if (s.collector().overflowed()) {
                ++m_oversizedFrames;
                closeSlot(s, QStringLiteral("Принято больше ") +
                                 QString::number(FrameCollector::kLimit) +
                                 QStringLiteral(" байт без конца команды в массиве с номером ") +
                                 QString::number(n) + QStringLiteral(" от IP ") + s.remoteHostIP() +
                                 QStringLiteral(": соединение закрыто"));
                continue;
            }
            if (s.state() == ClientSlot::kClosing && s.socket()->bytesAvailable() == 0)
                handleClose(s);
        }
    }
    m_serving = false;
    if (hasWork()) schedule();
}

bool Server::hasWork() {
    if (ModalState::instance().isOpen()) return false;
    for (ClientSlot* s : m_slots) {
        if (s->isFree()) continue;
        if (s->state() != ClientSlot::kConnected || s->collector().hasFrame() ||
            s->collector().overflowed() || s->socket()->bytesAvailable() > 0)
            return true;
    }
    if (!m_listener->hasPendingConnections()) return false;
    for (ClientSlot* s : m_slots)
        if (s->isFree()) return true;
    return false;
}

int Server::heldEventCount() const {
    int held = 0;
    const auto pending = m_listener->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    held += int(pending.size());
    for (const ClientSlot* s : m_slots) {
        if (s->isFree()) continue;
        if (s->state() != ClientSlot::kConnected || s->collector().pending() > 0 ||
            s->socket()->bytesAvailable() > 0)
            ++held;
    }
    return held;
}

// Moves bytes from the socket into the slot's collector until it holds a
// frame (or too much without one): the rest stays in the socket and the
// kernel while the frame waits for its turn.
void Server::readInput(ClientSlot& s) {
    QTcpSocket* socket = s.socket();
    FrameCollector& c = s.collector();
    while (socket && !c.hasFrame() && !c.overflowed() && socket->bytesAvailable() > 0) {
        // Sized by what has arrived: read(kReadChunk) would take a 64 KB
        // block for every short command and shrink it again.
        QByteArray bytes(qMin(socket->bytesAvailable(), kReadChunk), Qt::Uninitialized);
        const qint64 got = socket->read(bytes.data(), bytes.size());
        if (got <= 0) break;
        bytes.truncate(got);
        c.feed(bytes);
    }
    qint64& start = m_frameStart[s.index()];
    if (c.pending() > 0 && !c.hasFrame()) {
        if (start == 0) start = nowMs();
    } else {
        start = 0;
    }
}

void Server::handleClose(ClientSlot& s) {
    WriteLog(QStringLiteral("Закрываем соединение в массиве с номером ") +
             QString::number(s.index()) + QStringLiteral(" от IP ") + s.remoteHostIP());
    m_frameStart[s.index()] = 0;
    s.close();
    emit connectionsChanged();
}

void Server::closeSlot(ClientSlot& s, const QString& reason) {
    WriteLog(reason);
    m_frameStart[s.index()] = 0;
    s.abort();
    emit connectionsChanged();
}

void Server::checkFrameTimes() {
    if (m_frameTimeoutMs <= 0 || ModalState::instance().isOpen() || m_serving) return;
    const qint64 now = nowMs();
    for (ClientSlot* s : m_slots) {
        const qint64 start = m_frameStart[s->index()];
        if (s->isFree() || start == 0 || now - start < m_frameTimeoutMs) continue;
        closeSlot(*s, QStringLiteral("Команда не пришла целиком за ") +
                          QString::number(m_frameTimeoutMs / 1000) +
                          QStringLiteral(" с в массиве с номером ") + QString::number(s->index()) +
                          QStringLiteral(" от IP ") + s->remoteHostIP() +
                          QStringLiteral(": соединение закрыто"));
    }
}

// ---- listener -----------------------------------------------------------

void Server::acceptConnections() {
    while (m_listener->hasPendingConnections()) {
        ClientSlot* free = nullptr;
        for (ClientSlot* s : m_slots)
            if (s->isFree()) {
                free = s;
                break;
            }
        if (!free) {
            // A client that has left but whose close is not handled yet
            // still holds its slot: the newcomer waits for that close
            // instead of being refused as an eleventh.
            for (ClientSlot* s : m_slots)
                if (s->peerHasEnded()) return;
        }
        QTcpSocket* socket = m_listener->nextPendingConnection();
        // Taking a pending connection makes Qt watch its listener again:
        // accepting is the server's own.
        m_listener->pauseAccepting();
        if (!m_acceptRest->isActive()) m_listener->setWatching(true);
        if (!socket) return;
        if (!free) {
            // No free slot: the connection is closed at once, and the
            // operator is told without stopping the service of the ten.
            socket->abort();
            socket->deleteLater();
            ++m_refusedConnections;
            currentOperator().showNotice(QStringLiteral("Нет места для подключения!"), QString(),
                                         BoxIcon::None);
            emit connectionsChanged();
            continue;
        }
        free->attach(socket);
        WriteLog(QStringLiteral("Подключили клиента с IP ") + free->remoteHostIP() +
                 QStringLiteral("   передали в массиве на ") + QString::number(free->index()));
        emit connectionsChanged();
    }
}

// Takes the connections waiting, a bounded number per wake-up. A failure
// that is not the newcomer's own (no descriptors, no memory, a broken
// listener) makes accepting rest a short while instead of failing again at
// once; without descriptors the connections waiting are refused first.
void Server::acceptPending() {
    const int listenFd = int(m_listener->socketDescriptor());
    for (int n = 0; n < 64 && listenFd >= 0; ++n) {
        if (m_listener->pendingFull()) {
            // The rest waits in the backlog until connections are taken.
            m_listener->setWatching(false);
            return;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            m_listener->take(fd);
            schedule();
            continue;
        }
        switch (errno) {
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
                return;
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case EPERM:  // a firewall's verdict on this newcomer
                continue;
            case EMFILE:
            case ENFILE:
                outOfDescriptors(0, QString::fromLocal8Bit(::strerror(errno)));
                return;
            default:
                m_listener->setWatching(false);
                m_acceptRest->start();
                return;
        }
    }
}

void Server::outOfDescriptors(int closed, const QString& reason) {
    m_listener->setWatching(false);
    m_acceptRest->start();
    // With the reserve given back, one newcomer at a time is accepted and
    // closed, until none waits (or even that fails).
    const int listenFd = m_listener->isListening() ? int(m_listener->socketDescriptor()) : -1;
    while (listenFd >= 0 && m_reserveFd >= 0) {
        ::close(m_reserveFd);
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            ++closed;
        }
        m_reserveFd = openReserve();
        if (fd < 0) break;
    }
    m_refusedConnections += quint64(closed);
    m_descriptorRefusals += quint64(closed);
    if (closed > 0) emit connectionsChanged();
    const qint64 now = nowMs();
    if (m_descriptorLogAt != 0 && now - m_descriptorLogAt < kRefusalLogMs) return;
    m_descriptorLogAt = now;
    WriteLog(QStringLiteral("Нет свободных дескрипторов файлов (") + reason +
             QStringLiteral("): новые подключения закрываются сразу, закрыто ") +
             QString::number(m_descriptorRefusals));
    m_descriptorRefusals = 0;
}

void Server::resumeAccepting() {
    if (m_reserveFd < 0) m_reserveFd = openReserve();
    m_listener->setWatching(true);
}

// An IPv4 peer is also its IPv4-mapped IPv6 address and the other way
// round: IPv4 networks are matched with the IPv4 form, IPv6 networks with the
// IPv6 one (so ::/0 takes IPv4 clients too).
bool Server::allowed(const QHostAddress& peer) const {
    if (!m_allowFrom) return true;
    const std::optional<quint32> v4 = ipv4Of(peer);
    const QHostAddress asIPv4 = v4 ? QHostAddress(*v4) : QHostAddress();
    const QHostAddress asIPv6 = v4 ? mappedIPv6(*v4) : peer;
    for (const Network& n : *m_allowFrom) {
        const bool ipv4Network = n.address.protocol() == QAbstractSocket::IPv4Protocol;
        if (ipv4Network ? v4 && asIPv4.isInSubnet(n.address, n.prefix)
                        : asIPv6.isInSubnet(n.address, n.prefix))
            return true;
    }
    return false;
}

void Server::refuse(QTcpSocket* socket) {
    const QString ip = socket->property(kPeerAddressProperty).toString();
    socket->abort();
    socket->deleteLater();
    const qint64 now = nowMs();
    if (m_refusedAt.size() > 4096) {
        for (auto it = m_refusedAt.begin(); it != m_refusedAt.end();)
            it = now - it.value() >= kRefusalLogMs ? m_refusedAt.erase(it) : std::next(it);
    }
    auto it = m_refusedAt.find(ip);
    if (it != m_refusedAt.end() && now - it.value() < kRefusalLogMs) return;
    m_refusedAt.insert(ip, now);
    WriteLog(QStringLiteral("Отклонено подключение с IP ") + ip +
             QStringLiteral(": адрес не входит в Server.AllowFrom"));
}

bool Server::setListenAddress(const QString& address) {
    const QString text = address.trimmed();
    QHostAddress parsed(QHostAddress::AnyIPv4);
    if (!text.isEmpty() && !parsed.setAddress(text)) {
        m_badAddress = text;
        return false;
    }
    m_badAddress.clear();
    if (parsed == QHostAddress(QHostAddress::AnyIPv6)) {
        // "::" is every address, IPv6 and IPv4 (one dual-stack socket; Qt
        // makes a socket for a plain IPv6 address IPv6-only).
        parsed = QHostAddress(QHostAddress::Any);
    } else if (const auto v4 = ipv4Of(parsed)) {
        // An IPv4-mapped address is that IPv4 address: an IPv6 socket
        // cannot be bound to it.
        parsed = QHostAddress(*v4);
    }
    m_address = parsed;
    return true;
}

QStringList Server::setAllowFrom(const QString& list) {
    QStringList bad;
    const QString text = list.trimmed();
    if (text.isEmpty()) {
        m_allowFrom.reset();
        return bad;
    }
    const QStringList entries =
        text.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    QList<Network> networks;
    for (const QString& entry : entries) {
        QPair<QHostAddress, int> subnet;
        if (entry.contains(QLatin1Char('/'))) {
            subnet = QHostAddress::parseSubnet(entry);
        } else {
            QHostAddress a;
            if (a.setAddress(entry))
                subnet = {a, a.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
        }
        if (subnet.first.isNull()) {
            bad.append(entry);
            continue;
        }
        networks.append({subnet.first, subnet.second});
    }
    // A list that names no address or network at all (only separators,
    // or nothing readable) accepts no client: it was meant to limit them.
    m_allowFrom = networks;
    return bad;
}

bool Server::refusesEveryClient() const {
    return m_allowFrom && m_allowFrom->isEmpty();
}

void Server::setFrameTimeout(int seconds) {
    m_frameTimeoutMs = seconds > 0 ? qint64(seconds) * 1000 : 0;
    if (m_frameTimeoutMs > 0)
        m_frameTimer->start();
    else
        m_frameTimer->stop();
}

bool Server::startListening(const QString& portText) {
    std::optional<int> port;
    if (auto number = readNumber(portText)) {
        if (auto whole = toInt32(*number); whole && *whole >= 0 && *whole <= 65535) port = *whole;
    }
    QString reason;
    if (!port) {
        reason = QStringLiteral("Недопустимый номер порта.");
    } else if (!m_badAddress.isEmpty()) {
        reason = QStringLiteral("Недопустимый адрес (Server.Address): ") + m_badAddress;
    } else {
        const bool wasListening = m_listener->isListening();
        const quint16 oldPort = m_listener->serverPort();
        if (m_listener->start(m_address, quint16(*port))) {
            m_listenError.clear();
            // Port 0 is the system's choice: the line names the port it gave.
            const QString shown = *port == 0 ? QString::number(m_listener->serverPort()) : portText;
            WriteLog(QStringLiteral("Сервер запущен. ") + stamp() +
                     QStringLiteral(". Слушаем порт: ") + shown);
            setControls(true);
            emit connectionsChanged();
            return true;
        }
        reason = m_listener->errorString();
        // Nothing changes: a listener that ran before runs on.
        if (wasListening) m_listener->start(m_address, oldPort);
    }
    m_listenError = port ? reason : QStringLiteral("not a port (0-65535)");
    const QString line = QStringLiteral("Не удалось запустить сервер на порту ") + portText;
    WriteLog(line + QStringLiteral(": ") + reason);
    ErrorBox(line + QLatin1Char('!'), reason, QString(), 0);
    return false;
}

void Server::stopListening() {
    m_listener->stop();
    for (ClientSlot* s : m_slots) s->close();
    setControls(false);
    emit connectionsChanged();
    WriteLog(QStringLiteral("Сервер остановлен! ") + stamp());
}

bool Server::isListening() const {
    return m_listener->isListening();
}

quint16 Server::listeningPort() const {
    return m_listener->isListening() ? m_listener->serverPort() : 0;
}

void Server::setControls(bool listening) {
    if (m_connectEnabled == !listening && m_disconnectEnabled == listening) return;
    m_connectEnabled = !listening;
    m_disconnectEnabled = listening;
    emit controlsChanged();
}

QString Server::stamp() const {
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    return now.toString(QStringLiteral("dd.MM.yyyy")) + QLatin1Char(' ') +
           now.toString(QStringLiteral("HH:mm"));
}

// ---- frames -------------------------------------------------------------

void Server::SendCommand(const QString& text, int n) {
    send(text, n, false);
}

void Server::send(const QString& text, int n, bool reply) {
    if (n < 0 || n >= kSlotCount) return;
    ClientSlot& s = *m_slots[n];
    const bool connected = s.isConnected();
    if (!connected && !(reply && s.state() == ClientSlot::kClosing)) return;
    if (s.pendingOutput() > kOutputLimit) {
        closeSlot(s, QStringLiteral("Клиент не принимает ответы: больше ") +
                         QString::number(kOutputLimit) +
                         QStringLiteral(" байт ждут отправки в массиве с номером ") +
                         QString::number(n) + QStringLiteral(" от IP ") + s.remoteHostIP() +
                         QStringLiteral(": соединение закрыто"));
        return;
    }
    switch (s.send(frameBytes(text))) {
        case ClientSlot::Sent::Queued:
            return;
        case ClientSlot::Sent::Lost:
            // A peer that has left is not reported: its close is handled soon.
            if (connected) currentOperator().showNotice(kLostConnection, QString(), BoxIcon::None);
            return;
        case ClientSlot::Sent::Failed:
            WriteLog(QStringLiteral("Ошибка отправки запроса! ") + s.errorText() +
                     QStringLiteral("Dish_Cli - SendCommand, ") + QString::number(s.errorNumber()));
            return;
    }
}

// ---- statistics and the operator's commands ------------------------------

QList<int> Server::connectedSlots() const {
    QList<int> result;
    for (const ClientSlot* s : m_slots)
        if (s->isConnected()) result.append(s->index());
    return result;
}

QStringList Server::statisticsLines() const {
    QStringList lines;
    for (int n : connectedSlots()) {
        const ClientSlot& s = *m_slots[n];
        lines.append(QString::number(n) + QStringLiteral(" - ") + s.remoteHostIP() +
                     QStringLiteral(" (") + QString::number(s.remotePort()) + QLatin1Char(')'));
    }
    return lines;
}

int Server::connectedCount() const {
    return connectedSlots().size();
}

QString Server::trayToolTip() const {
    return QStringLiteral("Лирдана :: ") + versionText() + QStringLiteral(" (") +
           QString::number(connectedCount()) + QStringLiteral(" подлючений)");
}

std::optional<int> Server::slotOfLine(const QString& line) {
    const qsizetype dash = line.indexOf(QLatin1Char('-'));
    if (dash < 1) return std::nullopt;
    const auto number = readNumber(line.left(dash - 1));
    if (!number) return std::nullopt;
    const auto whole = toInt32(*number);
    if (!whole || *whole < 0 || *whole >= kSlotCount) return std::nullopt;
    return *whole;
}

std::optional<int> Server::selectedSlot(const std::optional<QString>& selectedLine) {
    if (!selectedLine) {
        ErrorBox(QStringLiteral("Не выбран клиент для отключения!"), QString(), QString(), 0);
        return std::nullopt;
    }
    const auto n = slotOfLine(*selectedLine);
    if (!n) ErrorBox(QStringLiteral("Ошибка идентификации клиента!"), QString(), QString(), 0);
    return n;
}

void Server::Discon(const std::optional<QString>& selectedLine) {
    const auto n = selectedSlot(selectedLine);
    if (!n) return;
    disconnectSlot(*n);
}

void Server::disconnectSlot(int n) {
    if (n < 0 || n >= kSlotCount) return;
    SendCommand(QStringLiteral("$Mess=Администратор системы отключил Вас!"), n);
    m_slots[n]->close();
    emit connectionsChanged();
}

void Server::Send_Mess(const std::optional<QString>& selectedLine) {
    const auto n = selectedSlot(selectedLine);
    if (!n) return;
    const auto text = currentOperator().inputBox(
        QStringLiteral("Собщение для ") + *selectedLine + QLatin1Char(':'),
        QStringLiteral("Отправка сообщений"), QString());
    if (!text || text->isEmpty()) return;
    SendCommand(QStringLiteral("$Mess=") + *text, *n);
}

}  // namespace korvel
