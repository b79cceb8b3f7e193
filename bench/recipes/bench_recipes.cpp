// Recipe requests on a large generated dish base, against what the machine
// and mdbtools do with the same file, printed side by side:
//
//   bench_recipes [--data DIR] [--groups N] [--rows N] [--samples N]
//                 [--warm-up N] [--clients N] [--per-client N] [--phase-seconds S]
//
// DIR (default $KORVEL_BENCH_DATA, else bench/data in the source tree) keeps
// the generated bases between runs, one data folder per size: DIR/5x45000/DB/
// bl_base.mdb is written by bench_make_dish_base only when it is missing,
// beside the demo's norms base. korveld serves DIR with its settings in a
// temporary folder; its standard output and error go into a pipe read here.
// Every process started here is ended here.
#include "base/environment.h"
#include "jetwire/scrambledform.h"
#include "net/wire.h"

#include "../e2e/demoserver.h"
#include "benchprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvel::bench::Child;
using korvel::bench::Client;
using korvel::bench::Clock;
using korvel::bench::msSince;

struct Options {
    QString data;
    int groups = 5;
    int rows = 45000;
    int samples = 400;  // warm requests per kind
    // Untimed requests (every group in turn, recipes at random) before the
    // warm phases: the kept rows' budget filled and the machine's wake-ups
    // settled, as in a server that has been answering for a while.
    int warmUp = 1000;
    int clients = 10;
    int perClient = 2000;
    double phaseSeconds = 120;  // a phase stops early past this (a slow server)
};

