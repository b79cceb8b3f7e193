#include "webconsole.h"

#include "inspector.h"
#include "metrics.h"

#include "base/entrypoint.h"
#include "base/environment.h"
#include "base/installpaths.h"
#include "base/modalstate.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/requestcontext.h"
#include "base/settings.h"
#include "base/version.h"
#include "db/dbase.h"
#include "db/readerstats.h"
#include "host/operatormodel.h"
#include "host/serverport.h"
#include "host/startup.h"
#include "net/server.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>

// The page's files live in this static library; they are registered by hand,
// since nothing else would pull them into the program.
static void initPageResources() {
    Q_INIT_RESOURCE(web);
}

namespace korvel {

namespace {

const QByteArray kCookieName = "korvel_session";
const QByteArray kCsrfHeader = "x-korvel-csrf";
// Set on a socket that became a push channel: it is quiet by nature, and
// not closed as idle (the status pushed every few seconds keeps it in use).
constexpr char kPushChannelProperty[] = "korvelPushChannel";

QByteArray randomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator* g = QRandomGenerator::system();
    for (int i = 0; i < bytes; ++i) raw[i] = char(g->bounded(256));
    return raw.toHex();
}

// Compares secrets in a time that does not depend on where they differ.
bool sameSecret(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

QByteArray header(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return QByteArray();
}

// The host part of a Host header ("localhost:4401" -> "localhost",
// "[::1]:4401" -> "::1"), lower case.
QString hostPart(const QByteArray& hostHeader) {
    QString h = QString::fromLatin1(hostHeader).trimmed().toLower();
    if (h.startsWith(QLatin1Char('['))) {
        const qsizetype end = h.indexOf(QLatin1Char(']'));
        return end > 0 ? h.mid(1, end - 1) : QString();
    }
    const qsizetype colon = h.indexOf(QLatin1Char(':'));
    return colon >= 0 ? h.left(colon) : h;
}

QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

const QString kWebEntry = QStringLiteral("web");

QByteArray errorJson(const QString& text) {
    return json({{QStringLiteral("error"), text}});
}

bool isLoopback(const QHostAddress& a) {
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    if (v4) return (ip >> 24) == 127;
    return a.isLoopback();
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 421:
            return "Misdirected Request";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// A port below 1024 is the system's to give: kept from every user who might
// bind it first and take the operator's token. net.ipv4.ip_unprivileged_port_start
// can open it to all; that is said at start.
void warnIfPortOpenToAll(quint16 port, const std::function<void(const QString&)>& warn) {
    if (port == 0 || port >= 1024) return;
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    if (!f.open(QIODevice::ReadOnly)) return;
    bool ok = false;
    const int start = f.readAll().trimmed().toInt(&ok);
    if (ok && start <= port)
        warn(QStringLiteral("Веб-консоль: порт %1 может занять любой пользователь этой машины "
                            "(net.ipv4.ip_unprivileged_port_start = %2); пока korveld не "
                            "запущен, чужая программа на этом порту получит токен")
                 .arg(port)
                 .arg(start));
}

QString fileTime(const QFileInfo& f) {
    return f.exists() ? f.lastModified().toString(Qt::ISODate) : QString();
}

// While a web action runs: the boxes it would open come back to the page
// instead of waiting on the desktop; the log and the messages go on as ever.
class PageOperator : public RequestContext {
public:
    PageOperator() : RequestContext(Asker::Operator) {}

    BoxAnswer showBox(const QString& text, const QString&, BoxIcon, BoxButtons buttons) override {
        m_boxes << text;
        return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::No;
    }
    void showNotice(const QString& text, const QString&, BoxIcon) override { m_boxes << text; }
    std::optional<QString> inputBox(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    // The boxes' texts, one line each.
    QString boxes() const {
        QString t = m_boxes.join(QLatin1Char('\n'));
        t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return t;
    }

private:
    QStringList m_boxes;
};

}  // namespace

// ---- configuration ----------------------------------------------------------

QString readTokenFile(const QString& path, QString* problem) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        *problem = QStringLiteral("файл токена %1 не найден").arg(path);
        return QString();
    }
    if (!S_ISREG(st.st_mode)) {
        *problem = QStringLiteral("файл токена %1 не является файлом").arg(path);
        return QString();
    }
    if ((st.st_mode & 077) != 0) {
        *problem = QStringLiteral("файл токена %1 доступен не только владельцу (нужен режим 0600)")
                       .arg(path);
        return QString();
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("файл токена %1 не читается: %2").arg(path, f.errorString());
        return QString();
    }
    const QString token = QString::fromUtf8(f.readLine(4096)).trimmed();
    if (token.isEmpty()) {
        *problem = QStringLiteral("файл токена %1 пуст").arg(path);
        return QString();
    }
    const QString weak = tokenWeakness(token);
    if (!weak.isEmpty()) {
        *problem = QStringLiteral("токен в файле %1 слишком слабый: %2").arg(path, weak);
        return QString();
    }
    return token;
}

QString tokenWeakness(const QString& token) {
    bool hexOnly = true;
    for (const QChar c : token) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return QStringLiteral("допустимы только печатные знаки ASCII без пробелов");
        hexOnly = hexOnly && isxdigit(c.unicode());
    }
    QString counted = token;
    while (counted.endsWith(QLatin1Char('='))) counted.chop(1);
    const int needed = hexOnly ? 32 : 22;
    if (counted.size() < needed)
        return QStringLiteral(
                   "%1 знаков, нужно не меньше %2 (128 бит: 32 шестнадцатеричные цифры или 22 "
                   "знака base64), например: head -c 32 /dev/urandom | base64")
            .arg(counted.size())
            .arg(needed);
    return QString();
}

