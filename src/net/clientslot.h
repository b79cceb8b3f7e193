#pragma once

#include "framecollector.h"

#include <QObject>
#include <QPointer>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>

namespace korvel {

// One of the ten connection slots. It owns the socket of the client it
// serves (none while free) and the slot's receive buffer. Its state is
// derived from the socket, with the socket control's values:
//   0 free (no socket), 7 connected, 8 the peer has closed but the close is
//   not handled yet, 9 a socket error is pending. Only 0 takes a new client
//   and only 7 is listed and sent to.
// The peer's address and port are kept from the moment of accepting, since
// the socket forgets them when it disconnects.
class ClientSlot : public QObject {
    Q_OBJECT
public:
    static constexpr int kFree = 0;
    static constexpr int kConnected = 7;
    static constexpr int kClosing = 8;
    static constexpr int kError = 9;

    explicit ClientSlot(int index, QObject* parent = nullptr);
    ~ClientSlot() override;

    int index() const { return m_index; }
    int state() const;
    bool isFree() const { return state() == kFree; }
    bool isConnected() const { return state() == kConnected; }

    // Takes over a connected socket (reparented to the slot). The slot must
    // be free.
    void attach(QTcpSocket* socket);
    // Closes the connection whatever its state and empties the receive buffer;
    // the slot is free afterwards. No event is raised by it.
    void close();

    QTcpSocket* socket() const { return m_socket; }
    FrameCollector& collector() { return m_collector; }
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
    int m_index;
    QPointer<QTcpSocket> m_socket;
    FrameCollector m_collector;
    QString m_remoteIP;
    quint16 m_remotePort = 0;
    quint64 m_serial = 0;
    bool m_peerClosed = false;
    bool m_errorPending = false;
};

// The peer's address (dotted text) and port, set on a socket by the listener
// when it takes the connection; attach() prefers them to the socket's own,
// which are gone once the peer has left.
inline constexpr char kPeerAddressProperty[] = "korvelPeerAddress";
inline constexpr char kPeerPortProperty[] = "korvelPeerPort";

// Dotted IPv4 text of an address; other addresses in their usual form.
QString dottedAddress(const QHostAddress& address);

}  // namespace korvel
