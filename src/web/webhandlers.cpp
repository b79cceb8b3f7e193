// What the console's routes answer: the status, the lines, the actions through
// the operator model, /metrics and the page's files.

#include "metrics.h"
#include "webconsole_p.h"

#include "base/environment.h"
#include "base/numbers.h"
#include "base/requestcontext.h"
#include "base/version.h"
#include "db/dbase.h"
#include "db/readerstats.h"
#include "host/operatormodel.h"
#include "host/serverport.h"
#include "host/startup.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrlQuery>

namespace korvel {

namespace {

// ISO text in local time, without an offset. A missing file gives an empty string, so the page
// never gets a made-up date.
QString fileTime(const QFileInfo& f) {
    return f.exists() ? f.lastModified().toString(Qt::ISODate) : QString();
}

// While a web action runs: the boxes it would open come back to the page
// instead of waiting on the desktop; the log and the messages go on as ever.
class PageOperator : public RequestContext {
public:
    PageOperator() : RequestContext(Asker::Operator) {}

    // Answers at once, so the action never waits on a person. A box with only an OK button gets
    // Ok; every other set of buttons gets No, so a question asked during a web action is always
    // declined.
    BoxAnswer showBox(const QString& text, const QString&, BoxIcon, BoxButtons buttons) override {
        m_boxes << text;
        return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::No;
    }
    // Notices go into the same list as the boxes, so boxes() returns both in the order they came
    // up.
    void showNotice(const QString& text, const QString&, BoxIcon) override { m_boxes << text; }
    // There is nobody to type an answer here, so code that asks for text gets nothing back rather
    // than an empty string.
    std::optional<QString> inputBox(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    // The boxes' texts, one line each.
    QString boxes() const {
        QString t = m_boxes.join(QLatin1Char('\n'));
        // A carriage return inside a text would not show as a break on the page: boxes "A\rB" and
        // "C" come out as the three lines A, B and C.
        t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return t;
    }

private:
    QStringList m_boxes;
};

}  // namespace

// Besides being a route's data, this is the success answer of the listen, stop, clear, send and
// disconnect actions: the page learns the state its action left without asking again. It only
// reads, so it may be built at any time.
WebConsole::Reply WebConsole::statusReply() const {
    const Environment& e = env();
    const auto baseJson = [](const QString& name, const QString& path, int number,
                             db::BaseKind kind) {
        const QFileInfo f(path);
        // The last read of it that was refused: its table (empty: the whole
        // file) and cause; null while none was.
        const db::BaseRefusals& refusals = db::readerStats().refusalsOf(kind);
        // The cause alone decides whether there was a refusal. The table cannot, because an empty
        // table with a cause still means something: the whole file was refused.
        const QJsonValue refused = refusals.lastCause.isEmpty()
                                       ? QJsonValue()
                                       : QJsonObject{{QStringLiteral("table"), refusals.lastTable},
                                                     {QStringLiteral("cause"), refusals.lastCause}};
        // A missing file still gives the full set of keys: exists false, size 0, modified empty.
        // The raw number goes out as "connection" beside the yes or no made from it: 3 gives whole
        // true, -2 gives whole false.
        return QJsonObject{{QStringLiteral("name"), name},
                           {QStringLiteral("refused"), refused},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("exists"), f.exists()},
                           {QStringLiteral("size"), double(f.exists() ? f.size() : 0)},
                           {QStringLiteral("modified"), fileTime(f)},
                           // 1 and up: open with its check table; -2: open, table missing.
                           {QStringLiteral("whole"), number > 0},
                           // What is plainly wrong with it, found when it was opened.
                           {QStringLiteral("damage"), QJsonArray::fromStringList(baseDamage(path))},
                           {QStringLiteral("connection"), number}};
    };
    const QString folder = baseFolder();
    QJsonArray bases{
        baseJson(QStringLiteral("База блюд"), nativePath(joinPath(folder, e.DishBaseName)),
                 e.DishBaseNum, db::BaseKind::Dish),
        baseJson(QStringLiteral("База физиологических норм"),
                 nativePath(joinPath(folder, QStringLiteral("fiz_norm.mdb"))), e.NormBaseNum,
                 db::BaseKind::Norms)};
    QJsonArray clients;
    // The serial travels as a string because JSON numbers here are doubles, exact only up to 2^53:
    // 9007199254740993 would arrive as 9007199254740992 and name another connection.
    // clientAction() reads it back as a string, so both sides must change together.
    for (const ConnectionInfo& c : m_model.connections())
        clients.append(QJsonObject{{QStringLiteral("slot"), c.slot},
                                   {QStringLiteral("serial"), QString::number(c.serial)},
                                   {QStringLiteral("address"), c.address},
                                   {QStringLiteral("port"), c.port},
                                   {QStringLiteral("line"), c.line}});
    // Whole seconds by the wall clock, so setting the machine's clock moves this figure too.
    const qint64 uptime = m_model.startedAt().secsTo(QDateTime::currentDateTime());
    return {200,
            "application/json",
            json({{QStringLiteral("type"), QStringLiteral("status")},
                  {QStringLiteral("listening"), m_model.isListening()},
                  {QStringLiteral("port"), m_model.listeningPort()},
                  {QStringLiteral("portText"), m_model.portText()},
                  {QStringLiteral("version"), versionText()},
                  {QStringLiteral("uptime"), double(uptime)},
                  {QStringLiteral("bases"), bases},
                  {QStringLiteral("connections"), clients},
                  {QStringLiteral("lastLog"), double(m_model.log().lastNumber())},
                  {QStringLiteral("lastMess"), double(m_model.messages().lastNumber())}}),
            {}};
}

WebConsole::Reply WebConsole::logReply(const QUrl& url) const {
    const QUrlQuery q(url);
    // Each ring has its own numbering, hence two positions. A missing or unreadable one counts as
    // 0: "?log=120&mess=abc" asks for the log since 120 and the messages since 0.
    const quint64 logAfter = q.queryItemValue(QStringLiteral("log")).toULongLong();
    const quint64 messAfter = q.queryItemValue(QStringLiteral("mess")).toULongLong();
    const auto lines = [](const QList<LineRing::Line>& list) {
        QJsonArray a;
        for (const auto& l : list)
            a.append(QJsonObject{{QStringLiteral("number"), double(l.number)},
                                 {QStringLiteral("time"),
                                  QDateTime::fromMSecsSinceEpoch(l.time).toString(Qt::ISODate)},
                                 {QStringLiteral("text"), l.text}});
        return a;
    };
    return {200,
            "application/json",
            json({{QStringLiteral("log"), lines(m_model.log().since(logAfter))},
                  {QStringLiteral("messages"), lines(m_model.messages().since(messAfter))}}),
            {}};
}

// An action's body is a JSON object, whatever the action.
std::optional<WebConsole::Reply> WebConsole::act(const Call& call,
                                                 Reply (WebConsole::*what)(const QJsonObject&)) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(call.body, &error);
    // An empty body fails as a parse error, and "[]" parses but is no object; both get the same
    // refusal, and the action does not run.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return refusal(Refusal::NotJsonObject);
    // Both ways out of here carry a reply, so an action that goes through act() never leaves the
    // caller without one.
    return (this->*what)(doc.object());
}

