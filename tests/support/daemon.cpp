/*
 * Runs a server program as a child process and lets a test watch its output, talk to it and end
 * it. The constructor starts it with a private settings folder; connect() then waits for the port,
 * since a started process need not be listening yet. Output is gathered by collect() into two
 * buffers that are never emptied, and the waiting and reading methods all go through it.
 */
#include "support/daemon.h"

#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>

#include <signal.h>

namespace korvel::test {

// Listening on port 0 makes the system pick a free port. The probe closes on return, which frees
// the number for the program under test.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

Daemon::Daemon(const QStringList& args, const Options& options) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    // Inserted last, so the caller's variables win over the inherited ones and even over
    // XDG_CONFIG_HOME.
    e.insert(options.environment);
    m_process.setProcessEnvironment(e);
    if (!options.standardOutputFile.isEmpty())
        m_process.setStandardOutputFile(options.standardOutputFile);
    const QString program =
        options.program.isEmpty() ? binDir() + QStringLiteral("/korveld") : options.program;
    m_process.start(program, options.web ? args : args + QStringList{QStringLiteral("--no-web")});
    m_started = m_process.waitForStarted();
}

Daemon::~Daemon() {
    // The process is ended here, before the members are destroyed and its settings folder is
    // removed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString Daemon::settingsText() const {
    QFile f(m_config.path() + QStringLiteral("/Велдора/Велдора.ini"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void Daemon::collect() {
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

// The search covers everything written since the start, so text that came before the call matches
// at once.
bool Daemon::waitFor(const QRegularExpression& re, int ms) {
    QDeadlineTimer deadline(ms);
    collect();
    while (!re.match(QString::fromUtf8(m_out)).hasMatch()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            // The program may have written its last words between the previous collect() and its
            // end, so the buffer is read once more before giving up.
            collect();
            return re.match(QString::fromUtf8(m_out)).hasMatch();
        }
        // Short waits let the loop notice the deadline and the end of the process even when
        // nothing is written.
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
    // The result of waitForFinished() is not used, as it is also false for a process that had
    // already ended; the state decides. A program killed by a signal counts as a crash and gives
    // -1, so stop() returns an exit code only if SIGTERM is handled.
    if (m_process.state() != QProcess::NotRunning) return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void Daemon::signal(int sig) {
    ::kill(pid_t(m_process.processId()), sig);
}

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

bool Daemon::connect(quint16 port, int ms) {
    // Tells the client when to give up. waitForFinished(0) makes QProcess notice an exit without a
    // running event loop.
    return m_client.connect(port, ms, [this] {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(0);
    });
}

}  // namespace korvel::test