WebConfig WebConfig::read(const WebSwitches& switches, bool enabledByDefault, QString* problem) {
    const QString group = QStringLiteral("Web");
    WebConfig c;
    const QString enabled =
        readGroupSetting(group, QStringLiteral("Enabled"),
                         enabledByDefault ? QStringLiteral("True") : QStringLiteral("False"));
    const QString e = enabled.trimmed().toLower();
    c.enabled = e == QLatin1String("true") || e == QLatin1String("1") ||
                e == QLatin1String("yes") || e == QLatin1String("on");
    c.address = readGroupSetting(group, QStringLiteral("Address"), c.address).trimmed();
    bool ok = false;
    const uint port = readGroupSetting(group, QStringLiteral("Port"), QStringLiteral("4401"))
                          .trimmed()
                          .toUInt(&ok);
    if (ok && port <= 65535) c.port = quint16(port);
    c.tokenFile = readGroupSetting(group, QStringLiteral("TokenFile"), QString()).trimmed();
    const QString tokenSetting =
        readGroupSetting(group, QStringLiteral("Token"), QString()).trimmed();
    for (const QString& h :
         readGroupSetting(group, QStringLiteral("AllowedHosts"), QString()).split(u','))
        if (!h.trimmed().isEmpty()) c.allowedHosts.append(h.trimmed().toLower());

    if (switches.address) {
        c.enabled = true;
        c.address = *switches.address;
        c.port = switches.port.value_or(c.port);
    }
    if (switches.disabled) c.enabled = false;
    // The token itself never stands in the shared settings file: "none" is
    // the one value Token takes.
    if (tokenSetting.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        c.tokenless = true;
        c.tokenFile.clear();
        return c;
    }
    if (!tokenSetting.isEmpty()) {
        *problem = QStringLiteral(
            "Web.Token принимает только none (без токена); токен хранится в файле "
            "(Web.TokenFile)");
        return c;
    }
    // An installation's token (the korveld package makes one at install)
    // serves when the settings name none; with neither, the console makes
    // its own at start.
    if (c.tokenFile.isEmpty()) {
        const QString installed = installedSysconfDir() + QStringLiteral("/web-token");
        if (QFileInfo::exists(installed)) c.tokenFile = installed;
    }
    if (c.tokenFile.isEmpty())
        c.generateToken = true;
    else
        c.token = readTokenFile(c.tokenFile, problem);
    return c;
}

// ---- the bounded listener ---------------------------------------------------

// Accepts at most kMaxConnections at a time, caps what each may hold
// unread, and closes the ones that stay idle.
class WebConsole::Listener : public QTcpServer {
public:
    explicit Listener(WebConsole& console) : QTcpServer(&console), m_console(console) {}

