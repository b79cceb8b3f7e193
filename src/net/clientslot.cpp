#include "clientslot.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace korvel {

namespace {

constexpr int kLingerMs = 5000;
quint64 g_lastSerial = 0;  // connection serials, counted across all slots

ssize_t systemSend(int fd, const void* data, size_t size, int flags) {
    return ::send(fd, data, size, flags);
}

ClientSlot::SendFunction& sendFunction() {
    static ClientSlot::SendFunction send = systemSend;
    return send;
}

ssize_t sendSome(int fd, const QByteArray& bytes, qsizetype from) {
    return sendFunction()(fd, bytes.constData() + from, size_t(bytes.size() - from),
                          MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool isLostConnection(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ESHUTDOWN ||
           error == EBADF;
}

// The end of a closed slot's connection, on its own: the replies still queued
// are written, then the sending side is shut down and what the peer still
// sends is read and dropped until it closes too, so that the last replies
// are not lost to a reset. A peer that takes nothing is cut off after
// kLingerMs.
class ClosingConnection : public QObject {
public:
    ClosingConnection(int fd, SendQueue output, QObject* parent)
        : QObject(parent),
          m_fd(fd),
          m_output(std::move(output)),
          m_writable(new QSocketNotifier(fd, QSocketNotifier::Write, this)),
          m_readable(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
        m_readable->setEnabled(false);
        connect(m_writable, &QSocketNotifier::activated, this, [this] { writeMore(); });
        connect(m_readable, &QSocketNotifier::activated, this, [this] { readMore(); });
        QTimer::singleShot(kLingerMs, this, [this] { finish(); });
        writeMore();
    }
    ~ClosingConnection() override { finish(); }

private:
    void writeMore() {
        if (m_fd < 0) return;
        if (m_output.sendTo(m_fd) != 0) {
            finish();
            return;
        }
        if (!m_output.isEmpty()) {
            m_writable->setEnabled(true);
            return;
        }
        m_writable->setEnabled(false);
        ::shutdown(m_fd, SHUT_WR);
        m_readable->setEnabled(true);
        readMore();
    }
    void readMore() {
        char buffer[16384];
        while (m_fd >= 0) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            finish();
            return;
        }
    }
    void finish() {
        if (m_fd < 0) return;
        m_writable->setEnabled(false);
        m_readable->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
        m_output.clear();
        deleteLater();
    }

    int m_fd;
    SendQueue m_output;
    QSocketNotifier* m_writable;
    QSocketNotifier* m_readable;
};

// The reply descriptor of a socket that no slot has taken yet.
class WriteFd : public QObject {
public:
    WriteFd(int descriptor, QObject* parent) : QObject(parent), fd(descriptor) {
        setObjectName(kName);
    }
    ~WriteFd() override {
        if (fd >= 0) ::close(fd);
    }
    static constexpr const char* kName = "korvelWriteFd";
    int fd;
};

}  // namespace

void holdWriteFd(QTcpSocket* socket, int fd) {
    if (fd >= 0) new WriteFd(fd, socket);
}

int takeWriteFd(QTcpSocket* socket) {
    auto* held =
        socket->findChild<WriteFd*>(QLatin1String(WriteFd::kName), Qt::FindDirectChildrenOnly);
    if (!held) return -1;
    const int fd = held->fd;
    held->fd = -1;
    delete held;
    return fd;
}

std::optional<quint32> ipv4Of(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return address.toIPv4Address();
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return std::nullopt;
    // Qt also takes "::" for 0.0.0.0: only ::ffff:a.b.c.d is an IPv4 address.
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    for (int i = 0; i < 10; ++i)
        if (v6[i] != 0) return std::nullopt;
    if (v6[10] != 0xff || v6[11] != 0xff) return std::nullopt;
    return quint32(v6[12]) << 24 | quint32(v6[13]) << 16 | quint32(v6[14]) << 8 | quint32(v6[15]);
}

QHostAddress mappedIPv6(quint32 ipv4) {
    Q_IPV6ADDR v6{};
    v6[10] = v6[11] = 0xff;
    for (int i = 0; i < 4; ++i) v6[12 + i] = quint8(ipv4 >> (24 - 8 * i));
    return QHostAddress(v6);
}

QString dottedAddress(const QHostAddress& address) {
    if (const auto v4 = ipv4Of(address)) return QHostAddress(*v4).toString();
    return address.toString();
}

// Small replies are gathered into blocks of kBlock bytes, reserved at once:
// blocks that large come straight from the system and go back to it when
// sent, so a queue that filled up leaves no heap behind.
void SendQueue::append(QByteArray bytes) {
    constexpr qsizetype kBlock = 256 * 1024;
    if (bytes.isEmpty()) return;
    m_size += bytes.size();
    if (!m_pieces.empty()) {
        QByteArray& last = m_pieces.back();
        if (last.capacity() - last.size() >= bytes.size()) {
            last.append(bytes);
            return;
        }
    }
    if (bytes.size() >= kBlock) {
        m_pieces.push_back(std::move(bytes));
        return;
    }
    QByteArray block;
    block.reserve(kBlock);
    block.append(bytes);
    m_pieces.push_back(std::move(block));
}

int SendQueue::sendTo(int fd) {
    while (!m_pieces.empty()) {
        const QByteArray& piece = m_pieces.front();
        const ssize_t n = sendSome(fd, piece, m_head);
        if (n > 0) {
            m_head += n;
            m_size -= n;
            if (m_head == piece.size()) {
                m_pieces.pop_front();
                m_head = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return n < 0 ? errno : EPIPE;
    }
    return 0;
}

void SendQueue::clear() {
    m_pieces.clear();
    m_head = 0;
    m_size = 0;
}

void ClientSlot::setSendFunction(SendFunction send) {
    sendFunction() = send ? send : systemSend;
}

ClientSlot::ClientSlot(int index, QObject* parent) : QObject(parent), m_index(index) {}

ClientSlot::~ClientSlot() {
    close();
}

int ClientSlot::state() const {
    if (!m_socket) return kFree;
    if (m_errorPending) return kError;
    if (m_peerClosed || m_socket->state() != QAbstractSocket::ConnectedState) return kClosing;
    return kConnected;
}

bool ClientSlot::peerHasEnded() const {
    if (!m_socket) return false;
    if (state() != kConnected) return true;
    if (m_fd < 0) return false;
    pollfd p{m_fd, short(POLLRDHUP), 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ClientSlot::attach(QTcpSocket* socket) {
    Q_ASSERT(isFree());
    m_collector.clear();
    m_socket = socket;
    m_peerClosed = socket->state() != QAbstractSocket::ConnectedState;
    m_errorPending = false;
    m_serial = ++g_lastSerial;
    m_output.clear();
    socket->setParent(this);
    const QVariant address = socket->property(kPeerAddressProperty);
    const QVariant port = socket->property(kPeerPortProperty);
    m_remoteIP = address.isValid() ? address.toString() : dottedAddress(socket->peerAddress());
    m_remotePort = port.isValid() ? quint16(port.toUInt()) : socket->peerPort();
    m_fd = takeWriteFd(socket);
    if (m_fd < 0 && socket->socketDescriptor() >= 0)
        m_fd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (m_fd >= 0) {
        // Replies are small frames that a client waits for: no delay for
        // coalescing (a pipelining client would wait on delayed ACKs).
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        m_writable->setEnabled(false);
        connect(m_writable, &QSocketNotifier::activated, this, [this] { flushOutput(); });
    }
    connect(socket, &QTcpSocket::readyRead, this, [this] { emit dataArrived(this); });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        m_peerClosed = true;
        emit peerClosed(this);
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The peer's orderly close (or reset) also arrives as disconnected();
        // it is the close event, not an error.
        if (error == QAbstractSocket::RemoteHostClosedError) return;
        m_errorPending = true;
        emit socketError(this);
    });
}

ClientSlot::Sent ClientSlot::send(const QByteArray& bytes) {
    if (m_fd < 0) return Sent::Lost;
    if (!m_output.isEmpty()) {  // the write notifier is on
        m_output.append(bytes);
        return Sent::Queued;
    }
    // Nothing waits before it: the reply goes to the kernel straight from the
    // caller's bytes, and only what the kernel does not take now is queued.
    qsizetype sent = 0;
    int error = 0;
    while (sent < bytes.size()) {
        const ssize_t n = sendSome(m_fd, bytes, sent);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        error = n < 0 ? errno : EPIPE;
        break;
    }
    if (error == 0 && sent < bytes.size()) m_output.append(sent == 0 ? bytes : bytes.mid(sent));
    if (error != 0) {
        m_output.clear();
        if (isLostConnection(error)) return Sent::Lost;
        m_errorNumber = error;
        m_errorText = QString::fromLocal8Bit(std::strerror(error));
        return Sent::Failed;
    }
    if (!m_output.isEmpty()) m_writable->setEnabled(true);
    return Sent::Queued;
}

void ClientSlot::flushOutput() {
    if (m_fd < 0) return;
    if (m_output.sendTo(m_fd) != 0) {
        // The connection failed while its replies waited: the slot is closed
        // like one whose socket reported an error.
        m_writable->setEnabled(false);
        m_output.clear();
        m_errorPending = true;
        emit socketError(this);
        return;
    }
    if (m_output.isEmpty() && m_writable) m_writable->setEnabled(false);
}

void ClientSlot::close() {
    release(true);
}

void ClientSlot::abort() {
    release(false);
}

void ClientSlot::release(bool graceful) {
    // An unread remnant of a frame never leads the next client's first frame.
    m_collector.clear();
    if (m_writable) {
        m_writable->setEnabled(false);
        delete m_writable;
        m_writable = nullptr;
    }
    SendQueue output = std::move(m_output);
    m_output.clear();
    m_peerClosed = false;
    m_errorPending = false;
    const int fd = m_fd;
    m_fd = -1;
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        // The reading descriptor goes at once; the connection ends with the
        // writing one.
        socket->abort();
        socket->deleteLater();
    }
    if (fd < 0) return;
    if (graceful) {
        // A graceful close, so that a last frame (the operator's "$Mess="
        // before a disconnect, the replies of a half-closed peer) still
        // reaches the client.
        // Owned by the slot, so that none outlives the server.
        new ClosingConnection(fd, std::move(output), this);
    } else {
        ::close(fd);
    }
}

}  // namespace korvel
