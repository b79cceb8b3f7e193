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
#include <QTcpServer>
#include <QTcpSocket>

namespace korvel {

namespace {

// Bytes taken from the kernel per slot before the frames are collected: the
// rest waits there (TCP flow control), so a client cannot make the process
// buffer more than this plus one frame collector's limit.
constexpr qint64 kSocketReadBuffer = 256 * 1024;

const QString kLostConnection = QStringLiteral(
    "Потеряно подключение к серверу\rповторите попытку подключения\rВозможно сервер занят");

// Replies of one frame go back on the slot it came from.
class SlotSink : public ReplySink {
public:
    SlotSink(Server& server, int slot) : m_server(server), m_slot(slot) {}
    void SendCommand(const QString& text) override { m_server.SendCommand(text, m_slot); }

private:
    Server& m_server;
    int m_slot;
};

}  // namespace

// The listening socket; builds accepted sockets through the server's factory.
class Server::Listener : public QTcpServer {
public:
    explicit Listener(QObject* parent) : QTcpServer(parent) {}
    std::function<QTcpSocket*()> factory;

protected:
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket* socket = factory ? factory() : new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // A connection may wait here while a modal is open: it reads no more
        // than a slot would, and its peer is known even if it leaves meanwhile
        // (a disconnected socket forgets its peer).
        socket->setReadBufferSize(kSocketReadBuffer);
        socket->setProperty(kPeerAddressProperty, dottedAddress(socket->peerAddress()));
        socket->setProperty(kPeerPortProperty, socket->peerPort());
        addPendingConnection(socket);
    }
};

Server::Server(QObject* parent) : QObject(parent), m_listener(new Listener(this)) {
    for (int n = 0; n < kSlotCount; ++n) {
        auto* s = new ClientSlot(n, this);
        m_slots[n] = s;
        connect(s, &ClientSlot::dataArrived, this,
                [this](ClientSlot* c) { post({EventKind::Data, c->index(), c->socket()}); });
        connect(s, &ClientSlot::peerClosed, this,
                [this](ClientSlot* c) { post({EventKind::Close, c->index(), c->socket()}); });
        connect(s, &ClientSlot::socketError, this,
                [this](ClientSlot* c) { post({EventKind::Error, c->index(), c->socket()}); });
    }
    connect(m_listener, &QTcpServer::newConnection, this,
            [this] { post({EventKind::Connection, -1, nullptr}); });
    // A modal call returns inside some handler's stack: the held events are
    // handled once control is back in the event loop, never in the middle of
    // the frame whose service asked the question.
    connect(&ModalState::instance(), &ModalState::closed, this, [this] {
        if (m_drainScheduled || m_queue.isEmpty()) return;
        m_drainScheduled = true;
        QMetaObject::invokeMethod(this, [this] {
            m_drainScheduled = false;
            drain();
        }, Qt::QueuedConnection);
    });
}

Server::~Server() {
    m_listener->close();
    for (ClientSlot* s : m_slots) s->close();
}

void Server::setSocketFactory(std::function<QTcpSocket*()> factory) {
    m_listener->factory = std::move(factory);
}

// ---- event model --------------------------------------------------------

void Server::post(Event event) {
    m_queue.append(std::move(event));
    drain();
}

void Server::drain() {
    if (m_serving) return;  // the running handler's loop takes it
    m_serving = true;
    while (!m_queue.isEmpty() && !ModalState::instance().isOpen()) handle(m_queue.takeFirst());
    m_serving = false;
}

void Server::handle(const Event& event) {
    if (event.kind == EventKind::Connection) {
        acceptConnection();
        return;
    }
    ClientSlot& s = *m_slots[event.slot];
    // An event of a connection that has since been closed is void.
    if (!event.socket || s.socket() != event.socket) return;
    switch (event.kind) {
    case EventKind::Data:
        collectFrames(s);
        break;
    case EventKind::Close: {
        if (s.socket()->bytesAvailable() > 0) collectFrames(s);
        if (s.socket() != event.socket) break;
        WriteLog(QStringLiteral("Закрываем соединение в массиве с номером ") +
                 QString::number(s.index()) + QStringLiteral(" от IP ") + s.remoteHostIP());
        s.close();
        emit connectionsChanged();
        break;
    }
    case EventKind::Error:
        s.close();
        emit connectionsChanged();
        break;
    case EventKind::Connection:
        break;
    }
}

// ---- listener -----------------------------------------------------------