WebConsole::Reply WebConsole::stopAction(const QJsonObject&) {
    // As the window's Disconnect, which is disabled while it is stopped.
    if (!m_model.disconnectEnabled())
        return errorReply(409, QStringLiteral("Сервер уже остановлен"));
    // The status must be built after the stop, or the page would be told that the server still
    // listens.
    m_model.stopListening();
    return statusReply();
}

WebConsole::Reply WebConsole::clearLogAction(const QJsonObject&) {
    m_model.clearLog();
    return statusReply();
}

// act() takes a method whose one argument is the body, so the send flag cannot pass through it;
// these two thin methods fix it instead.
WebConsole::Reply WebConsole::sendAction(const QJsonObject& o) {
    return clientAction(o, true);
}

WebConsole::Reply WebConsole::disconnectAction(const QJsonObject& o) {
    return clientAction(o, false);
}

// Send and disconnect name a slot and the serial of its connection.
WebConsole::Reply WebConsole::clientAction(const QJsonObject& o, bool send) {
    // A number that is not whole, such as 1.5, becomes -1 and goes on to the model as that slot. A
    // value of another type also gives -1, but the isDouble() test below refuses it.
    const int slot = o.value(QStringLiteral("slot")).toInt(-1);
    bool serialOk = false;
    // A serial sent as a JSON number is refused: toString() gives an empty string for it, which
    // does not parse.
    const quint64 serial = o.value(QStringLiteral("serial")).toString().toULongLong(&serialOk);
    if (!o.value(QStringLiteral("slot")).isDouble() || !serialOk)
        return refusal(Refusal::SlotAndSerial);
    OperatorModel::Action result;
    if (send) {
        const QJsonValue text = o.value(QStringLiteral("text"));
        // Only the type is checked here. An empty string passes, and the model reports it as
        // EmptyText, answered with 400 below.
        if (!text.isString()) return refusal(Refusal::TextExpected);
        result = m_model.sendMessage(slot, serial, text.toString());
    } else {
        result = m_model.disconnectClient(slot, serial);
    }
    // 400 means the request itself is at fault; 409 means it was well formed but the connection it
    // names is no longer there. There is no default branch, so a new Action value falls through to
    // 409 until it gets a case.
    switch (result) {
        case OperatorModel::Action::Done:
            return statusReply();
        case OperatorModel::Action::EmptyText:
            return errorReply(400, OperatorModel::actionText(result));
        case OperatorModel::Action::NoSuchSlot:
        case OperatorModel::Action::StaleConnection:
            break;
    }
    return errorReply(409, OperatorModel::actionText(result));
}

