#pragma once

// Helpers of the network tests: waiting on the event loop, a loopback client
// that collects reply frames, and a norms base written by the Jet writer.

#include "base/plainoperator.h"
#include "net/framecollector.h"
#include "net/wire.h"
#include "support/eventloop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

// Readable texts in the failure messages of the tests.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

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

// Installs a PlainOperator as the current operator for its lifetime.
class OperatorScope {
public:
    OperatorScope() { setCurrentOperator(&op); }
    ~OperatorScope() { setCurrentOperator(nullptr); }
    PlainOperator op;
};

// Writes a norms base (fiz_norm.mdb) into dir with the tables given, and
// opens it as the norms connection (env().NormBaseNum). Returns the number.
struct NormRow {
    QVariant code, group, kfa, vozr, en, bel, bg, gir, ug, pv;
};
int openNormsBase(const QTemporaryDir& dir, const QList<QPair<QString, QList<NormRow>>>& tables,
                  const QStringList& dropColumns = {});
// The two rows of man and one of girl used by the server tests.
int openStandardNormsBase(const QTemporaryDir& dir);

}  // namespace korvel::test
