#pragma once

// Clients of the protocol on loopback, for the tests: TestClient collects
// reply frames while the event loop runs (a server in this process);
// BlockingClient waits on its socket (a server in another process).

#include "net/framecollector.h"
#include "net/wire.h"
#include "support/eventloop.h"
#include "support/printers.h"

#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <functional>
#include <optional>

namespace korvel::test {

// A client on loopback; reply frames are collected as the event loop runs.
class TestClient {
public:
    TestClient() {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            m_collector.feed(m_socket.readAll());
            while (auto f = m_collector.takeFrame()) m_frames.append(frameText(*f));
        });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
    }
    void startConnecting(quint16 port) {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    bool connectTo(quint16 port) {
        startConnecting(port);
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QString& text) { sendBytes(frameBytes(text)); }
    void sendBytes(const QByteArray& bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    bool waitFrames(int n, int ms = 5000) {
        return waitUntil([&] { return m_frames.size() >= n; }, ms);
    }
    bool waitClosed(int ms = 5000) {
        return waitUntil([&] { return m_closed; }, ms);
    }
    void close() { m_socket.abort(); }
    const QStringList& frames() const { return m_frames; }
    bool closed() const { return m_closed; }
    QTcpSocket& socket() { return m_socket; }

private:
    FrameCollector m_collector{FrameCollector::kNoLimit};
    QStringList m_frames;
    bool m_closed = false;
    QTcpSocket m_socket;  // last: destroyed first, before what its signals touch
};

// A client on loopback that blocks on its socket: for servers of another
// process, whose start it waits for by trying again.
class BlockingClient {
public:
    // Connects to port on 127.0.0.1, trying again until ms pass or until
    // giveUp() holds (the server's process has ended).
    bool connect(quint16 port, int ms = 10000, const std::function<bool()>& giveUp = {});
    void send(const QByteArray& bytes);
    void send(const QString& frame) { send(frameBytes(frame)); }
    // The next reply frame; nullopt when none comes within ms or the
    // connection ends.
    std::optional<QString> reply(int ms = 5000);
    // Sends frame and collects n reply frames (fewer when the rest does not
    // come within ms or the connection ends).
    QStringList ask(const QString& frame, int n = 1, int ms = 30000);
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    FrameCollector m_replies{FrameCollector::kNoLimit};
};

}  // namespace korvel::test
