#pragma once

#include "clientslot.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>

class QTcpServer;
#include <QTcpSocket>

namespace korvel {

// The client service: the listener and the ten connection slots, on the
// single thread of the Qt event loop. It owns the sockets and the receive
// buffers for the whole run; the console window and the tray observe it
// (connectionsChanged, controlsChanged) and drive it (startListening,
// stopListening, Discon, Send_Mess). It never holds a widget: boxes, the
// input box and the log go through the current operator.
//
// Event model: a frame is served completely before the next one of any
// slot, and its replies are written to the socket as they are made. Slots
// with frames waiting are served one frame each in turn, in arrival order
// within a slot, so one client's backlog delays another by one request at
// most. A slot holding a complete frame not yet served is not read from (the
// rest waits in the kernel). While a modal box, question or input box is
// open (ModalState), nothing is served and no connection or close is
// handled; afterwards service resumes in turn.
//
// Bounds: a frame longer than FrameCollector::kLimit closes its slot; so do
// more than kOutputLimit bytes of replies waiting for a client that does not
// read them, and (when set) a frame not complete within the frame timeout.
class Server : public QObject {
    Q_OBJECT
public:
    static constexpr int kSlotCount = 10;  // slots 0 .. 9
    // Reply bytes that may wait for one client; a reply always goes out
    // whole, the limit is judged before the next one is queued.
    static constexpr qint64 kOutputLimit = qint64(4) << 20;

    explicit Server(QObject* parent = nullptr);
    ~Server() override;

    // Start listening (the connect button, the tray item "on", the end of the
    // console's load sequence): closes the listener, listens on the port in
    // portText (a whole number 0..65535; 0 lets the system choose, see
    // listeningPort()) on the listen address (every IPv4 address unless
    // setListenAddress chose one), logs
    //   "Сервер запущен. dd.mm.yyyy hh:mm. Слушаем порт: " + portText
    // (for port 0, the number of the port the system gave instead),
    // disables connect / enables disconnect and refreshes the statistics.
    // Connected clients stay connected.
    // A text that is not a port, or a port that cannot be bound, is logged and
    // shown in an ErrorBox; the controls stay as they were and a listener that
    // was running before goes on. Returns whether the server now listens on
    // the requested port.
    bool startListening(const QString& portText);
    // Stop listening (the disconnect button, the tray item "off"): closes the
    // listener and every slot, enables connect / disables disconnect,
    // refreshes the statistics and logs "Сервер остановлен! dd.mm.yyyy hh:mm".
    void stopListening();

    // Why the last startListening failed (the system's text, or that the
    // text is not a port); empty after a success.
    QString listenError() const { return m_listenError; }

    bool isListening() const;
    // The bound port while listening, else 0.
    quint16 listeningPort() const;

    // The state of the connect button cCon / tray item 4 ("Включить") and
    // of the disconnect button cDisCon / tray item 5 ("Выключить"). Before
    // the first start: connect enabled, disconnect disabled.
    bool connectEnabled() const { return m_connectEnabled; }
    bool disconnectEnabled() const { return m_disconnectEnabled; }

    // The slots, 0 .. 9.
    ClientSlot& slot(int n) { return *m_slots[n]; }
    const ClientSlot& slot(int n) const { return *m_slots[n]; }
    // Connected slots (state 7), in slot order.
    QList<int> connectedSlots() const;
    // One line per connected slot, in slot order: "0 - 127.0.0.1 (1032)".
    QStringList statisticsLines() const;
    int connectedCount() const;
    // "Лирдана :: " + version (1.0.0) + " (" + count + " подлючений)".
    QString trayToolTip() const;

    // Send one frame (text + end marker) on a slot. Not connected (or n out
    // of 0..9): nothing happens and nothing is reported. A send refused
    // because the socket is no longer in a state to send: the notice
    // "Потеряно подключение к серверу" CR "повторите попытку подключения" CR
    // "Возможно сервер занят" (shown without blocking). Any other send error:
    // the log line "Ошибка отправки запроса! " + description +
    // "Dish_Cli - SendCommand, " + number. Never reports failure to the caller.
    void SendCommand(const QString& text, int n);

    // The operator's disconnect of the client on the selected statistics line
    // (nullopt: no line selected): sends "$Mess=Администратор системы
    // отключил Вас!", closes the slot, refreshes the statistics. Errors:
    // ErrorBox "Не выбран клиент для отключения!" / "Ошибка идентификации
    // клиента!".
    void Discon(const std::optional<QString>& selectedLine);
    // Discon's work once the slot is known: the farewell "$Mess=", the close,
    // the statistics. A slot that is not connected is only closed.
    void disconnectSlot(int n);
    // The operator's message to the client on the selected line: asks for the
    // text in the input box "Отправка сообщений" and sends "$Mess=" + text
    // unless cancelled or empty. Same errors as Discon.
    void Send_Mess(const std::optional<QString>& selectedLine);