    int open() {
        m_sockets.removeIf([](const QPointer<QTcpSocket>& s) {
            return !s || s->state() == QAbstractSocket::UnconnectedState;
        });
        return int(m_sockets.size());
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (open() >= kMaxConnections) {
            socket->write(httpBytes(refusal(Refusal::TooManyConnections)));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(1000, socket, &QObject::deleteLater);
            return;
        }
        m_sockets.append(socket);
        // What a socket may hold unread: one request of the largest size. A
        // longer one is refused at once below.
        socket->setReadBufferSize(kMaxRequestBytes + 1);
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(m_console.m_idleMs);
        connect(idle, &QTimer::timeout, socket, [socket] {
            if (socket->property(kPushChannelProperty).toBool()) return;
            socket->abort();
        });
        idle->start();
        const auto touch = [idle] { idle->start(); };
        connect(socket, &QTcpSocket::bytesWritten, idle, touch);
        // Runs before the HTTP server's own reading, which is connected later.
        connect(socket, &QTcpSocket::readyRead, idle, [socket, idle] {
            idle->start();
            if (socket->bytesAvailable() > kMaxRequestBytes) {
                socket->readAll();
                socket->write(httpBytes(refusal(Refusal::TooLargeToRead)));
                socket->disconnectFromHost();
            }
        });
        addPendingConnection(socket);
    }

private:
    WebConsole& m_console;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// Qt's HTTP server with our routing.
class WebConsole::Http : public QAbstractHttpServer {
public:
    explicit Http(WebConsole& console) : QAbstractHttpServer(&console), m_console(console) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // A WebSocket upgrade is claimed without an answer: Qt's handshake
        // follows, and acceptWebSocket() checks it like any request.
        if (header(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
            socket->setProperty(kPushChannelProperty, true);
            return true;
        }
        // The entry point of a request: a fault that escapes its handling is
        // logged as ours and answered, so the browser is never left waiting.
        QPointer<QTcpSocket> guarded(socket);
        if (!atEntryPoint(kWebEntry, [&] { m_console.handle(request, socket); }) && guarded)
            m_console.respond(guarded.data(), refusal(Refusal::Internal));
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override {
        m_console.respond(socket, refusal(Refusal::NotFound));
    }

private:
    WebConsole& m_console;
};

// ---- the console's own token ------------------------------------------------

namespace {

// The folder for the token made at start: systemd's RuntimeDirectory=, else
// the session's runtime folder, else /tmp; a private folder is made inside.
// A parent that others may write without the sticky bit is passed over.
QString runtimeParent() {
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("RUNTIME_DIRECTORY").section(u':', 0, 0);
    if (!runtime.isEmpty()) candidates << runtime;
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty()) candidates << xdg;
    for (const QString& dir : candidates) {
        struct stat st {};
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) continue;
        return dir;
    }
    return QStringLiteral("/tmp");
}

// Writes token to a new file readable by this user alone, in a folder of its
// own; the file's path, or "" with *problem.
QString writePrivateToken(const QByteArray& token, QString* problem) {
    QByteArray folder = QFile::encodeName(runtimeParent()) + "/korvel-web-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        *problem = QStringLiteral("не создаётся папка для токена в %1: %2")
                       .arg(runtimeParent(), QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    const QByteArray path = folder + "/token";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const QByteArray line = token + '\n';
    const bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, line.constData(), size_t(line.size())) == line.size();
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!written) {
        ::unlink(path.constData());
        ::rmdir(folder.constData());
        *problem = QStringLiteral("не записывается файл токена %1: %2")
                       .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(error)));
        return QString();
    }
    return QFile::decodeName(path);
}

}  // namespace

bool WebConsole::makeToken() {
    const QByteArray token = randomHex(32);
    QString problem;
    const QString path = writePrivateToken(token, &problem);
    if (path.isEmpty()) {
        note(3, QStringLiteral("Веб-консоль не запущена: ") + problem);
        return false;
    }
    m_config.token = QString::fromLatin1(token);
    m_config.tokenFile = path;
    m_generatedTokenFile = path;
    WriteLog(QStringLiteral("Веб-консоль: токен доступа создан при запуске, он в файле %1 "
                            "(Web.TokenFile и /etc/korvel/web-token не заданы)")
                 .arg(path));
    return true;
}

void WebConsole::note(int priority, const QString& line) {
    if (priority <= 3) m_startError = line;
    if (m_note)
        m_note(priority, line);
    else
        WriteLog(line);
}

// ---- the console ------------------------------------------------------------

WebConsole::WebConsole(OperatorModel& model, WebConfig config, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_config(std::move(config)),
      m_metrics(std::make_unique<Metrics>(model)) {
    initPageResources();
    // The wrong tokens of the last minute, as one line.
    m_failureSummary.setSingleShot(true);
    m_failureSummary.setInterval(60000);
    connect(&m_failureSummary, &QTimer::timeout, this, [this] {
        const QString line = m_guard.takeSummary();
        if (!line.isEmpty()) WriteLog(line);
    });
    m_pushTimer.setSingleShot(true);
    connect(&m_pushTimer, &QTimer::timeout, this, &WebConsole::flushPush);

    // A new line only marks that a push is due: the batch is made from the
    // rings when it leaves, so serving a frame pays no more than a timer check.
    connect(&m_model, &OperatorModel::logAppended, this, [this] { schedulePush(); });
    connect(&m_model, &OperatorModel::messAppended, this, [this] { schedulePush(); });
    connect(&m_model, &OperatorModel::logCleared, this, [this] {
        m_clearedPending = true;
        m_pushedLog = m_model.log().lastNumber();
        schedulePush();
    });
    const auto status = [this] {
        m_statusPending = true;
        schedulePush();
    };
    connect(&m_model, &OperatorModel::connectionsChanged, this, status);
    connect(&m_model, &OperatorModel::listeningChanged, this, status);
    // The uptime moves, and a quiet channel stays alive past the idle limit.
    m_statusTimer.setInterval(10000);
    connect(&m_statusTimer, &QTimer::timeout, this, status);

    // Web actions follow the network's event model: held while a modal box
    // is open, then served in the order they came.
    connect(&ModalState::instance(), &ModalState::closed, this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                while (!m_held.isEmpty() && !ModalState::instance().isOpen()) m_held.takeFirst()();
            },
            Qt::QueuedConnection);
    });
}

WebConsole::~WebConsole() {
    for (const auto& ws : m_pushSockets)
        if (ws) ws->abort();
    const QString failures = m_guard.takeSummary();
    if (!failures.isEmpty()) WriteLog(failures);
    // The token made at start lives as long as the console.
    if (!m_generatedTokenFile.isEmpty()) {
        QFile::remove(m_generatedTokenFile);
        QDir().rmdir(QFileInfo(m_generatedTokenFile).absolutePath());
    }
}

