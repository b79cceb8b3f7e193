/*
 * Keeps bounded, numbered copies of the log and message lines while passing operator calls on to
 * an inner operator, and gives views one place to watch and control the server. A line is first
 * stored in its ring, then handed to the inner operator, then announced by a signal carrying its
 * number, so a view can fetch what it missed by number. Listener and client calls are forwarded to
 * the server, whose change signals are relayed. Actions on a client are checked by slot and serial
 * before they reach the server.
 */
#include "operatormodel.h"

#include "net/server.h"

namespace korvel {

// ---- LineRing -------------------------------------------------------------

const LineRing::Line& LineRing::append(const QString& text, qint64 time) {
    // Numbers start at 1, so since(0) returns the whole ring.
    m_lines.push_back({++m_lastNumber, time, text});
    // Counts two bytes per UTF-16 unit: a text of 10 units adds 20.
    m_bytes += text.size() * qsizetype(sizeof(QChar));
    // The newest line always stays, however long it is.
    while (m_lines.size() > 1 && (int(m_lines.size()) > kMaxLines || m_bytes > kMaxBytes)) {
        // The size must be taken off before the pop, while the oldest text still exists.
        m_bytes -= m_lines.front().text.size() * qsizetype(sizeof(QChar));
        m_lines.pop_front();
    }
    // The reference holds only until this line is dropped or the ring is cleared; the callers here
    // copy the number out at once.
    return m_lines.back();
}

// The last number is kept, so lines added later still count as new to a view that remembers an
// older number.
void LineRing::clear() {
    m_lines.clear();
    m_bytes = 0;
}

QList<LineRing::Line> LineRing::since(quint64 after) const {
    QList<Line> result;
    for (auto it = m_lines.rbegin(); it != m_lines.rend() && it->number > after; ++it)
        result.prepend(*it);
    return result;
}

// ---- OperatorModel --------------------------------------------------------

OperatorModel::OperatorModel(Server& server, Operator* inner, QObject* parent)
    : QObject(parent),
      m_server(server),
      m_inner(inner ? inner : &currentOperator()),
      m_startedAt(QDateTime::currentDateTime()) {
    // One controlsChanged of the server is relayed as two signals, listeningChanged first. Since
    // starting and stopping emit listeningChanged themselves, receivers should read the state
    // again rather than count signals.
    connect(&m_server, &Server::connectionsChanged, this, &OperatorModel::connectionsChanged);
    connect(&m_server, &Server::controlsChanged, this, &OperatorModel::listeningChanged);
    connect(&m_server, &Server::controlsChanged, this, &OperatorModel::controlsChanged);
}

bool OperatorModel::connectEnabled() const {
    return m_server.connectEnabled();
}

bool OperatorModel::disconnectEnabled() const {
    return m_server.disconnectEnabled();
}

QString OperatorModel::trayToolTip() const {
    return m_server.trayToolTip();
}

// The range is tested first, so the server is not asked for a slot outside its table.
bool OperatorModel::isConnected(int slot) const {
    return slot >= 0 && slot < Server::kSlotCount && m_server.slot(slot).isConnected();
}

void OperatorModel::sendFrame(int slot, const QString& text) {
    m_server.SendCommand(text, slot);
}

void OperatorModel::setFrameObserver(
    std::function<void(int command, qint64 nanoseconds)> observer) {
    m_server.setFrameObserver(std::move(observer));
}

quint64 OperatorModel::refusedConnections() const {
    return m_server.refusedConnections();
}

quint64 OperatorModel::oversizedFrames() const {
    return m_server.oversizedFrames();
}

// Hands the role back to the inner operator only if this model still holds it; an operator
// installed in the meantime is left alone. The inner operator must therefore outlive the model.
OperatorModel::~OperatorModel() {
    if (&currentOperator() == this) setCurrentOperator(m_inner);
}

BoxAnswer OperatorModel::showBox(const QString& text, const QString& title, BoxIcon icon,
                                 BoxButtons buttons) {
    return m_inner->showBox(text, title, icon, buttons);
}

void OperatorModel::showNotice(const QString& text, const QString& title, BoxIcon icon) {
    m_inner->showNotice(text, title, icon);
}

std::optional<QString> OperatorModel::inputBox(const QString& prompt, const QString& title,
                                               const QString& defaultText) {
    return m_inner->inputBox(prompt, title, defaultText);
}

void OperatorModel::setBusy(bool busy) {
    m_inner->setBusy(busy);
}

void OperatorModel::writeLog(const QString& text) {
    // The number is copied because a later append may drop the line it belongs to. The line is in
    // the ring before the signal goes out, so a receiver can already read it there.
    const quint64 number = m_log.append(text, QDateTime::currentMSecsSinceEpoch()).number;
    m_inner->writeLog(text);
    emit logAppended(number, text);
}

void OperatorModel::writeMess(const QString& text) {
    const quint64 number = m_mess.append(text, QDateTime::currentMSecsSinceEpoch()).number;
    m_inner->writeMess(text);
    emit messAppended(number, text);
}

// The page shows a client's text as it is (inserted as text only); the
// operator behind gets the line with its control characters made visible.
void OperatorModel::writeQuotedLog(const QString& text, const QString& streamText) {
    const quint64 number = m_log.append(text, QDateTime::currentMSecsSinceEpoch()).number;
    m_inner->writeQuotedLog(text, streamText);
    emit logAppended(number, text);
}

void OperatorModel::writeQuotedMess(const QString& text, const QString& streamText) {
    const quint64 number = m_mess.append(text, QDateTime::currentMSecsSinceEpoch()).number;
    m_inner->writeQuotedMess(text, streamText);
    emit messAppended(number, text);
}

bool OperatorModel::isListening() const {
    return m_server.isListening();
}

quint16 OperatorModel::listeningPort() const {
    return m_server.listeningPort();
}

bool OperatorModel::startListening(const QString& portText) {
    // Remembered before the attempt, so even a failed start leaves its text for the next start
    // without one.
    m_portText = portText;
    const bool ok = m_server.startListening(portText);
    // Emitted after a failure too, so that views show the real state.
    emit listeningChanged();
    return ok;
}

void OperatorModel::stopListening() {
    m_server.stopListening();
    emit listeningChanged();
}

void OperatorModel::clearLog() {
    // Only the ring is emptied; lines already passed to the inner operator are not recalled.
    m_log.clear();
    emit logCleared();
}

QList<ConnectionInfo> OperatorModel::connections() const {
    QList<ConnectionInfo> result;
    const QStringList lines = m_server.statisticsLines();
    const QList<int> connected = m_server.connectedSlots();
    // Slots and statistics lines are paired by position, which relies on the server giving both
    // lists in the same order. A slot with no matching line gets an empty text.
    for (qsizetype i = 0; i < connected.size(); ++i) {
        const ClientSlot& s = m_server.slot(connected[i]);
        result.append({s.index(), s.serial(), s.remoteHostIP(), s.remotePort(),
                       i < lines.size() ? lines[i] : QString()});
    }
    return result;
}

QStringList OperatorModel::statisticsLines() const {
    return m_server.statisticsLines();
}

int OperatorModel::connectedCount() const {
    return m_server.connectedCount();
}

void OperatorModel::Discon(const std::optional<QString>& selectedLine) {
    m_server.Discon(selectedLine);
}

void OperatorModel::Send_Mess(const std::optional<QString>& selectedLine) {
    m_server.Send_Mess(selectedLine);
}

// The serial guards against a slot that was reused: if a page shows slot 2 with serial 7 and
// another client now sits there with serial 9, the action is refused as StaleConnection.
OperatorModel::Action OperatorModel::check(int slot, quint64 serial) const {
    if (slot < 0 || slot >= Server::kSlotCount) return Action::NoSuchSlot;
    const ClientSlot& s = m_server.slot(slot);
    if (!s.isConnected() || s.serial() != serial) return Action::StaleConnection;
    return Action::Done;
}

OperatorModel::Action OperatorModel::disconnectClient(int slot, quint64 serial) {
    const Action a = check(slot, serial);
    if (a == Action::Done) m_server.disconnectSlot(slot);
    return a;
}

OperatorModel::Action OperatorModel::sendMessage(int slot, quint64 serial, const QString& text) {
    // The connection is checked before the text, so an empty message to a client that has left
    // reports StaleConnection, not EmptyText.
    const Action a = check(slot, serial);
    if (a != Action::Done) return a;
    // As the console's input box: an empty text sends nothing.
    if (text.isEmpty()) return Action::EmptyText;
    m_server.SendCommand(QStringLiteral("$Mess=") + text, slot);
    return Action::Done;
}

// Done gives an empty text, so a caller can treat any nonempty result as a refusal to show.
QString OperatorModel::actionText(Action action) {
    switch (action) {
        case Action::Done:
            return QString();
        case Action::NoSuchSlot:
            return QStringLiteral("Ошибка идентификации клиента!");
        case Action::StaleConnection:
            return QStringLiteral("Не выбран клиент для отключения!");
        case Action::EmptyText:
            return QStringLiteral("Сообщение не отправлено: пустой текст");
    }
    // Reached only by a value outside the enumerators; a new Action needs its own case above, or
    // its refusal would read as success.
    return QString();
}

}  // namespace korvel
