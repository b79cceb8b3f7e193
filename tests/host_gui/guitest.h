#pragma once

// Helpers of the widget tests: waiting on the event loop, answering the next
// modal dialog that opens, and a loopback client that collects frames.

#include "base/codec.h"
#include "net/wire.h"
#include "support/eventloop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

namespace korvel::test {

// What a modal dialog showed, as the test saw it.
struct SeenDialog {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString label;  // an input dialog's prompt
};

// Once the next modal dialog is open, records it and runs act on it (which
// must close it). The result fills in when that happens.
inline std::shared_ptr<SeenDialog> onNextModal(std::function<void(QWidget*)> act) {
    auto seen = std::make_shared<SeenDialog>();
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        timer->stop();
        timer->deleteLater();
        seen->seen = true;
        seen->title = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            seen->text = box->text();
            seen->icon = box->icon();
            seen->buttons = box->standardButtons();
        } else if (auto* input = qobject_cast<QInputDialog*>(w)) {
            seen->label = input->labelText();
        }
        act(w);
    });
    timer->start();
    return seen;
}

// Answers the next message box with that button.
inline std::shared_ptr<SeenDialog> answerNextBox(QMessageBox::StandardButton button) {
    return onNextModal([button](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            if (QAbstractButton* b = box->button(button)) {
                b->click();
                return;
            }
        }
        w->close();
    });
}

// Answers the next input box with text (nullopt: Cancel).
inline std::shared_ptr<SeenDialog> answerNextInput(std::optional<QString> text) {
    return onNextModal([text](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        if (!input) {
            w->close();
            return;
        }
        if (text) {
            input->setTextValue(*text);
            input->accept();
        } else {
            input->reject();
        }
    });
}

// A client on loopback; frames are collected as the event loop runs.
class Client {
public:
    Client() {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            m_bytes += m_socket.readAll();
            qsizetype at;
            while ((at = m_bytes.indexOf(kFrameMarkerBytes)) >= 0) {
                m_frames.append(decodeCp1251(m_bytes.left(at)));
                m_bytes.remove(0, at + kFrameMarkerBytes.size());
            }
        });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
    }
    bool connectTo(quint16 port) {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QString& text) {
        m_socket.write(encodeCp1251(text) + kFrameMarkerBytes);
        m_socket.flush();
    }
    bool waitFrames(int n, int ms = 5000) {
        return waitUntil([&] { return m_frames.size() >= n; }, ms);
    }
    bool waitClosed(int ms = 5000) {
        return waitUntil([&] { return m_closed; }, ms);
    }
    const QStringList& frames() const { return m_frames; }
    bool closed() const { return m_closed; }
    quint16 localPort() const { return m_socket.localPort(); }

private:
    QByteArray m_bytes;
    QStringList m_frames;
    bool m_closed = false;
    QTcpSocket m_socket;  // last: destroyed first, before what its signals touch
};

}  // namespace korvel::test