bool WebConsole::start() {
    QHostAddress address;
    if (m_config.address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(m_config.address)) {
        WriteLog(QStringLiteral("Веб-консоль не запущена: адрес '%1' не является IP-адресом")
                     .arg(m_config.address));
        return false;
    }
    if (m_config.tokenless && !isLoopback(address)) {
        note(3, QStringLiteral("Веб-консоль не запущена: адрес %1 доступен не только с этой "
                               "машины, а токен не задан (Web.TokenFile)")
                    .arg(m_config.address));
        return false;
    }
    if (!m_config.tokenless && !m_config.generateToken && m_config.token.isEmpty()) {
        note(3, QStringLiteral("Веб-консоль не запущена: токен не задан (Web.TokenFile)"));
        return false;
    }
    auto* listener = new Listener(*this);
    if (!listener->listen(address, m_config.port)) {
        note(3, QStringLiteral("Веб-консоль не запущена на %1:%2: %3")
                    .arg(m_config.address)
                    .arg(m_config.port)
                    .arg(listener->errorString()));
        delete listener;
        return false;
    }
    m_listener = listener;
    if (m_config.generateToken && !makeToken()) {
        m_listener = nullptr;
        delete listener;
        return false;
    }
    if (m_config.tokenless)
        note(4, QStringLiteral("Веб-консоль без токена (Web.Token=none): её может открыть любой "
                               "пользователь и любая программа этой машины"));
    warnIfPortOpenToAll(port(), [this](const QString& line) { note(4, line); });
    m_http = new Http(*this);
    m_http->bind(m_listener);
    connect(m_http, &QAbstractHttpServer::newWebSocketConnection, this,
            &WebConsole::acceptWebSocket);
    m_statusTimer.start();
    WriteLog(QStringLiteral("Веб-консоль: ") + url());
    return true;
}

bool WebConsole::isListening() const {
    return m_listener && m_listener->isListening();
}

quint16 WebConsole::port() const {
    return m_listener ? m_listener->serverPort() : 0;
}

QString WebConsole::url() const {
    if (!isListening()) return QString();
    const QString shown = m_listener->serverAddress().protocol() == QAbstractSocket::IPv6Protocol
                              ? QLatin1Char('[') + m_config.address + QLatin1Char(']')
                              : m_config.address;
    return QStringLiteral("http://%1:%2/").arg(shown).arg(port());
}

int WebConsole::openConnections() const {
    return m_listener ? m_listener->open() : 0;
}

// ---- checks -----------------------------------------------------------------

bool WebConsole::hostAllowed(const QByteArray& hostHeader) const {
    const QString host = hostPart(hostHeader);
    if (host.isEmpty()) return false;
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
        host == QLatin1String("::1"))
        return true;
    if (host == m_config.address.toLower()) return true;
    return m_config.allowedHosts.contains(host);
}

bool WebConsole::originAllowed(const QByteArray& origin, const QByteArray& hostHeader) const {
    return origin == "http://" + hostHeader.trimmed().toLower() ||
           origin == "http://" + hostHeader.trimmed();
}

bool WebConsole::isLoopbackPeer(const QHostAddress& peer) {
    return isLoopback(peer);
}

QByteArray WebConsole::sessionOf(const QHttpServerRequest& request) const {
    const QByteArray cookies = header(request, "cookie");
    for (QByteArray part : cookies.split(';')) {
        part = part.trimmed();
        if (part.startsWith(kCookieName + '=')) return part.mid(kCookieName.size() + 1);
    }
    return QByteArray();
}

bool WebConsole::sessionValid(const QByteArray& id) {
    if (id.isEmpty()) return false;
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A session unused for half a day asks for the token again.
    if (it->lastUse.secsTo(now) > kSessionIdleSeconds) {
        m_sessions.erase(it);
        return false;
    }
    it->lastUse = now;
    return true;
}

QByteArray WebConsole::newSession() {
    if (m_sessions.size() >= kMaxSessions) {
        // The session used longest ago makes room.
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->lastUse < oldest->lastUse) oldest = it;
        m_sessions.erase(oldest);
    }
    const QByteArray id = randomHex(32);
    m_sessions.insert(id, {randomHex(32), QDateTime::currentDateTimeUtc()});
    return id;
}

// ---- replies ----------------------------------------------------------------

// Every answer of the console, its refusals and the listener's own included,
// leaves as these bytes.
QByteArray WebConsole::httpBytes(const Reply& reply) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += "X-Frame-Options: DENY\r\n";
    out += "Referrer-Policy: no-referrer\r\n";
    out += "Cache-Control: no-store\r\n";
    for (const auto& [key, value] : reply.headers) out += key + ": " + value + "\r\n";
    out += "\r\n";
    out += reply.body;
    return out;
}