// Listen as the window's Connect does with its port box: the page's port is
// stored as the box stores it and is the one listened on; without one, the
// last start's port. A text that names no port is refused before anything is
// stored or logged.
WebConsole::Reply WebConsole::listenAction(const QJsonObject& o) {
    if (!m_model.connectEnabled()) return errorReply(409, QStringLiteral("Сервер уже запущен"));
    QString portText = m_model.portText();
    if (o.contains(QStringLiteral("port"))) {
        const QJsonValue given = o.value(QStringLiteral("port"));
        // Both "4401" and 4401 are taken. Any other type, null included, becomes an empty text and
        // is left to listenablePort() to judge.
        portText = given.isString()   ? given.toString()
                   : given.isDouble() ? writeNumber(given.toDouble())
                                      : QString();
        if (!listenablePort(portText)) return errorReply(400, invalidPortText());
        // Stored before the start is tried, and nothing here takes it back when the start fails.
        portBoxChanged(portText);
    }
    // Must exist before startListening() and until its boxes are read: it catches the boxes only
    // while it lives.
    PageOperator page;
    if (!m_model.startListening(portText)) {
        // The server's own explanation is preferred; the general line with the port serves only
        // when no box or notice came up.
        const QString why = page.boxes();
        return errorReply(
            409, why.isEmpty() ? QStringLiteral("Не удалось запустить сервер на порту ") + portText
                               : why);
    }
    return statusReply();
}

WebConsole::Reply WebConsole::metricsReply() const {
    return {200, "text/plain; version=0.0.4; charset=utf-8", m_metrics->text(), {}};
}

WebConsole::Reply WebConsole::staticReply(const QString& path) const {
    struct File {
        const char* path;
        const char* resource;
        const char* type;
    };
    // Paths are compared whole with this table and never joined to a folder, so only the listed
    // names can be served. A new page file needs a row here as well as its resource.
    static const File files[] = {
        {"/", ":/web/index.html", "text/html; charset=utf-8"},
        {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
        {"/console.css", ":/web/console.css", "text/css; charset=utf-8"},
        {"/console.js", ":/web/console.js", "text/javascript; charset=utf-8"},
        {"/inspector.js", ":/web/inspector.js", "text/javascript; charset=utf-8"},
        {"/connection.js", ":/web/connection.js", "text/javascript; charset=utf-8"},
        {"/check.js", ":/web/check.js", "text/javascript; charset=utf-8"},
        {"/favicon.svg", ":/web/favicon.svg", "image/svg+xml"},
    };
    for (const File& f : files) {
        if (path != QLatin1String(f.path)) continue;
        QFile file(QString::fromLatin1(f.resource));
        // A listed resource that cannot be opened ends the search and is answered like an unknown
        // path.
        if (!file.open(QIODevice::ReadOnly)) break;
        return {200, f.type, file.readAll(), {}};
    }
    return refusal(Refusal::NoSuchFile);
}

}  // namespace korvel