// Runs a program to its end, its output discarded; the wall time in ms, or -1.
double timeRun(const QStringList& argv) {
    const auto start = Clock::now();
    Child c = Child::start(argv, {});
    if (c.pid <= 0) return -1;
    char buffer[65536];
    while (read(c.out, buffer, sizeof buffer) > 0) {
    }
    close(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    const double ms = msSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Runs a program to its end; its standard output, and its peak memory in MB.
std::optional<QByteArray> runCapture(const QStringList& argv,
                                     const QList<QPair<QByteArray, QByteArray>>& env,
                                     double* peakMb = nullptr) {
    Child c = Child::start(argv, env, false);
    if (c.pid <= 0) return std::nullopt;
    QByteArray out;
    char buffer[65536];
    for (ssize_t n; (n = read(c.out, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(c.out);
    int status = 0;
    rusage usage{};
    wait4(c.pid, &status, 0, &usage);
    if (peakMb) *peakMb = usage.ru_maxrss / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

QByteArray recipeFrame(int group, int recipe) {
    return korvel::frameBytes(QStringLiteral("$GetHSDishes=Группа %1<Str>Рецепт %2")
                                  .arg(group)
                                  .arg(recipe, 5, 10, QLatin1Char('0')));
}
const QByteArray kRecipeReply = QByteArrayLiteral("$HSDishes=");

// RssAnon of a process in MB (from /proc), -1 if it is gone.
double rssAnonMb(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ')[0].toDouble() / 1024;
    return -1;
}

// The reader helpers: korveld's child processes korvel-jetreader, each named
// by the base it holds open (bl_base.mdb, fiz_norm.mdb).
std::vector<std::pair<pid_t, QString>> helpersOf(pid_t server) {
    std::vector<std::pair<pid_t, QString>> helpers;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok) continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray stat = f.readAll();
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        const QByteArray comm = stat.mid(open + 1, close - open - 1);
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() < 2 || rest[1].toInt() != server || !comm.startsWith("korvel-jetread"))
            continue;
        QString name = QStringLiteral("pid %1").arg(pid);
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
            const QString target = QFile::symLinkTarget(fds + u'/' + fd);
            if (target.endsWith(QLatin1String(".mdb"))) name = QFileInfo(target).fileName();
        }
        helpers.push_back({pid, name});
    }
    return helpers;
}

QString helperMemory(pid_t server) {
    QStringList parts;
    for (const auto& [pid, name] : helpersOf(server))
        parts << QStringLiteral("%1 %2 MB").arg(name).arg(rssAnonMb(pid), 0, 'f', 1);
    return parts.isEmpty() ? QStringLiteral("none running") : parts.join(QStringLiteral(", "));
}

// The port that a server's log names once it listens ("... Слушаем порт: N"
// at the end of a line), or 0 while no such line has come.
quint16 announcedPort(const QByteArray& log) {
    static const QByteArray kMark = QByteArrayLiteral(". Слушаем порт: ");
    const qsizetype at = log.indexOf(kMark);
    if (at < 0) return 0;
    const qsizetype from = at + kMark.size();
    const qsizetype end = log.indexOf('\n', from);
    if (end < 0) return 0;
    bool ok = false;
    const uint port = log.mid(from, end - from).toUInt(&ok);
    return ok && port <= 65535 ? quint16(port) : 0;
}

// Makes the mtime differ from every earlier one, so the server sees a change.
void touch(const QString& path) {
    static int step = 0;
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    times[1].tv_nsec = (times[1].tv_nsec + 1000 * ++step) % 1000000000;
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

void row(const char* what, const QString& value) {
    std::printf("  %-58s %s\n", what, value.toUtf8().constData());
}
QString ms(double v) {
    return v < 0 ? QStringLiteral("failed") : QStringLiteral("%1 ms").arg(v, 0, 'f', v < 1 ? 3 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options o;
    o.data =
        qEnvironmentVariable("KORVEL_BENCH_DATA", QStringLiteral(KORVEL_SOURCE_DIR "/bench/data"));
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        const QString& k = args[i];
        const QString& v = args[i + 1];
        if (k == QLatin1String("--data"))
            o.data = v;
        else if (k == QLatin1String("--groups"))
            o.groups = v.toInt();
        else if (k == QLatin1String("--rows"))
            o.rows = v.toInt();
        else if (k == QLatin1String("--samples"))
            o.samples = v.toInt();
        else if (k == QLatin1String("--warm-up"))
            o.warmUp = v.toInt();
        else if (k == QLatin1String("--clients"))
            o.clients = v.toInt();
        else if (k == QLatin1String("--per-client"))
            o.perClient = v.toInt();
        else if (k == QLatin1String("--phase-seconds"))
            o.phaseSeconds = v.toDouble();
        else {
            std::fprintf(stderr, "bench_recipes: unknown option %s\n", k.toUtf8().constData());
            return 2;
        }
    }
    if (args.size() % 2 != 0 || o.groups < 1 || o.rows < 15 || o.samples < 1 || o.warmUp < 0 ||
        o.clients < 1 || o.perClient < 1) {
        std::fputs(
            "usage: bench_recipes [--data DIR] [--groups N] [--rows N] [--samples N]\n"
            "                     [--warm-up N] [--clients N] [--per-client N] [--phase-seconds "
            "S]\n",
            stderr);
        return 2;
    }
    const std::optional<QString> key = korvel::loadFieldKeyText();
    const std::optional<int> offset = key ? korvel::keyOffsetFromText(*key) : std::nullopt;
    if (!offset) {
        std::fputs("bench_recipes: no usable FieldKey (KORVEL_FIELDKEY or korvel.conf)\n", stderr);
        return 1;
    }
    korvel::env().KeyOffset = *offset;
    const QString bin = QStringLiteral(KORVEL_BIN_DIR);
    // The korveld measured (and its helper beside it): this build's, or the
    // one in $KORVEL_BENCH_BIN, so that two builds can be set side by side
    // on the same base (scripts/compare-recipe-speed).
    const QString serverBin = qEnvironmentVariable("KORVEL_BENCH_BIN", bin);
    const int recipes = o.rows / 15;
    // One folder per size, so that a small base and the full one are both kept.
    o.data = QDir::cleanPath(
        QDir(o.data).absoluteFilePath(QStringLiteral("%1x%2").arg(o.groups).arg(o.rows)));
    const QString base = o.data + QStringLiteral("/DB/bl_base.mdb");
    const QString firstTable = QStringLiteral("Dish_1");
    QTemporaryDir config;
    // The allocator setting of the installed service (korveld.service).
    const QList<QPair<QByteArray, QByteArray>> serverEnv = {
        {"XDG_CONFIG_HOME", QFile::encodeName(config.path())},
        {"GLIBC_TUNABLES", "glibc.malloc.tcache_count=512"}};

    // The base, made once for these sizes.
    const QString stampPath = o.data + QStringLiteral("/DB/bench-base.txt");
    const QByteArray stamp =
        QStringLiteral("%1 groups x %2 rows\n").arg(o.groups).arg(o.rows).toUtf8();
    // The stamp: the sizes, then the writer's peak memory when it made the base.
    QString writerNote;
    {
        QFile f(stampPath);
        const QList<QByteArray> lines =
            f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>();
        if (QFileInfo::exists(base) && lines.size() > 1 && lines[0] + '\n' == stamp) {
            writerNote = QString::fromUtf8(lines[1]) + QStringLiteral(" (when it was made)");
        } else {
            QFile::remove(stampPath);
            std::printf("making the dish base in %s …\n", o.data.toUtf8().constData());
            std::fflush(stdout);
            if (!runCapture({bin + "/korvel-base", "demo", o.data}, serverEnv)) {
                std::fputs("bench_recipes: korvel-base demo failed\n", stderr);
                return 1;
            }
            double peak = 0;
            const auto made = runCapture({bin + "/bench_make_dish_base", base,
                                          QString::number(o.groups), QString::number(o.rows)},
                                         {}, &peak);
            if (!made) {
                std::fputs("bench_recipes: bench_make_dish_base failed\n", stderr);
                return 1;
            }
            std::fputs(made->constData(), stdout);
            writerNote = QStringLiteral("%1 MB (getrusage of the writer)").arg(peak, 0, 'f', 0);
            QFile w(stampPath);
            if (w.open(QIODevice::WriteOnly)) w.write(stamp + writerNote.toUtf8() + '\n');
        }
    }

    // "Warm" is with the file in the page cache, as a base in daily use is:
    // it is read through once, so that no figure below waits for the disk.
    {
        QFile warm(base);
        if (warm.open(QIODevice::ReadOnly)) {
            QByteArray chunk(1 << 20, Qt::Uninitialized);
            while (warm.read(chunk.data(), chunk.size()) > 0) {
            }
        }
    }

    // The server.
    // Port 0: the system picks one, which the log's listening line names.
    Child server =
        Child::start({serverBin + "/korveld", "/DIR:" + o.data, "/PORT:0", "--no-web"}, serverEnv);
    std::atomic<qint64> logBytes{0};
    std::atomic<quint16> announced{0};
    std::atomic<bool> outputEnded{false};
    std::thread drain([&] {
        char buffer[65536];
        QByteArray head;  // the log up to the listening line
        for (ssize_t n; (n = read(server.out, buffer, sizeof buffer)) > 0;) {
            logBytes += n;
            if (announced.load() != 0 || head.size() > (1 << 20)) continue;
            head.append(buffer, n);
            announced = announcedPort(head);
        }
        outputEnded = true;
    });
    auto finish = [&](int code) {
        server.stop();
        drain.join();
        server.closeOutput();
        return code;
    };
    // A build whose log names 0 for the port asked for is asked /proc instead.
    quint16 port = 0;
    for (int i = 0; i < 600 && port == 0 && !outputEnded.load(); ++i) {
        port = announced.load();
        if (port == 0) port = korvel::bench::DemoKorveld::listeningPort(server.pid);
        if (port == 0) usleep(50000);
    }
    Client client;
    for (int i = 0; i < 200 && port != 0 && !client.connect(port); ++i) usleep(50000);
    std::mt19937 rng(20261222);
    auto randomRecipe = [&] { return 1 + int(rng() % quint32(recipes)); };

    std::printf(
        "\nKorvel recipe benchmark: %s, %d groups x %d rows (%.2f GB), %d recipes per group\n",
        base.toUtf8().constData(), o.groups, o.rows, QFileInfo(base).size() / 1e9, recipes);

    // The first request after the file changed, page cache warm.
    std::vector<double> firstTimes;
    QByteArray firstReply;
    for (int i = 0; i < 5; ++i) {
        touch(base);
        const auto start = Clock::now();
        const auto reply = client.request(recipeFrame(1, randomRecipe()), kRecipeReply);
        firstTimes.push_back(msSince(start));
        if (!reply) {
            std::fputs("bench_recipes: no reply from korveld\n", stderr);
            return finish(1);
        }
        firstReply = *reply;
    }
    if (!firstReply.contains("$HSDishes=")) {
        std::fputs("bench_recipes: the recipe was not served\n", stderr);
        return finish(1);
    }

    // Warm: every group's first request done, then the untimed warm-up.
    for (int g = 1; g <= o.groups; ++g) client.request(recipeFrame(g, 1), kRecipeReply);
    for (int i = 0; i < o.warmUp; ++i)
        client.request(recipeFrame(1 + i % o.groups, randomRecipe()), kRecipeReply);
    // Requests and their replies, kept as what each of the many clients must get.
    std::vector<QByteArray> frames, expected;
    auto warm = [&](bool allGroups, std::vector<qint64>* sizes) {
        std::vector<double> times;
        if (!allGroups) client.request(recipeFrame(1, 1), kRecipeReply);  // back to one group
        const auto phase = Clock::now();
        for (int i = 0; i < o.samples && msSince(phase) < o.phaseSeconds * 1000; ++i) {
            const int group = allGroups ? 1 + i % o.groups : 1;
            const QByteArray frame = recipeFrame(group, randomRecipe());
            const auto start = Clock::now();
            const auto reply = client.request(frame, kRecipeReply);
            times.push_back(msSince(start));
            if (!reply) break;
            if (sizes) sizes->push_back(reply->size());
            if (frames.size() < 64) {
                frames.push_back(frame);
                expected.push_back(*reply);
            }
        }
        return times;
    };
    std::vector<qint64> replySizes;
    const std::vector<double> warmAll = warm(true, &replySizes);
    const std::vector<double> warmOne = warm(false, nullptr);
    const double serverRss = rssAnonMb(server.pid);
    const QString helperRss = helperMemory(server.pid);
    std::sort(replySizes.begin(), replySizes.end());
    const qint64 replyBytes = replySizes.empty() ? 1000 : replySizes[replySizes.size() / 2];

    // The same WHERE through mdb-sql, and the whole table through mdb-export.
    QTemporaryDir scratch;
    const QString sqlPath = scratch.filePath(QStringLiteral("query.sql"));
    // The key as the server binds it: the recipe's name scrambled.
    const QByteArray storedKey =
        korvel::Set_Code(QStringLiteral("Рецепт %1").arg(recipes / 2, 5, 10, QLatin1Char('0')))
            .toLatin1();
    std::vector<double> sqlTimes;
    if (!storedKey.isEmpty()) {
        QFile q(sqlPath);
        q.open(QIODevice::WriteOnly);
        q.write("SELECT * FROM " + firstTable.toUtf8() + " WHERE l1 = '" + storedKey + "'\n");
        q.close();
        for (int i = 0; i < 5; ++i)
            sqlTimes.push_back(timeRun({"mdb-sql", "-H", "-F", "-P", "-i", sqlPath, base}));
    }
    std::vector<double> exportTimes;
    for (int i = 0; i < 3; ++i) exportTimes.push_back(timeRun({"mdb-export", base, firstTable}));

    // The floor: a C echo server answering with a reply of the same size.
    std::vector<double> echoTimes;
    {
        Child echo = Child::start({bin + "/bench_echo_server", QString::number(replyBytes)}, {});
        char portText[16] = {};
        const ssize_t n = read(echo.out, portText, sizeof portText - 1);
        Client e;
        if (n > 0 && e.connect(quint16(atoi(portText)))) {
            const QByteArray frame = recipeFrame(1, 1);
            for (int i = 0; i < 2000; ++i) {
                const auto start = Clock::now();
                if (!e.request(frame, QByteArray())) break;
                echoTimes.push_back(msSince(start));
            }
        }
        e.close();
        echo.stop();
        echo.closeOutput();
    }

    // Ten clients, each its requests one after another; every reply must be
    // the one a single client gets.
    if (frames.empty()) {
        std::fputs("bench_recipes: no warm reply to compare with\n", stderr);
        return finish(1);
    }
    client.close();
    usleep(300000);  // the server handles the close before its slots fill again
    std::atomic<qint64> replies{0}, mismatches{0}, failures{0};
    const auto loadStart = Clock::now();
    {
        std::vector<std::thread> threads;
        for (int c = 0; c < o.clients; ++c)
            threads.emplace_back([&, c] {
                Client mine;
                if (!mine.connect(port)) {
                    ++failures;
                    return;
                }
                for (int i = 0; i < o.perClient && msSince(loadStart) < o.phaseSeconds * 1000;
                     ++i) {
                    const size_t k = size_t(c * 7 + i) % frames.size();
                    const auto reply = mine.request(frames[k], kRecipeReply);
                    if (!reply) {
                        ++failures;
                        return;
                    }
                    ++replies;
                    if (*reply != expected[k]) ++mismatches;
                }
            });
        for (std::thread& t : threads) t.join();
    }
    const double loadMs = msSince(loadStart);
    const double serverRssEnd = rssAnonMb(server.pid);
    const QString helperRssEnd = helperMemory(server.pid);

    const double p50 = percentile(warmAll, 50), p99 = percentile(warmAll, 99);
    const double oneP50 = percentile(warmOne, 50), oneP99 = percentile(warmOne, 99);
    const double echo50 = percentile(echoTimes, 50), echo99 = percentile(echoTimes, 99);
    const double sqlMs = median(sqlTimes), exportMs = median(exportTimes);
    const double firstMs = median(firstTimes);
    std::printf("\n");
    row("writer peak memory", writerNote);
    row("warm $GetHSDishes= p50 / p99, every group round-robin",
        ms(p50) + " / " + ms(p99) +
            QStringLiteral("  (%1 requests, after %2 untimed)").arg(warmAll.size()).arg(o.warmUp));
    row("warm $GetHSDishes= p50 / p99, one group",
        ms(oneP50) + " / " + ms(oneP99) + QStringLiteral("  (%1 requests)").arg(warmOne.size()));
    row("loopback echo (C, blocking) p50 / p99, same reply size",
        ms(echo50) + " / " + ms(echo99) + QStringLiteral("  (%1 bytes)").arg(replyBytes));
    row("mdb-sql, the same WHERE on the same file (median of 5)", ms(sqlMs));
    row("first request after the file is touched (median of 5)", ms(firstMs));
    row("mdb-export of the table (median of 3)", ms(exportMs));
    row("clients x requests, one after another",
        QStringLiteral("%1 x %2%3")
            .arg(o.clients)
            .arg(o.perClient)
            .arg(replies < qint64(o.clients) * o.perClient
                     ? QStringLiteral(" (stopped after %1 s: %2 done)")
                           .arg(o.phaseSeconds)
                           .arg(replies)
                     : QString()));
    row("  recipe replies per second in all",
        QStringLiteral("%1  (%2 s; %3 not identical to the single-client reply, %4 failed)")
            .arg(replies * 1000.0 / loadMs, 0, 'f', 1)
            .arg(loadMs / 1000, 0, 'f', 1)
            .arg(mismatches)
            .arg(failures));
    row("RssAnon korveld after warm-up / after the clients",
        QStringLiteral("%1 / %2 MB").arg(serverRss, 0, 'f', 1).arg(serverRssEnd, 0, 'f', 1));
    row("RssAnon korvel-jetreader after warm-up", helperRss);
    row("RssAnon korvel-jetreader after the clients", helperRssEnd);
    row("server log read from its pipe", QStringLiteral("%1 bytes").arg(logBytes.load()));
    std::printf(
        "\n  ratios: warm p50 / echo p50 = %.3g; mdb-sql / warm p50 = %.3g; round-robin vs "
        "one group %+.0f%%;\n          first request / mdb-sql = %.3g; mdb-export / first "
        "request = %.3g\n",
        p50 / echo50, sqlMs / p50, (p50 / oneP50 - 1) * 100, firstMs / sqlMs, exportMs / firstMs);
    return finish(mismatches == 0 && failures == 0 ? 0 : 1);
}