// The console's refusals, each with its status, text and header. The
// listener's answers come before any HTTP is read and the missing file is no
// JSON request: those are plain text.
WebConsole::Reply WebConsole::refusal(Refusal which) {
    struct Entry {
        Refusal which;
        int status;
        bool plain;
        const char* text;
        const char* header;  // with its value, or nullptr
        const char* value;
    };
    static const Entry kRefusals[] = {
        {Refusal::TooManyConnections, 503, true, "too many connections", "Connection", "close"},
        {Refusal::TooLargeToRead, 413, true, "request too large", "Connection", "close"},
        {Refusal::NoSuchFile, 404, true, "not found", nullptr, nullptr},
        {Refusal::TooLarge, 413, false, "request too large", nullptr, nullptr},
        {Refusal::ForeignHost, 421, false, "Host is not this console's", nullptr, nullptr},
        {Refusal::NotFromHere, 403, false, "only from this machine", nullptr, nullptr},
        {Refusal::NotFound, 404, false, "not found", nullptr, nullptr},
        {Refusal::GetOnly, 405, false, "GET only", "Allow", "GET"},
        {Refusal::PostOnly, 405, false, "POST only", "Allow", "POST"},
        {Refusal::ActionIsPost, 405, false, "an action is a POST", "Allow", "POST"},
        {Refusal::ForeignOrigin, 403, false, "foreign Origin", nullptr, nullptr},
        {Refusal::TokenNeeded, 401, false, "token needed", "WWW-Authenticate", "Bearer"},
        {Refusal::WrongToken, 401, false, "Неверный токен", nullptr, nullptr},
        {Refusal::WrongBearer, 401, false, "Неверный токен", "WWW-Authenticate", "Bearer"},
        {Refusal::TooManyAttempts, 429, false, "Слишком много попыток, подождите", "Retry-After",
         "30"},
        {Refusal::NoAntiForgery, 403, false, "anti-forgery token missing or wrong", nullptr,
         nullptr},
        {Refusal::NotJsonBody, 415, false, "JSON body expected", nullptr, nullptr},
        {Refusal::NotJsonObject, 400, false, "a JSON object expected", nullptr, nullptr},
        {Refusal::SlotAndSerial, 400, false, "slot and serial expected", nullptr, nullptr},
        {Refusal::TextExpected, 400, false, "text expected", nullptr, nullptr},
        {Refusal::Internal, 500, false, "internal error", nullptr, nullptr},
    };
    const Entry* e = std::find_if(std::begin(kRefusals), std::end(kRefusals),
                                  [which](const Entry& x) { return x.which == which; });
    if (e == std::end(kRefusals)) e = &kRefusals[std::size(kRefusals) - 1];
    Reply r = e->plain
                  ? Reply{e->status, "text/plain; charset=utf-8", QByteArray(e->text) + '\n', {}}
                  : errorReply(e->status, QString::fromUtf8(e->text));
    if (e->header) r.headers.append({QByteArray(e->header), QByteArray(e->value)});
    return r;
}

WebConsole::Reply WebConsole::errorReply(int status, const QString& text) {
    return {status, "application/json", errorJson(text), {}};
}

void WebConsole::respond(QTcpSocket* socket, const Reply& reply) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
    socket->write(httpBytes(reply));
}

// ---- routes -------------------------------------------------------------------

const WebConsole::Route* WebConsole::findRoute(const QString& path) {
    using M = QHttpServerRequest::Method;
    using R = std::optional<Reply>;
    static const Route kRoutes[] = {
        {int(M::Post), "/api/login", Guard::Login, false,
         [](WebConsole& w, const Call& c) -> R { return w.login(c); }},
        {int(M::Get), "/api/session", Guard::Open, false,
         [](WebConsole& w, const Call& c) -> R { return w.sessionReply(c.session); }},
        {int(M::Get), "/api/status", Guard::Session, false,
         [](WebConsole& w, const Call&) -> R { return w.statusReply(); }},
        {int(M::Get), "/api/log", Guard::Session, false,
         [](WebConsole& w, const Call& c) -> R { return w.logReply(c.url); }},
        {int(M::Get), "/metrics", Guard::SessionOrBearer, false,
         [](WebConsole& w, const Call&) -> R { return w.metricsReply(); }},
        {int(M::Get), "/api/groups", Guard::Session, true,
         [](WebConsole&, const Call&) -> R { return jsonReply(inspectGroups()); }},
        {int(M::Get), "/api/dishes", Guard::Session, true,
         [](WebConsole&, const Call& c) -> R {
             return jsonReply(inspectDishes(queryItem(c, "group")));
         }},
        {int(M::Get), "/api/recipe", Guard::Session, true,
         [](WebConsole&, const Call& c) -> R {
             return jsonReply(inspectRecipe(queryItem(c, "group"), queryItem(c, "dish")));
         }},
        {int(M::Post), "/api/listen", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::listenAction); }},
        {int(M::Post), "/api/stop", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::stopAction); }},
        {int(M::Post), "/api/clear-log", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::clearLogAction); }},
        {int(M::Post), "/api/send", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::sendAction); }},
        {int(M::Post), "/api/disconnect", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::disconnectAction); }},
    };
    for (const Route& r : kRoutes)
        if (path == QLatin1String(r.path)) return &r;
    return nullptr;
}

