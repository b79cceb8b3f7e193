#pragma once

#include "base/operator.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <QStringList>
#include <functional>

#include <deque>
#include <optional>

namespace korvel {

class Server;

// The newest lines of one text sink, bounded both in lines and in
// characters, each with a number that grows for the whole run (so a view
// that has seen up to number N asks for what came after it).
class LineRing {
public:
    struct Line {
        quint64 number = 0;
        qint64 time = 0;  // milliseconds since the epoch (cheap to take per line)
        QString text;
    };

    static constexpr int kMaxLines = 1000;
    static constexpr qsizetype kMaxBytes = 1024 * 1024;  // UTF-16 bytes of the texts

    const Line& append(const QString& text, qint64 time);
    void clear();
    // The lines with a number above `after`, oldest first.
    QList<Line> since(quint64 after) const;
    int size() const { return int(m_lines.size()); }
    qsizetype bytes() const { return m_bytes; }
    quint64 lastNumber() const { return m_lastNumber; }

private:
    std::deque<Line> m_lines;
    qsizetype m_bytes = 0;
    quint64 m_lastNumber = 0;
};

// One connected client as the operator sees it.
struct ConnectionInfo {
    int slot = -1;
    quint64 serial = 0;
    QString address;
    quint16 port = 0;
    QString line;  // the statistics line, "0 - 127.0.0.1 (1032)"
};

// The operator's functions of the server, shared by the console window and
// the web console: the listener's state and port, the server log and the
// clients' messages (kept in rings), the connected clients, a message to
// one client, disconnecting one, starting and stopping, clearing the log.
//
// It stands in front of the process's real operator (the Qt widgets of
// korvel, the plain one of korveld): installed as the current operator, it
// keeps a copy of every log and message line and passes everything on
// unchanged.
class OperatorModel : public QObject, public Operator {
    Q_OBJECT
public:
    // `inner` is not owned; nullptr means the current operator at the time
    // of construction.
    explicit OperatorModel(Server& server, Operator* inner = nullptr, QObject* parent = nullptr);
    ~OperatorModel() override;

    Operator& inner() const { return *m_inner; }
    // Whether this is the model of `server`.
    bool serves(const Server& server) const { return &m_server == &server; }

    // ---- Operator: passed on, the two sinks copied into the rings -------
    BoxAnswer showBox(const QString& text, const QString& title, BoxIcon icon,
                      BoxButtons buttons) override;
    void showNotice(const QString& text, const QString& title, BoxIcon icon) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    void setBusy(bool busy) override;
    void writeLog(const QString& text) override;
    void writeMess(const QString& text) override;
    void writeQuotedLog(const QString& text, const QString& streamText) override;
    void writeQuotedMess(const QString& text, const QString& streamText) override;

    const LineRing& log() const { return m_log; }
    const LineRing& messages() const { return m_mess; }

    // ---- the listener ---------------------------------------------------
    bool isListening() const;
    quint16 listeningPort() const;
    // The port text of the last start (the console's box, or the start-up
    // port); a start without a text of its own uses it.
    QString portText() const { return m_portText; }
    bool startListening(const QString& portText);
    bool startListening() { return startListening(m_portText); }
    void stopListening();
    // Empties the server log (the clients' messages stay).
    void clearLog();
    // The console's controls: Connect while it may start, Disconnect while
    // it may stop (controlsChanged tells of a change); the tray's tooltip.
    bool connectEnabled() const;
    bool disconnectEnabled() const;
    QString trayToolTip() const;

    // ---- the clients ----------------------------------------------------
    QList<ConnectionInfo> connections() const;
    QStringList statisticsLines() const;
    int connectedCount() const;

    bool isConnected(int slot) const;
    // Sends text as it stands, as one frame, to the client in slot (the
    // console's command box).
    void sendFrame(int slot, const QString& text);

    // The console's actions on the selected statistics line, with their boxes.
    void Discon(const std::optional<QString>& selectedLine);
    void Send_Mess(const std::optional<QString>& selectedLine);

    // The same actions named by slot and connection serial, with no box: the
    // result tells the caller what the box would have said.
    enum class Action { Done, NoSuchSlot, StaleConnection, EmptyText };
    Action disconnectClient(int slot, quint64 serial);
    // Sends "$Mess=" + text, as the console's input box does.
    Action sendMessage(int slot, quint64 serial, const QString& text);
    // The box's text for a refused action ("Ошибка идентификации клиента!" ...).
    static QString actionText(Action action);

    // When the model started (the server's uptime).
    QDateTime startedAt() const { return m_startedAt; }

    // ---- the counters ---------------------------------------------------
    // Told of every frame served, with the time its service took.
    // The command is the dispatcher's (net/dispatcher.h), -1 for a frame it
    // does not know.
    void setFrameObserver(std::function<void(int command, qint64 nanoseconds)> observer);
    // Connections closed at once because all slots were taken; frames past
    // the size limit.
    quint64 refusedConnections() const;
    quint64 oversizedFrames() const;

signals:
    void logAppended(quint64 number, const QString& text);
    void messAppended(quint64 number, const QString& text);
    void logCleared();
    void connectionsChanged();
    void listeningChanged();
    // connectEnabled() / disconnectEnabled() changed.
    void controlsChanged();

private:
    Action check(int slot, quint64 serial) const;

    Server& m_server;
    Operator* m_inner;
    LineRing m_log;
    LineRing m_mess;
    QString m_portText;
    QDateTime m_startedAt;
};

}  // namespace korvel