void Server::acceptConnection() {
    QTcpSocket* socket = m_listener->nextPendingConnection();
    if (!socket) return;
    for (ClientSlot* s : m_slots) {
        if (!s->isFree()) continue;
        s->attach(socket);
        WriteLog(QStringLiteral("Подключили клиента с IP ") + s->remoteHostIP() +
                 QStringLiteral("   передали в массиве на ") + QString::number(s->index()));
        emit connectionsChanged();
        // What came (or went) while the connection waited to be accepted.
        if (socket->bytesAvailable() > 0) post({EventKind::Data, s->index(), socket});
        if (socket->state() != QAbstractSocket::ConnectedState)
            post({EventKind::Close, s->index(), socket});
        return;
    }
    // No free slot: the connection is closed at once, and the operator is
    // told without stopping the service of the ten.
    socket->abort();
    socket->deleteLater();
    ++m_refusedConnections;
    currentOperator().showNotice(QStringLiteral("Нет места для подключения!"), QString(),
                                 BoxIcon::None);
    emit connectionsChanged();
}

bool Server::startListening(const QString& portText) {
    std::optional<int> port;
    if (auto number = ReadNumber(portText)) {
        if (auto whole = toInt32(*number); whole && *whole >= 0 && *whole <= 65535) port = *whole;
    }
    QString reason;
    if (!port) {
        reason = QStringLiteral("Недопустимый номер порта.");
    } else {
        const bool wasListening = m_listener->isListening();
        const quint16 oldPort = m_listener->serverPort();
        m_listener->close();
        if (m_listener->listen(QHostAddress::AnyIPv4, quint16(*port))) {
            m_listenError.clear();
            WriteLog(QStringLiteral("Сервер запущен. ") + stamp() +
                     QStringLiteral(". Слушаем порт: ") + portText);
            setControls(true);
            emit connectionsChanged();
            return true;
        }
        reason = m_listener->errorString();
        // Nothing changes: a listener that ran before runs on.
        if (wasListening) m_listener->listen(QHostAddress::AnyIPv4, oldPort);
    }
    m_listenError = port ? reason : QStringLiteral("not a port (0-65535)");
    const QString line = QStringLiteral("Не удалось запустить сервер на порту ") + portText;
    WriteLog(line + QStringLiteral(": ") + reason);
    ErrorBox(line + QLatin1Char('!'), reason, QString(), 0);
    return false;
}

void Server::stopListening() {
    m_listener->close();
    for (ClientSlot* s : m_slots) s->close();
    setControls(false);
    emit connectionsChanged();
    WriteLog(QStringLiteral("Сервер остановлен! ") + stamp());
}

bool Server::isListening() const { return m_listener->isListening(); }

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

void Server::collectFrames(ClientSlot& s) {
    QTcpSocket* socket = s.socket();
    s.collector().feed(socket->readAll());
    // Each frame is served completely before the next is looked at.
    while (s.socket() == socket) {
        std::optional<QByteArray> frame = s.collector().takeFrame();
        if (!frame) break;
        SlotSink sink(*this, s.index());
        if (!m_frameObserver) {
            ProcessCommand(frameText(*frame), s.index(), sink);
            continue;
        }
        const QString text = frameText(*frame);
        QElapsedTimer timer;
        timer.start();
        ProcessCommand(text, s.index(), sink);
        m_frameObserver(text, timer.nsecsElapsed());
    }
    if (s.socket() == socket && s.collector().overflowed()) {
        WriteLog(QStringLiteral("Принято больше ") + QString::number(FrameCollector::kLimit) +
                 QStringLiteral(" байт без конца команды в массиве с номером ") +
                 QString::number(s.index()) + QStringLiteral(" от IP ") + s.remoteHostIP() +
                 QStringLiteral(": соединение закрыто"));
        ++m_oversizedFrames;
        s.close();
        emit connectionsChanged();
    }
}

void Server::SendCommand(const QString& text, int n) {
    if (n < 0 || n >= kSlotCount) return;
    ClientSlot& s = *m_slots[n];
    if (!s.isConnected()) return;
    QTcpSocket* socket = s.socket();
    const QByteArray bytes = frameBytes(text);
    if (socket->write(bytes) == bytes.size()) return;
    if (socket->state() != QAbstractSocket::ConnectedState || !socket->isWritable()) {
        currentOperator().showNotice(kLostConnection, QString(), BoxIcon::None);
        return;
    }
    WriteLog(QStringLiteral("Ошибка отправки запроса! ") + socket->errorString() +
             QStringLiteral("Dish_Cli - SendCommand, ") + QString::number(int(socket->error())));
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

int Server::connectedCount() const { return connectedSlots().size(); }

QString Server::trayToolTip() const {
    return QStringLiteral("Лирдана :: ") + versionText() + QStringLiteral(" (") + QString::number(connectedCount()) +
           QStringLiteral(" подлючений)");
}

std::optional<int> Server::slotOfLine(const QString& line) {
    const qsizetype dash = line.indexOf(QLatin1Char('-'));
    if (dash < 1) return std::nullopt;
    const auto number = ReadNumber(line.left(dash - 1));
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