void WebConsole::handle(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (request.body().size() > kMaxRequestBytes) {
        respond(socket, refusal(Refusal::TooLarge));
        return;
    }
    if (!hostAllowed(header(request, "host"))) {
        respond(socket, refusal(Refusal::ForeignHost));
        return;
    }
    // Without a token the console answers its own machine only.
    if (m_config.tokenless && !isLoopback(request.remoteAddress())) {
        respond(socket, refusal(Refusal::NotFromHere));
        return;
    }
    route(request, socket);
}

void WebConsole::route(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    // Static files: the page itself shows the token box when it needs one.
    if (!path.startsWith(QLatin1String("/api/")) && path != QLatin1String("/metrics")) {
        if (request.method() != QHttpServerRequest::Method::Get)
            respond(socket, refusal(Refusal::GetOnly));
        else
            respond(socket, staticReply(path));
        return;
    }
    const Route* route = findRoute(path);
    if (!route) {
        respond(socket, refusal(Refusal::NotFound));
        return;
    }
    if (int(request.method()) != route->method) {
        respond(socket, refusal(route->guard == Guard::Login    ? Refusal::PostOnly
                                : route->guard == Guard::Action ? Refusal::ActionIsPost
                                                                : Refusal::GetOnly));
        return;
    }
    if (!admitted(*route, request, socket)) return;
    const Call call{request.url(), request.body(), sessionOf(request), request.remoteAddress(),
                    socket};
    if (!route->held) {
        answer(*route, call);
        return;
    }
    // What runs server code waits its turn while a modal box is open. Held
    // work runs later, outside the request's entry point: it is one of its own.
    std::function<void()> work = [this, route, call] {
        if (!atEntryPoint(kWebEntry, [&] { answer(*route, call); }) && call.socket)
            respond(call.socket.data(), refusal(Refusal::Internal));
    };
    if (ModalState::instance().isOpen() || !m_held.isEmpty())
        m_held.append(std::move(work));
    else
        work();
}

bool WebConsole::admitted(const Route& route, const QHttpServerRequest& request,
                          QTcpSocket* socket) {
    const QByteArray origin = header(request, "origin");
    const bool foreignOrigin = !origin.isEmpty() && !originAllowed(origin, header(request, "host"));
    if (route.guard == Guard::Login && foreignOrigin)
        respond(socket, refusal(Refusal::ForeignOrigin));
    if (route.guard == Guard::Login) return !foreignOrigin;
    if (route.guard == Guard::Open) return true;

    // Who asks: a session, or (for /metrics) the token as a bearer; a wrong
    // bearer is slowed as a wrong login is.
    const QByteArray session = sessionOf(request);
    bool authorised = sessionValid(session);
    if (route.guard == Guard::SessionOrBearer && !authorised) {
        const QByteArray auth = header(request, "authorization");
        const bool bearer = auth.startsWith("Bearer ");
        authorised = m_config.tokenless || (bearer && rightToken(auth.mid(7).trimmed()));
        if (!authorised && bearer) {
            wrongToken(request.remoteAddress(), socket, refusal(Refusal::WrongBearer));
            return false;
        }
    }
    Refusal refused = Refusal::TokenNeeded;
    if (!authorised)
        refused = Refusal::TokenNeeded;
    else if (route.guard != Guard::Action)
        return true;
    else if (!sameSecret(header(request, kCsrfHeader), m_sessions.value(session).csrf))
        refused = Refusal::NoAntiForgery;
    else if (foreignOrigin)
        refused = Refusal::ForeignOrigin;
    else if (!header(request, "content-type").startsWith("application/json"))
        refused = Refusal::NotJsonBody;
    else
        return true;
    respond(socket, refusal(refused));
    return false;
}

void WebConsole::answer(const Route& route, const Call& call) {
    const std::optional<Reply> reply = route.handler(*this, call);
    if (reply && call.socket) respond(call.socket.data(), *reply);
}

WebConsole::Reply WebConsole::jsonReply(const QJsonObject& o) {
    return {200, "application/json", json(o), {}};
}

