#include "support/testclient.h"

#include <QDeadlineTimer>
#include <QThread>

namespace korvel::test {

bool BlockingClient::connect(quint16 port, int ms, const std::function<bool()>& giveUp) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !(giveUp && giveUp())) {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (m_socket.waitForConnected(1000)) return true;
        m_socket.abort();
        QThread::msleep(50);
    }
    return false;
}

void BlockingClient::send(const QByteArray& bytes) {
    m_socket.write(bytes);
    while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(5000)) {
    }
}

std::optional<QString> BlockingClient::reply(int ms) {
    QDeadlineTimer deadline(ms);
    for (;;) {
        if (auto f = m_replies.takeFrame()) return frameText(*f);
        if (deadline.hasExpired() ||
            !m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return std::nullopt;
        m_replies.feed(m_socket.readAll());
    }
}

QStringList BlockingClient::ask(const QString& frame, int n, int ms) {
    send(frame);
    QDeadlineTimer deadline(ms);
    QStringList replies;
    while (replies.size() < n) {
        const auto r = reply(int(qMax<qint64>(1, deadline.remainingTime())));
        if (!r) break;
        replies.append(*r);
    }
    return replies;
}

}  // namespace korvel::test
