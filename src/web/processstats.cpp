#include "processstats.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace korvel {

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The boot time in seconds since the epoch ("btime" of /proc/stat): a
// process's start is given in clock ticks after it.
std::optional<qint64> bootTime() {
    const QByteArray stat = readAll(QStringLiteral("/proc/stat"));
    for (const QByteArray& line : stat.split('\n'))
        if (line.startsWith("btime ")) {
            bool ok = false;
            const qint64 t = line.mid(6).trimmed().toLongLong(&ok);
            if (ok) return t;
        }
    return std::nullopt;
}

// "Max open files  SOFT  HARD  files" of /proc/PID/limits.
qint64 softFileLimit(const QString& proc) {
    const QByteArray limits = readAll(proc + QStringLiteral("/limits"));
    for (const QByteArray& line : limits.split('\n')) {
        if (!line.startsWith("Max open files")) continue;
        const QList<QByteArray> words = line.mid(14).simplified().split(' ');
        bool ok = false;
        const qint64 soft = words.value(0).toLongLong(&ok);
        return ok ? soft : -1;
    }
    return -1;
}

}  // namespace

std::optional<ProcessStats> readProcessStats(qint64 pid) {
    const QString proc =
        pid == 0 ? QStringLiteral("/proc/self") : QStringLiteral("/proc/") + QString::number(pid);
    const QByteArray stat = readAll(proc + QStringLiteral("/stat"));
    // The command name (field 2) is in parentheses and may hold blanks and
    // parentheses itself: the fields after it are counted from the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    // After the name: state is field 3, so field n is f[n - 3].
    if (f.size() < 22) return std::nullopt;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    const double pageSize = double(::sysconf(_SC_PAGESIZE));

    ProcessStats s;
    s.cpuSeconds = double(f[14 - 3].toLongLong() + f[15 - 3].toLongLong()) / ticks;
    s.residentBytes = qint64(double(f[24 - 3].toLongLong()) * pageSize);
    if (const auto boot = bootTime())
        s.startTimeSeconds = double(*boot) + double(f[22 - 3].toLongLong()) / ticks;
    QDir fds(proc + QStringLiteral("/fd"));
    if (fds.exists())
        s.openFds = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    s.maxFds = softFileLimit(proc);
    return s;
}

}  // namespace korvel