QString WebConsole::queryItem(const Call& call, const char* name) {
    return QUrlQuery(call.url).queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

WebConsole::Reply WebConsole::sessionReply(QByteArray id) {
    Reply r;
    if (!sessionValid(id)) {
        if (!m_config.tokenless) {
            r.body = json({{QStringLiteral("authenticated"), false},
                           {QStringLiteral("tokenRequired"), true}});
            return r;
        }
        // No token: this machine's browser gets a session at once.
        id = newSession();
        r.headers.append(
            {"Set-Cookie", kCookieName + '=' + id + "; Path=/; HttpOnly; SameSite=Strict"});
    }
    r.body = json({{QStringLiteral("authenticated"), true},
                   {QStringLiteral("tokenRequired"), !m_config.tokenless},
                   {QStringLiteral("csrf"), QString::fromLatin1(m_sessions.value(id).csrf)}});
    return r;
}

bool WebConsole::rightToken(const QByteArray& given) const {
    if (m_config.token.isEmpty()) return false;
    // Digests of equal length: the time says nothing of the token's length
    // either.
    const auto digest = [](const QByteArray& b) {
        return QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    };
    return sameSecret(digest(given), digest(m_config.token.toUtf8()));
}

std::optional<WebConsole::Reply> WebConsole::login(const Call& call) {
    // The token is checked before anything else: the right one is never
    // held up, whatever wrong ones came before it.
    const QJsonObject body = QJsonDocument::fromJson(call.body).object();
    const QByteArray given = body.value(QStringLiteral("token")).toString().toUtf8();
    if (rightToken(given)) {
        m_guard.succeeded(call.peer.toString());
        const QByteArray id = newSession();
        return Reply{
            200,
            "application/json",
            json({{QStringLiteral("authenticated"), true},
                  {QStringLiteral("csrf"), QString::fromLatin1(m_sessions[id].csrf)}}),
            {{"Set-Cookie", kCookieName + '=' + id + "; Path=/; HttpOnly; SameSite=Strict"}}};
    }
    wrongToken(call.peer, call.socket.data(), refusal(Refusal::WrongToken));
    return std::nullopt;
}

void WebConsole::wrongToken(const QHostAddress& peer, QTcpSocket* socket, Reply reply) {
    const LoginGuard::Verdict v =
        m_guard.failed(peer.toString(), QDateTime::currentMSecsSinceEpoch());
    if (!m_failureSummary.isActive()) m_failureSummary.start();
    if (v.refuseNow) {
        respond(socket, refusal(Refusal::TooManyAttempts));
        return;
    }
    // The held answer counts until its time is up, also when its socket
    // went meanwhile.
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(v.delayMs, this, [this, guarded, reply = std::move(reply)] {
        m_guard.waitEnded();
        if (guarded) respond(guarded.data(), reply);
    });
}

WebConsole::Reply WebConsole::statusReply() const {
    const Environment& e = env();
    const auto baseJson = [](const QString& name, const QString& path, int number,
                             db::BaseKind kind) {
        const QFileInfo f(path);
        // The last read of it that was refused: its table (empty: the whole
        // file) and cause; null while none was.
        const db::BaseRefusals& refusals = db::readerStats().refusalsOf(kind);
        const QJsonValue refused = refusals.lastCause.isEmpty()
                                       ? QJsonValue()
                                       : QJsonObject{{QStringLiteral("table"), refusals.lastTable},
                                                     {QStringLiteral("cause"), refusals.lastCause}};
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
    for (const ConnectionInfo& c : m_model.connections())
        clients.append(QJsonObject{{QStringLiteral("slot"), c.slot},
                                   {QStringLiteral("serial"), QString::number(c.serial)},
                                   {QStringLiteral("address"), c.address},
                                   {QStringLiteral("port"), c.port},
                                   {QStringLiteral("line"), c.line}});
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
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return refusal(Refusal::NotJsonObject);
    return (this->*what)(doc.object());
}

WebConsole::Reply WebConsole::stopAction(const QJsonObject&) {
    // As the window's Disconnect, which is disabled while it is stopped.
    if (!m_model.disconnectEnabled())
        return errorReply(409, QStringLiteral("Сервер уже остановлен"));
    m_model.stopListening();
    return {200, "application/json", statusReply().body, {}};
}

WebConsole::Reply WebConsole::clearLogAction(const QJsonObject&) {
    m_model.clearLog();
    return {200, "application/json", statusReply().body, {}};
}

WebConsole::Reply WebConsole::sendAction(const QJsonObject& o) {
    return clientAction(o, true);
}

WebConsole::Reply WebConsole::disconnectAction(const QJsonObject& o) {
    return clientAction(o, false);
}

// Send and disconnect name a slot and the serial of its connection.
WebConsole::Reply WebConsole::clientAction(const QJsonObject& o, bool send) {
    const int slot = o.value(QStringLiteral("slot")).toInt(-1);
    bool serialOk = false;
    const quint64 serial = o.value(QStringLiteral("serial")).toString().toULongLong(&serialOk);
    if (!o.value(QStringLiteral("slot")).isDouble() || !serialOk)
        return refusal(Refusal::SlotAndSerial);
    OperatorModel::Action result;
    if (send) {
        const QJsonValue text = o.value(QStringLiteral("text"));
        if (!text.isString()) return refusal(Refusal::TextExpected);
        result = m_model.sendMessage(slot, serial, text.toString());
    } else {
        result = m_model.disconnectClient(slot, serial);
    }
    switch (result) {
        case OperatorModel::Action::Done:
            return {200, "application/json", statusReply().body, {}};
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
        portText = given.isString()   ? given.toString()
                   : given.isDouble() ? writeNumber(given.toDouble())
                                      : QString();
        if (!listenablePort(portText)) return errorReply(400, invalidPortText());
        portBoxChanged(portText);
    }
    PageOperator page;
    if (!m_model.startListening(portText)) {
        const QString why = page.boxes();
        return errorReply(
            409, why.isEmpty() ? QStringLiteral("Не удалось запустить сервер на порту ") + portText
                               : why);
    }
    return {200, "application/json", statusReply().body, {}};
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
    static const File files[] = {
        {"/", ":/web/index.html", "text/html; charset=utf-8"},
        {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
        {"/console.css", ":/web/console.css", "text/css; charset=utf-8"},
        {"/console.js", ":/web/console.js", "text/javascript; charset=utf-8"},
        {"/favicon.svg", ":/web/favicon.svg", "image/svg+xml"},
    };
    for (const File& f : files) {
        if (path != QLatin1String(f.path)) continue;
        QFile file(QString::fromLatin1(f.resource));
        if (!file.open(QIODevice::ReadOnly)) break;
        return {200, f.type, file.readAll(), {}};
    }
    return refusal(Refusal::NoSuchFile);
}

// ---- the push channel ---------------------------------------------------------

void WebConsole::acceptWebSocket() {
    while (m_http->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> owned = m_http->nextPendingWebSocketConnection();
        QWebSocket* ws = owned.release();
        ws->setParent(this);
        const QNetworkRequest req = ws->request();
        const QByteArray host = req.rawHeader("Host");
        QByteArray session;
        for (QByteArray part : req.rawHeader("Cookie").split(';')) {
            part = part.trimmed();
            if (part.startsWith(kCookieName + '=')) session = part.mid(kCookieName.size() + 1);
        }
        const bool allowed = req.url().path() == QLatin1String("/api/live") && hostAllowed(host) &&
                             originAllowed(ws->origin().toLatin1(), host) &&
                             (!m_config.tokenless || isLoopback(ws->peerAddress())) &&
                             sessionValid(session);
        if (!allowed) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
            ws->deleteLater();
            continue;
        }
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        // The page sends nothing on this channel; what it does send is dropped.
        ws->setMaxAllowedIncomingMessageSize(1024);
        ws->setMaxAllowedIncomingFrameSize(1024);
        if (m_pushSockets.isEmpty()) {
            // Nobody was listening: what came before is the page's to fetch.
            m_pushedLog = m_model.log().lastNumber();
            m_pushedMess = m_model.messages().lastNumber();
        }
        m_pushSockets.append(ws);
        ws->sendTextMessage(QString::fromUtf8("[" + statusReply().body + "]"));
    }
}

void WebConsole::schedulePush() {
    if (m_pushSockets.isEmpty() || m_pushTimer.isActive()) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_pushTimer.start(
        int(qBound(qint64(0), m_lastPush + kPushIntervalMs - now, qint64(kPushIntervalMs))));
}

void WebConsole::flushPush() {
    m_lastPush = QDateTime::currentMSecsSinceEpoch();
    m_pushSockets.removeIf([](const QPointer<QWebSocket>& ws) { return !ws; });
    QList<QByteArray> events;
    if (m_clearedPending) events << json({{QStringLiteral("type"), QStringLiteral("cleared")}});
    if (m_statusPending) events << statusReply().body;
    m_clearedPending = m_statusPending = false;
    // A page that lags behind gets the newest lines; it fetches the rest
    // from /api/log.
    const auto lines = [&events](const LineRing& ring, quint64& pushed, const QString& type) {
        QList<LineRing::Line> fresh = ring.since(pushed);
        pushed = ring.lastNumber();
        if (fresh.size() > kMaxPushLines) fresh.remove(0, fresh.size() - kMaxPushLines);
        for (const LineRing::Line& l : fresh)
            events << json({{QStringLiteral("type"), type},
                            {QStringLiteral("number"), double(l.number)},
                            {QStringLiteral("text"), l.text}});
    };
    lines(m_model.log(), m_pushedLog, QStringLiteral("log"));
    lines(m_model.messages(), m_pushedMess, QStringLiteral("mess"));
    if (events.isEmpty() || m_pushSockets.isEmpty()) return;
    const QString batch = QString::fromUtf8("[" + events.join(',') + "]");
    for (const auto& ws : m_pushSockets)
        if (ws && ws->state() == QAbstractSocket::ConnectedState) {
            // A page that stopped reading is cut off rather than buffered
            // for; once back it fetches what it missed from /api/log.
            if (ws->bytesToWrite() > kMaxPushBacklog)
                ws->abort();
            else
                ws->sendTextMessage(batch);
        }
}

// ---- start ----------------------------------------------------------------------

std::unique_ptr<WebConsole> startWebConsole(OperatorModel& model, const WebSwitches& switches,
                                            bool enabledByDefault, const WebStartNote& note,
                                            QString* failure) {
    QString problem;
    WebConfig config = WebConfig::read(switches, enabledByDefault, &problem);
    if (!config.enabled) return nullptr;
    auto console = std::make_unique<WebConsole>(model, std::move(config));
    console->setStartNote(note);
    // A token file that is named but cannot be used means no console, never
    // an open one.
    const bool started = problem.isEmpty() ? console->start() : false;
    if (!problem.isEmpty()) {
        const QString line = QStringLiteral("Веб-консоль не запущена: ") + problem;
        if (note)
            note(3, line);
        else
            WriteLog(line);
        if (failure) *failure = line;
    }
    if (started) return console;
    if (failure && problem.isEmpty()) *failure = console->startError();
    return nullptr;
}

}  // namespace korvel
