// The whole base check on a large generated dish base, with what it costs:
//
//   bench_check [--data DIR] [--groups N] [--rows N]
//
// DIR (default $KORVEL_BENCH_DATA, else bench/data in the source tree) holds
// one data folder per size, DIR/5x45000 by default, as bench_recipes keeps
// them (the base is made by korvel-base demo and bench_make_dish_base when it
// is missing). korvel-base check --json runs once with the file in the page
// cache; its CPU time is the getrusage of its children here after it ended
// (korvel-base and the reader helper it waits for), and its memory is
// sampled every 10 ms from /proc: the largest sum of the two processes'
// resident sets at one moment, and each one's own peak (VmHWM). The goals:
// 15 s of CPU, 150 MB together. Exit status 1 when one is missed.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kCpuGoalSeconds = 15;
constexpr double kMemoryGoalMB = 150;

// A field of /proc/PID/status in kB, 0 when the process is gone.
long statusKB(pid_t pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return 0;
}

// utime + stime of a process so far, in seconds; 0 when it is gone.
double cpuSeconds(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = f.readAll();
    // The fields after the command's name in parentheses; utime and stime
    // are the 14th and 15th of the line.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& p : f.readAll().simplified().split(' '))
        if (!p.isEmpty()) out.push_back(pid_t(p.toInt()));
    return out;
}

// Runs args with stdout into outFile; returns the exit status, -1 on failure.
pid_t start(const QStringList& args, const QString& outFile, const QString& errFile) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    FILE* out = std::freopen(QFile::encodeName(outFile).constData(), "w", stdout);
    FILE* err = std::freopen(QFile::encodeName(errFile).constData(), "w", stderr);
    if (!out || !err) _exit(127);
    std::vector<QByteArray> bytes;
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

int runToEnd(const QStringList& args) {
    const pid_t pid = start(args, QStringLiteral("/dev/stdout"), QStringLiteral("/dev/stderr"));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString data =
        qEnvironmentVariable("KORVEL_BENCH_DATA", QStringLiteral(KORVEL_SOURCE_DIR "/bench/data"));
    int groups = 5;
    int rows = 45000;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--data"))
            data = args[i + 1];
        else if (args[i] == QLatin1String("--groups"))
            groups = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rows"))
            rows = args[i + 1].toInt();
    }
    if (args.size() % 2 != 0 || groups < 1 || rows < 15) {
        std::fputs("usage: bench_check [--data DIR] [--groups N] [--rows N]\n", stderr);
        return 64;
    }
    const QString bin = QStringLiteral(KORVEL_BIN_DIR);
    data =
        QDir::cleanPath(QDir(data).absoluteFilePath(QStringLiteral("%1x%2").arg(groups).arg(rows)));
    const QString base = data + QStringLiteral("/DB/bl_base.mdb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

    // The base, made once for these sizes (the stamp as bench_recipes keeps it).
    const QString stampPath = data + QStringLiteral("/DB/bench-base.txt");
    const QByteArray stamp = QStringLiteral("%1 groups x %2 rows\n").arg(groups).arg(rows).toUtf8();
    QFile stampFile(stampPath);
    const bool made = QFileInfo::exists(base) && stampFile.open(QIODevice::ReadOnly) &&
                      stampFile.readAll().startsWith(stamp);
    if (!made) {
        std::printf("making the dish base in %s …\n", data.toUtf8().constData());
        std::fflush(stdout);
        if (runToEnd({bin + "/korvel-base", "demo", data}) != 0 ||
            runToEnd({bin + "/bench_make_dish_base", base, QString::number(groups),
                      QString::number(rows)}) != 0) {
            std::fputs("bench_check: the base could not be made\n", stderr);
            return 1;
        }
        QFile w(stampPath);
        if (w.open(QIODevice::WriteOnly)) w.write(stamp);
    }
    // In the page cache, as a base in daily use is.
    {
        QFile warm(base);
        if (warm.open(QIODevice::ReadOnly)) {
            QByteArray chunk(1 << 20, Qt::Uninitialized);
            while (warm.read(chunk.data(), chunk.size()) > 0) {
            }
        }
    }

    // RUSAGE_CHILDREN also holds the children that made the base above: the
    // check's share is what it adds.
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    QTemporaryDir out;
    const QString json = out.filePath(QStringLiteral("check.json"));
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid =
        start({bin + "/korvel-base", "check", "--json", "--progress=none", "--dir=" + data}, json,
              out.filePath(QStringLiteral("check.err")));
    if (pid < 0) return 1;
    long largestSum = 0;
    std::map<pid_t, long> peaks;        // VmHWM of each process seen
    std::map<pid_t, double> helperCpu;  // the last CPU time seen of each helper
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        long sum = 0;
        std::vector<pid_t> seen{pid};
        for (pid_t c : childrenOf(pid)) seen.push_back(c);
        for (pid_t p : seen) {
            sum += statusKB(p, "VmRSS");
            peaks[p] = std::max(peaks[p], statusKB(p, "VmHWM"));
            if (p != pid) helperCpu[p] = std::max(helperCpu[p], cpuSeconds(p));
        }
        largestSum = std::max(largestSum, sum);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    rusage usage{};
    timersub(&after.ru_utime, &before.ru_utime, &usage.ru_utime);
    timersub(&after.ru_stime, &before.ru_stime, &usage.ru_stime);
    const double cpu = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                       double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    QFile report(json);
    const QJsonObject doc = report.open(QIODevice::ReadOnly)
                                ? QJsonDocument::fromJson(report.readAll()).object()
                                : QJsonObject();
    long peakSum = 0;
    for (const auto& [p, kb] : peaks) peakSum += kb;
    std::printf("korvel-base check on %s (%d groups x %d rows)\n", base.toUtf8().constData(),
                groups, rows);
    std::printf("  exit status %d: %d groups, %d recipes, %d faulty, %lld findings\n", exitStatus,
                doc[QStringLiteral("groups")].toInt(), doc[QStringLiteral("recipes")].toInt(),
                doc[QStringLiteral("faulty")].toInt(),
                qlonglong(doc[QStringLiteral("findings")].toArray().size()));
    std::printf("  wall %.2f s, CPU %.2f s (user %.2f, system %.2f; goal <= %.0f s)\n", wall, cpu,
                usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6, kCpuGoalSeconds);
    double helpers = 0;
    for (const auto& [p, seconds] : helperCpu) helpers += seconds;
    std::printf("  of which the helpers at least %.2f s (seen in /proc before they ended)\n",
                helpers);
    std::printf("  resident together at most %.1f MB (goal < %.0f MB); each one's peak:",
                largestSum / 1024.0, kMemoryGoalMB);
    for (const auto& [p, kb] : peaks)
        std::printf(" %s %.1f MB", p == pid ? "korvel-base" : "helper", kb / 1024.0);
    std::printf(" (sum of the peaks %.1f MB)\n", peakSum / 1024.0);
    if (exitStatus != 0 && exitStatus != 1) return 1;
    return cpu <= kCpuGoalSeconds && largestSum / 1024.0 < kMemoryGoalMB ? 0 : 1;
}
