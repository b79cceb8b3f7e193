/*
 * Drives one child process from launch to verdict and keeps what it reported. start() resets the
 * run's fields, connects the child's signals and launches it. Standard error then feeds the
 * progress and the last error text, while standard output gathers in m_output until ended() judges
 * the exit and hands the bytes to takeResult(). A run leaves Running once, through fail() or
 * ended(), so the first verdict stands whatever arrives later. A result outlives failed and
 * cancelled runs, and a timer compares the base's file with the snapshot taken when its run began.
 */
#include "checkrunner.h"

#include "base/environment.h"
#include "host/startup.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <csignal>

namespace korvel {

namespace {

QString stateName(CheckRunner::State s) {
    switch (s) {
        case CheckRunner::State::Idle:
            return QStringLiteral("idle");
        case CheckRunner::State::Running:
            return QStringLiteral("running");
        case CheckRunner::State::Done:
            return QStringLiteral("done");
        case CheckRunner::State::Failed:
            return QStringLiteral("failed");
        case CheckRunner::State::Cancelled:
            return QStringLiteral("cancelled");
    }
    // With no default above, a compiler can warn when a new state lacks its text.
    return QString();
}

// An invalid time becomes JSON null, not an empty text.
QJsonValue timeOrNull(const QDateTime& t) {
    return t.isValid() ? QJsonValue(t.toString(Qt::ISODateWithMs)) : QJsonValue();
}

// A finding as the page reads it: its group and kind are texts, and its
// severity one of the two the check knows.
bool wellFormed(const QJsonValue& finding) {
    // Anything but an object reads as an empty one here, so the isObject() test can wait until the
    // return.
    const QJsonObject f = finding.toObject();
    const QString severity = f.value(QStringLiteral("severity")).toString();
    return finding.isObject() && f.value(QStringLiteral("kind")).isString() &&
           f.value(QStringLiteral("group")).isString() &&
           (severity == QLatin1String("reply") || severity == QLatin1String("none"));
}

}  // namespace

// Qt calls slots in the order of connection, so this counter runs before any slot connected from
// outside: a listener that calls stateJson() on changed already gets the new number.
CheckRunner::CheckRunner(QObject* parent) : QObject(parent) {
    // Every change is numbered, so that a page can tell the newest state
    // from one that reaches it late (an action's answer after a push).
    connect(this, &CheckRunner::changed, this, [this] { ++m_seq; });
    m_silence.setSingleShot(true);
    m_silence.setInterval(kSilenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        if (!isRunning()) return;
        // fail() goes before kill(): ended() then finds the run settled and keeps this reason
        // instead of reporting a crash.
        fail(QStringLiteral("korvel-base check не сообщает о ходе проверки %1 с и остановлена")
                 .arg(kSilenceMs / 1000));
        m_process->kill();
    });
    m_baseWatch.setInterval(kBaseWatchMs);
    connect(&m_baseWatch, &QTimer::timeout, this, &CheckRunner::watchBase);
}

CheckRunner::~CheckRunner() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Without this, waitForFinished() would deliver the child's end to ended() and emit
        // changed from an object being destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(3000);
    }
}

QString CheckRunner::program() {
    // The canonical path resolves links, so a server started through a symlink still looks beside
    // the real binary.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(self).absolutePath() + QStringLiteral("/korvel-base");
}

QString CheckRunner::dishBasePath() {
    return nativePath(joinPath(baseFolder(), env().DishBaseName));
}

CheckRunner::FileState CheckRunner::fileState(const QString& path) {
    struct stat st {};
    FileState s;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return s;
    s.exists = true;
    s.size = st.st_size;
    // Seconds and nanoseconds join in one number: 2 s and 5 ns give 2000000005. A file replaced by
    // one of equal size and mtime still differs by its inode or ctime.
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = st.st_ino;
    return s;
}