    // The slot number that a statistics line names: the text before its first
    // "-", less its last character, read as a number; nullopt when that is not
    // the number of a slot.
    static std::optional<int> slotOfLine(const QString& line);

    // Time source of the start and stop lines (tests inject a fixed clock).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // Builds the socket of every accepted connection (tests inject sockets
    // that fail on write). The default makes a plain QTcpSocket.
    void setSocketFactory(std::function<QTcpSocket*()> factory);

    // Called after every frame served, with the dispatcher's command that
    // served it (its place in the table, -1 for a frame it does not know)
    // and the time its service took (the operator's metrics); empty by
    // default, and then no clock is read.
    using FrameObserver = std::function<void(int command, qint64 nanoseconds)>;
    void setFrameObserver(FrameObserver observer) { m_frameObserver = std::move(observer); }
    // Connections closed at once for want of a free slot or of descriptors,
    // and slots closed for a frame that grew past the collector's limit,
    // since the start.
    quint64 refusedConnections() const { return m_refusedConnections; }
    quint64 oversizedFrames() const { return m_oversizedFrames; }

    // Containment, from the settings Server.Address, Server.AllowFrom and
    // Server.FrameTimeout (see README.md).
    // The address to listen on from the next startListening; the empty text
    // is every IPv4 address, "::" every IPv6 and IPv4 address, and an
    // IPv4-mapped address (::ffff:127.0.0.1) is its IPv4 address. For a
    // text that is not an address it returns false, and startListening fails
    // (logged and shown like a port that cannot be bound) until an address
    // is set.
    bool setListenAddress(const QString& address);
    // Clients are accepted only from these addresses and networks
    // ("192.168.1.0/24, 10.0.0.5, fd00::/8", separated by commas, semicolons
    // or blanks); others are closed at once, with one log line per address
    // per minute. An IPv4 address and its IPv4-mapped form are the same
    // client. The empty (or blank) text accepts every client. Returns the
    // entries that are neither an address nor a network; they match
    // nothing, so a list that names no address or network at all (only
    // such entries, or only separators) accepts no client
    // (refusesEveryClient).
    QStringList setAllowFrom(const QString& list);
    bool refusesEveryClient() const;
    // A frame must be complete within this many seconds of its first byte,
    // or the slot is closed with a log line; 0 is no limit. A connection that
    // sends nothing is never limited.
    void setFrameTimeout(int seconds);

    // What waits for service while a modal is open (for tests): connections
    // not yet taken, slots with unserved bytes or an unhandled close.
    int heldEventCount() const;

signals:
    // A slot was taken or freed, or the listener changed: time for Show_Stat.
    void connectionsChanged();
    // connectEnabled() / disconnectEnabled() changed.
    void controlsChanged();

private:
    class Listener;

    // The slot of the selected line, or nullopt after the box that says why
    // there is none (no line selected, or a line that names no slot).
    static std::optional<int> selectedSlot(const std::optional<QString>& selectedLine);
    void schedule();
    void serveTurn();
    bool hasWork();
    void acceptConnections();
    void readInput(ClientSlot& slot);
    void handleClose(ClientSlot& slot);
    void closeSlot(ClientSlot& slot, const QString& reason);
    void send(const QString& text, int n, bool reply);
    void checkFrameTimes();
    bool allowed(const QHostAddress& address) const;
    void acceptPending();
    // Accepting failed for want of descriptors (closed: connections already
    // closed for it): refuses the connections waiting, rests, logs once a
    // minute.
    void outOfDescriptors(int closed, const QString& reason);
    void resumeAccepting();
    void refuse(QTcpSocket* socket);
    void setControls(bool listening);
    QString stamp() const;
    friend class SlotSink;

    Listener* m_listener = nullptr;
    QString m_listenError;
    std::array<ClientSlot*, kSlotCount> m_slots{};
    int m_nextTurn = 0;  // the slot whose turn comes first in the next round
    bool m_serving = false;
    bool m_scheduled = false;
    bool m_connectEnabled = true;
    bool m_disconnectEnabled = false;
    std::function<QDateTime()> m_clock;
    FrameObserver m_frameObserver;
    quint64 m_refusedConnections = 0;
    quint64 m_oversizedFrames = 0;

    QHostAddress m_address;
    QString m_badAddress;  // a listen address that is none
    struct Network {
        QHostAddress address;
        int prefix;
    };
    std::optional<QList<Network>> m_allowFrom;
    QHash<QString, qint64> m_refusedAt;  // address -> when its refusal was last logged
    qint64 m_frameTimeoutMs = 0;
    std::array<qint64, kSlotCount> m_frameStart{};  // ms of a frame's first byte, 0: none
    QTimer* m_frameTimer = nullptr;
    QTimer* m_acceptRest = nullptr;  // runs while accepting rests
    int m_reserveFd = -1;
    qint64 m_descriptorLogAt = 0;      // ms of the last line on lacking descriptors
    quint64 m_descriptorRefusals = 0;  // connections closed for it since that line
};

}  // namespace korvel
