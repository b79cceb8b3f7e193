#pragma once

#include "framecollector.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <sys/types.h>

class QSocketNotifier;

#include <deque>
#include <optional>

namespace korvel {

// Bytes waiting to be sent on a descriptor, kept as the pieces they were
// queued as, so that a long queue is never copied as it grows.
class SendQueue {
public:
    void append(QByteArray bytes);
    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Sends from the front until all is sent or the kernel takes no more
    // now; 0, or the error number of a send that failed.
    int sendTo(int fd);
    void clear();

private:
    std::deque<QByteArray> m_pieces;
    qsizetype m_head = 0;  // bytes of the first piece already sent
    qint64 m_size = 0;
};

// One of the ten connection slots. It owns the socket of the client it
// serves (none while free), the slot's receive buffer and its send queue.
// Its state is derived from the socket, with the socket control's values:
//   0 free (no socket), 7 connected, 8 the peer has closed (or ended its
//   sending) but the close is not handled yet, 9 a socket error is pending.
// Only 0 takes a new client and only 7 is listed and sent to; replies to the
// frames a closing slot still holds go out too (Server::send of a reply).
// The peer's address and port are kept from the moment of accepting, since
// the socket forgets them when it disconnects.
//
// The QTcpSocket reads; replies are written on a second descriptor of the
// same connection, so that a peer that ends its sending (a half-close, which
// makes QTcpSocket close its descriptor) still gets the replies to the
// frames it sent before. Writes never block: what the kernel does not take
// waits in the send queue (pendingOutput()).
class ClientSlot : public QObject {
    Q_OBJECT
public:
    static constexpr int kFree = 0;
    static constexpr int kConnected = 7;
    static constexpr int kClosing = 8;
    static constexpr int kError = 9;

    // The outcome of a send.
    enum class Sent { Queued, Lost, Failed };
    // The system call that writes (tests put one in that fails; nullptr
    // restores send(2)).
    using SendFunction = ssize_t (*)(int fd, const void* data, size_t size, int flags);
    static void setSendFunction(SendFunction send);

    explicit ClientSlot(int index, QObject* parent = nullptr);
    ~ClientSlot() override;

    int index() const { return m_index; }
    int state() const;
    bool isFree() const { return state() == kFree; }
    bool isConnected() const { return state() == kConnected; }
    // The peer has ended its sending, as far as the kernel knows (also when
    // the socket has not reported it yet).
    bool peerHasEnded() const;

    // Takes over a connected socket (reparented to the slot). The slot must
    // be free.
    void attach(QTcpSocket* socket);
    // Closes the connection whatever its state and empties the receive buffer;
    // the slot is free afterwards. Queued replies still go out (for a while)
    // before the end of the connection. No event is raised by it.
    void close();
    // The same, dropping the queued replies and whatever the peer still sends.
    void abort();

    // Queues bytes for the peer and writes what the kernel takes now. Lost:
    // the connection can no longer send (reset, closed); Failed: any other
    // error, described by errorText() / errorNumber().
    Sent send(const QByteArray& bytes);
    qint64 pendingOutput() const { return m_output.size(); }
    QString errorText() const { return m_errorText; }
    int errorNumber() const { return m_errorNumber; }

    QTcpSocket* socket() const { return m_socket; }
    FrameCollector& collector() { return m_collector; }
    const FrameCollector& collector() const { return m_collector; }
    // Dotted IPv4 form (an IPv4-mapped address is written as IPv4).
    QString remoteHostIP() const { return m_remoteIP; }
    quint16 remotePort() const { return m_remotePort; }
    // A number given to every accepted connection, never reused in the
    // process's run: an operator's action that names a slot and a serial
    // reaches that connection only, not the next client on the same slot.
    quint64 serial() const { return m_serial; }

signals:
    // Raised by the socket; the server decides when to handle them.
    void dataArrived(ClientSlot* slot);
    void peerClosed(ClientSlot* slot);
    void socketError(ClientSlot* slot);

private:
    void flushOutput();
    void release(bool graceful);

    int m_index;
    QPointer<QTcpSocket> m_socket;
    int m_fd = -1;  // the writing descriptor
    QSocketNotifier* m_writable = nullptr;
    SendQueue m_output;
    FrameCollector m_collector;
    QString m_remoteIP;
    quint16 m_remotePort = 0;
    quint64 m_serial = 0;
    bool m_peerClosed = false;
    bool m_errorPending = false;
    QString m_errorText;
    int m_errorNumber = 0;
};

// The peer's address (dotted text) and port, set on a socket by the listener
// when it takes the connection; attach() prefers them to the socket's own,
// which are gone once the peer has left.
inline constexpr char kPeerAddressProperty[] = "korvelPeerAddress";
inline constexpr char kPeerPortProperty[] = "korvelPeerPort";
// A second descriptor of the connection for the replies, taken by the
// listener at once (the socket may close its own before the slot takes it):
// held by the socket (closed with it) until a slot takes it.
void holdWriteFd(QTcpSocket* socket, int fd);
int takeWriteFd(QTcpSocket* socket);  // -1 when there is none

// The IPv4 address that an address is: itself, or the one in an
// IPv4-mapped IPv6 address (::ffff:a.b.c.d); nullopt for other addresses.
std::optional<quint32> ipv4Of(const QHostAddress& address);
// ::ffff:a.b.c.d for a.b.c.d.
QHostAddress mappedIPv6(quint32 ipv4);
// Dotted text of an IPv4 or IPv4-mapped address; other addresses in their
// usual form.
QString dottedAddress(const QHostAddress& address);

}  // namespace korvel
