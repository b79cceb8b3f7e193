/*
 * Runs a server program as a child process and learns its state from what it prints. Output is
 * gathered into byte buffers that only grow; the wait functions search the whole buffer, and the
 * ports are parsed from the same text. connect() builds on this by waiting for the announced port
 * before the client dials it. For a program without a readable log, listening ports are looked up
 * in /proc instead.
 */
#include "support/daemon.h"

#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <signal.h>

namespace korvel::test {

namespace {

// The closing line break is required so that a port number that has only partly arrived is not
// taken for the whole.
const QRegularExpression kListeningLine(
    QStringLiteral("(?:^|\n)Сервер запущен\\. [^\n]*\\. Слушаем порт: (\\d+)\r?\n"));
const QRegularExpression kWebLine(
    QStringLiteral("(?:^|\n)Веб-консоль: http://[^\n]*:(\\d+)/\r?\n"));

// Each valid match overwrites the one before; numbers outside 1 to 65535 are passed over.
quint16 lastPort(const QRegularExpression& re, const QString& log) {
    quint16 port = 0;
    for (auto it = re.globalMatch(log); it.hasNext();) {
        bool ok = false;
        const uint n = it.next().captured(1).toUInt(&ok);
        if (ok && n > 0 && n <= 65535) port = quint16(n);
    }
    return port;
}

}  // namespace

quint16 announcedPort(const QString& log) {
    return lastPort(kListeningLine, log);
}

quint16 announcedWebPort(const QString& log) {
    return lastPort(kWebLine, log);
}

// Joins two views of /proc by inode: the process's descriptors say which sockets it holds, the TCP
// tables say which of those listen and on what port.
QList<quint16> listeningPorts(qint64 pid) {
    // The process's sockets, by inode.
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System is needed for the listing to include descriptors that are sockets.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        const QString name = QFileInfo(target).fileName();
        // For a target ending in "socket:[4711]", mid(8) drops the prefix and chopped(1) the
        // bracket, leaving "4711".
        if (name.startsWith(QLatin1String("socket:["))) inodes.insert(name.mid(8).chopped(1));
    }
    // Lines "sl local rem st ... inode": local is HEXADDRESS:HEXPORT, st 0A
    // is LISTEN, the inode is the tenth field.
    QList<quint16> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        // Starts at 1 to skip the table's heading.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 10 || fields[3] != "0A") continue;
            if (!inodes.contains(QString::fromLatin1(fields[9]))) continue;
            bool ok = false;
            // The port is hexadecimal: "0100007F:1F90" gives "1F90", which is 8080.
            const uint port = fields[1].mid(fields[1].indexOf(':') + 1).toUInt(&ok, 16);
            // A port open on both IPv4 and IPv6 is listed once.
            if (ok && !ports.contains(quint16(port))) ports.append(quint16(port));
        }
    }
    return ports;
}

Daemon::Daemon(const QStringList& args, const Options& options) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    // Inserted last, so the caller's variables win over inherited ones and over XDG_CONFIG_HOME.
    e.insert(options.environment);
    m_process.setProcessEnvironment(e);
    // The settings have to be on disk before the start, in the folder the program is pointed to.
    if (!options.settings.isEmpty()) {
        QDir().mkpath(QFileInfo(settingsPath()).absolutePath());
        QFile f(settingsPath());
        if (f.open(QIODevice::WriteOnly)) f.write(options.settings);
    }
    if (!options.standardOutputFile.isEmpty())
        m_process.setStandardOutputFile(options.standardOutputFile);
    const QString program =
        options.program.isEmpty() ? binDir() + QStringLiteral("/korveld") : options.program;
    m_process.start(program, options.web ? args : args + QStringList{QStringLiteral("--no-web")});
    m_started = m_process.waitForStarted();
}

Daemon::~Daemon() {
    if (m_process.state() != QProcess::NotRunning) {
        // Waiting after the kill lets the process end before its QProcess and the temporary
        // settings folder are destroyed.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString Daemon::settingsPath() const {
    return m_config.path() + QStringLiteral("/Велдора/Велдора.ini");
}

QString Daemon::settingsText() const {
    QFile f(settingsPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Keeps raw bytes and leaves decoding to the readers, so a Cyrillic letter split between two reads
// comes out whole.
void Daemon::collect() {
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

// Searches everything printed since the start, so a line that came before the call counts too.
bool Daemon::waitFor(const QRegularExpression& re, int ms) {
    QDeadlineTimer deadline(ms);
    collect();
    while (!re.match(QString::fromUtf8(m_out)).hasMatch()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            // Reads once more, since the last output may have arrived just before the program
            // ended.
            collect();
            return re.match(QString::fromUtf8(m_out)).hasMatch();
        }
        // Short waits let the loop recheck the deadline and the process state even when nothing is
        // printed.
        m_process.waitForReadyRead(100);
        collect();
    }
    return true;
}

bool Daemon::waitFor(const QString& text, int ms) {
    return waitFor(QRegularExpression(QRegularExpression::escape(text)), ms);
}

int Daemon::finish(int ms) {
    m_process.waitForFinished(ms);
    collect();
    if (m_process.state() != QProcess::NotRunning) return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void Daemon::signal(int sig) {
    ::kill(pid_t(m_process.processId()), sig);
}

// A program that SIGTERM kills outright yields -1; a real exit status needs one that handles the
// signal and exits.
int Daemon::stop(int ms) {
    signal(SIGTERM);
    return finish(ms);
}

QString Daemon::out() {
    collect();
    return QString::fromUtf8(m_out);
}

QString Daemon::err() {
    collect();
    return QString::fromUtf8(m_err);
}

quint16 Daemon::waitForPort(int ms) {
    return waitFor(kListeningLine, ms) ? announcedPort(out()) : 0;
}

quint16 Daemon::waitForWebPort(int ms) {
    return waitFor(kWebLine, ms) ? announcedWebPort(out()) : 0;
}

bool Daemon::connect(int ms) {
    QDeadlineTimer deadline(ms);
    const quint16 port = waitForPort(ms);
    if (port == 0) return false;
    // Both steps share one time limit: if the port took 15000 of 20000 ms, the client gets the
    // remaining 5000, and at least 1. waitForFinished(0) lets QProcess notice an exit without an
    // event loop.
    return m_client.connect(port, int(qMax<qint64>(deadline.remainingTime(), 1)), [this] {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(0);
    });
}

}  // namespace korvel::test