// True means that a run was begun, not that the child came up: a missing or unstartable program
// shows as the Failed state.
bool CheckRunner::start() {
    if (isRunning()) return false;
    m_process = std::make_unique<QProcess>();
    QProcess* p = m_process.get();
    // The child ends with the server, even one that is killed.
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    connect(p, &QProcess::readyReadStandardOutput, this, [this, p] {
        m_output += p->readAllStandardOutput();
        if (m_output.size() > kMaxOutputBytes) {
            fail(QStringLiteral("korvel-base check вывела больше %1 МиБ и остановлена")
                     .arg(kMaxOutputBytes >> 20));
            p->kill();
        }
    });
    connect(p, &QProcess::readyReadStandardError, this, &CheckRunner::readErrors);
    connect(p, &QProcess::finished, this, &CheckRunner::ended);
    // A child that never started emits no finished signal, so ended() will not come and the run
    // must be closed here. Other errors are left to ended() or the silence timer.
    connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            fail(QStringLiteral("Не удалось запустить ") + p->program() + QStringLiteral(": ") +
                 p->errorString());
    });
    // Running must be set before the launch, because fail() ignores a run that is not running.
    m_state = State::Running;
    ++m_run;
    m_done = m_total = 0;
    m_started = QDateTime::currentDateTime();
    m_ended = QDateTime();
    m_error.clear();
    m_output.clear();
    m_errorTail.clear();
    m_lastErrorLine.clear();
    m_cancelled = false;
    // The file as the check begins to read it: a change while it runs
    // outdates its result too.
    m_basePath = dishBasePath();
    m_baseAtStart = fileState(m_basePath);
    QStringList args{QStringLiteral("check"), QStringLiteral("--json"),
                     QStringLiteral("--progress=lines")};
    if (!env().DataFolder.isEmpty()) args << QStringLiteral("--dir=") + env().DataFolder;
    // Armed before the launch, so the wait for the first progress line is bounded too.
    m_silence.start();
    emit changed();
    const QString checker = program();
    if (!QFileInfo(checker).isExecutable())
        fail(QStringLiteral("Программа проверки не найдена: ") + checker);
    else
        p->start(checker, args, QIODevice::ReadOnly);
    return true;
}

// The state stays Running until the child's end reaches ended(), so start() still refuses right
// after a cancel.
bool CheckRunner::cancel() {
    if (!isRunning()) return false;
    m_cancelled = true;
    m_process->kill();
    return true;
}

void CheckRunner::fail(const QString& why) {
    if (!isRunning()) return;
    m_state = State::Failed;
    m_error = why;
    m_ended = QDateTime::currentDateTime();
    m_silence.stop();
    emit changed();
}

void CheckRunner::readErrors() {
    m_errorTail += m_process->readAllStandardError();
    qsizetype from = 0;
    // Takes the complete lines and leaves the rest for the next read: from "progress 1 9\npro" one
    // line is taken and "pro" stays.
    for (qsizetype nl; (nl = m_errorTail.indexOf('\n', from)) >= 0; from = nl + 1)
        takeErrorLine(m_errorTail.mid(from, nl - from));
    m_errorTail.remove(0, from);
    // A line without an end is kept only up to the bound.
    if (m_errorTail.size() > kMaxLineBytes) m_errorTail.truncate(kMaxLineBytes);
}

// "progress 5 100" sets done to 5 and total to 100. A line with another number of parts, or with a
// negative or unreadable number, is kept as the last error text instead.
void CheckRunner::takeErrorLine(const QByteArray& raw) {
    const QByteArray line = raw.trimmed();
    if (line.isEmpty()) return;
    const QList<QByteArray> parts = line.split(' ');
    bool doneOk = false, totalOk = false;
    const qint64 done = parts.size() == 3 ? parts[1].toLongLong(&doneOk) : 0;
    const qint64 total = parts.size() == 3 ? parts[2].toLongLong(&totalOk) : 0;
    if (parts[0] == "progress" && doneOk && totalOk && done >= 0 && total >= 0) {
        m_done = done;
        m_total = total;
        // A run already settled must not arm the timer again.
        if (isRunning()) m_silence.start();
        emit changed();
        return;
    }
    m_lastErrorLine = QString::fromUtf8(line.left(kMaxLineBytes));
}

void CheckRunner::ended(int status, QProcess::ExitStatus how) {
    // The last line may lack a line break; it is taken now, before the reason below is composed
    // from it.
    if (!m_errorTail.isEmpty()) takeErrorLine(m_errorTail);
    m_errorTail.clear();
    const QString why =
        m_lastErrorLine.isEmpty() ? QString() : QStringLiteral(": ") + m_lastErrorLine;
    // A check that failed already (killed for its silence or its size) keeps
    // that reason, whatever the child did meanwhile.
    if (isRunning() && m_cancelled) {
        // Tested before the crash, since a child killed by cancel() also ends with CrashExit.
        m_state = State::Cancelled;
        m_error = QStringLiteral("Проверка отменена");
    } else if (isRunning() && how == QProcess::CrashExit) {
        fail(QStringLiteral("korvel-base check завершилась аварийно") + why);
    } else if (isRunning() && status != 0 && status != 1) {
        // Statuses 0 and 1 both go on to the document, which decides the outcome.
        fail(QStringLiteral("korvel-base check завершилась со статусом %1").arg(status) + why);
    } else if (isRunning() && !takeResult(m_output)) {
        fail(QStringLiteral("korvel-base check не вывела результат в формате JSON") + why);
    }
    // Still Running here means that takeResult() accepted the document; the other branches have
    // changed the state.
    if (isRunning()) m_state = State::Done;
    m_ended = QDateTime::currentDateTime();
    m_silence.stop();
    m_output.clear();
    emit changed();
}

