#include "clientslot.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace korvel {

namespace {
constexpr int kLingerMs = 5000;
quint64 g_lastSerial = 0;
}

QString dottedAddress(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) return QHostAddress(v4).toString();
    return address.toString();
}

ClientSlot::ClientSlot(int index, QObject* parent) : QObject(parent), m_index(index) {}

ClientSlot::~ClientSlot() { close(); }

int ClientSlot::state() const {
    if (!m_socket) return kFree;
    if (m_errorPending) return kError;
    if (m_peerClosed || m_socket->state() != QAbstractSocket::ConnectedState) return kClosing;
    return kConnected;
}

void ClientSlot::attach(QTcpSocket* socket) {
    Q_ASSERT(isFree());
    m_collector.clear();
    m_socket = socket;
    m_peerClosed = false;
    m_errorPending = false;
    m_serial = ++g_lastSerial;
    socket->setParent(this);
    const QVariant address = socket->property(kPeerAddressProperty);
    const QVariant port = socket->property(kPeerPortProperty);
    m_remoteIP = address.isValid() ? address.toString() : dottedAddress(socket->peerAddress());
    m_remotePort = port.isValid() ? quint16(port.toUInt()) : socket->peerPort();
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

void ClientSlot::close() {
    // An unread remnant of a frame never leads the next client's first frame.
    m_collector.clear();
    if (!m_socket) return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    // A graceful close, so that a last frame (the operator's "$Mess=" before
    // a disconnect) still reaches the client; a peer that never takes it is
    // cut off after a while.
    socket->flush();
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
    } else {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kLingerMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
    m_peerClosed = false;
    m_errorPending = false;
}

}  // namespace korvel