// Checks the whole document before it touches a member, so a refused one leaves the previous
// result and figures as they were.
bool CheckRunner::takeResult(const QByteArray& document) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(document, &error);
    const QJsonObject result = doc.object();
    const QJsonValue findings = result.value(QStringLiteral("findings"));
    if (error.error != QJsonParseError::NoError || !findings.isArray()) return false;
    CheckFigures figures;
    for (const QJsonValue& f : findings.toArray()) {
        if (!wellFormed(f)) return false;
        ++figures.findings[{f[QStringLiteral("kind")].toString(),
                            f[QStringLiteral("severity")].toString()}];
    }
    // The kinds the check names count too when nothing of them was found.
    for (const QJsonValue& k : result.value(QStringLiteral("kinds")).toArray())
        for (const char* severity : {"reply", "none"})
            figures.findings.try_emplace(
                {k[QStringLiteral("kind")].toString(), QString::fromLatin1(severity)}, 0);
    // An entry of "kinds" without a text for its kind was added under an empty name; it must not
    // become a figure.
    figures.findings.erase({QString(), QStringLiteral("reply")});
    figures.findings.erase({QString(), QStringLiteral("none")});
    m_resultTime = QDateTime::currentDateTime();
    figures.finishedSeconds = double(m_resultTime.toMSecsSinceEpoch()) / 1000.0;
    m_result = result;
    m_figures = std::move(figures);
    // The snapshot from the start, not the file as it is now: a write during the run then counts
    // as a change.
    m_resultBase = m_baseAtStart;
    m_resultBasePath = m_basePath;
    // Cleared before watchBase(), which returns at once while a time is set. The timer starts
    // first as well, because watchBase() stops it on finding a change.
    m_outdatedAt = QDateTime();
    m_baseWatch.start();
    watchBase();
    return true;
}

// The dish base's file against the one the result was read from: a change
// outdates the result, at the file's new time (or now, when it is gone).
void CheckRunner::watchBase() {
    // Once outdated, a result stays so until the next good one, even if the file returns to its
    // former state.
    if (m_outdatedAt.isValid() || m_resultBasePath.isEmpty()) return;
    const FileState now = fileState(m_resultBasePath);
    // A base missing both then and now compares equal, so it does not outdate the result.
    if (now == m_resultBase) return;
    // Nanoseconds to milliseconds: 1500000000 becomes 1500.
    m_outdatedAt = now.exists ? QDateTime::fromMSecsSinceEpoch(now.mtimeNs / 1000000)
                              : QDateTime::currentDateTime();
    m_baseWatch.stop();
    emit changed();
}

// The counters go out as doubles, which hold whole numbers exactly up to 2^53.
QJsonObject CheckRunner::stateJson(bool withResult) const {
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("check")},
                  {QStringLiteral("state"), stateName(m_state)},
                  {QStringLiteral("run"), m_run},
                  {QStringLiteral("seq"), double(m_seq)},
                  {QStringLiteral("instance"), double(m_instance)},
                  {QStringLiteral("done"), double(m_done)},
                  {QStringLiteral("total"), double(m_total)},
                  {QStringLiteral("started"), timeOrNull(m_started)},
                  {QStringLiteral("ended"), timeOrNull(m_ended)},
                  {QStringLiteral("error"), m_error.isEmpty() ? QJsonValue() : m_error},
                  {QStringLiteral("resultTime"), timeOrNull(m_resultTime)},
                  {QStringLiteral("outdated"), timeOrNull(m_outdatedAt)}};
    if (withResult)
        o[QStringLiteral("result")] = m_resultTime.isValid() ? QJsonValue(m_result) : QJsonValue();
    return o;
}

}  // namespace korvel
