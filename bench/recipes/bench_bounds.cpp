// korveld on bases that a reader must not trust, printed as counts and
// figures (not a test: run by hand, see README "How the bases are read"):
//
//   bench_bounds [--data DIR] [--seconds S] [--clients N] [--write-ms MIN,MAX]
//                [--part changing|chained|both] [--bin DIR]
//
// changing: a dish list of 30,000 dishes ($GetDishes=) asked by N clients
//   (10) for S seconds (25) while a writer changes the base in place, the
//   file keeping its size as Access keeps it: first it flips one row's
//   deleted flag, then it rewrites ten pages at once (a row's flag on each),
//   each write MIN to MAX ms (100,400) after the one before.
//   Every reply is classified: the list of the state before a write, the
//   list of the state after, a refusal ("$Mess=" with "База блюд изменяется,
//   повторите запрос" or "База блюд повреждена…", then "$Dishes=$No_Dishes"),
//   or other — a reply of neither state, a defect. Requests without a reply
//   are counted as lost. Then the server log's lines by kind (re-reads,
//   refusals, reopened bases).
// chained: a dish base of about 100 MB whose every memo points into one
//   chain of all the file's long-value rows, declared of the largest length
//   (test::damage::memosIntoOneChain). One recipe request must be refused at the
//   reader's byte budget with one log line; korveld's peak memory (VmHWM,
//   reset before the request) must stay under 300 MB; a norms request of
//   another client sent meanwhile is timed.
//
// DIR (default $KORVEL_BENCH_DATA, else bench/data in the source tree) keeps
// the generated bases between runs (DIR/bounds-changing, DIR/bounds-chained).
// --bin: the folder of korveld, korvel-base and bench_make_dish_base (by
// default those built beside this program), to hold another build to the
// same figures. Every process started here is ended here.
#include "damaged/damage.h"

#include "base/codec.h"
#include "base/environment.h"
#include "jet/jetwriter.h"
#include "jetwire/scrambledform.h"
#include "net/wire.h"

#include "benchprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace korvel;
using korvel::bench::Child;
using korvel::bench::Clock;
using korvel::bench::msSince;

// The benchmark's clients give up on a reply after two minutes.
struct Client : korvel::bench::Client {
    Client() : korvel::bench::Client(120) {}
};

// Runs a program to its end, output discarded; whether it succeeded.
bool run(const QStringList& argv, const QList<QPair<QByteArray, QByteArray>>& env = {}) {
    Child c = Child::start(argv, env);
    if (c.pid <= 0) return false;
    char buffer[65536];
    while (read(c.out, buffer, sizeof buffer) > 0) {
    }
    close(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

quint16 freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A field of /proc/PID/status in MB (VmHWM, VmRSS, RssAnon), -1 if gone.
double statusMb(pid_t pid, const QByteArray& field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ')[0].toDouble() / 1024;
    return -1;
}

// Resets the peak of a process's resident memory (VmHWM).
void resetPeak(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// korveld on a data folder, its log collected from its pipe.
struct Server {
    Child child;
    quint16 port = 0;
    std::thread drain;
    std::mutex lock;
    QByteArray log;

    bool start(const QString& bin, const QString& data, const QString& config) {
        port = freePort();
        child = Child::start(
            {bin + "/korveld", "/DIR:" + data, "/PORT:" + QString::number(port), "--no-web"},
            {{"XDG_CONFIG_HOME", QFile::encodeName(config)},
             {"GLIBC_TUNABLES", "glibc.malloc.tcache_count=512"}});
        drain = std::thread([this] {
            char buffer[65536];
            for (ssize_t n; (n = read(child.out, buffer, sizeof buffer)) > 0;) {
                std::lock_guard<std::mutex> hold(lock);
                log.append(buffer, n);
            }
        });
        Client probe;
        for (int i = 0; i < 200; ++i) {
            if (probe.connect(port)) return true;
            usleep(50000);
        }
        return false;
    }
    void stop() {
        child.stop();
        if (drain.joinable()) drain.join();
        child.closeOutput();
    }
    QByteArray logSoFar() {
        std::lock_guard<std::mutex> hold(lock);
        return log;
    }
};

// The log's lines from offset on, by kind (digits, paths and times made
// alike), the most frequent first.
void printLogKinds(const QByteArray& log, qsizetype from, int most) {
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    static const QRegularExpression paths(QStringLiteral("/[^ :;,]+"));
    std::map<QString, int> kinds;
    for (const QByteArray& raw : log.mid(from).split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) continue;
        line.replace(paths, QStringLiteral("/…"));
        line.replace(digits, QStringLiteral("#"));
        ++kinds[line.left(150)];
    }
    std::vector<std::pair<int, QString>> sorted;
    for (const auto& [k, n] : kinds) sorted.push_back({n, k});
    std::sort(sorted.rbegin(), sorted.rend());
    for (int i = 0; i < int(sorted.size()) && i < most; ++i)
        std::printf("    %6d  %s\n", sorted[i].first, sorted[i].second.toUtf8().constData());
    if (sorted.empty()) std::printf("    (no log lines)\n");
}

int countLines(const QByteArray& log, qsizetype from, const QString& fragment) {
    int n = 0;
    for (const QByteArray& raw : log.mid(from).split('\n'))
        if (QString::fromUtf8(raw).contains(fragment, Qt::CaseInsensitive)) ++n;
    return n;
}

// ---- changing ----

constexpr int kDishes = 30000;

// A dish base of one group "Группа 1" (table Dish_1) of kDishes dish rows,
// each of the 28 columns the dish base has, its name in l1.
bool writeDishList(const QString& path) {
    using jet::ColumnType;
    jet::StreamedDatabase db;
    auto listed = std::make_shared<bool>(false);
    db.tables.append({QStringLiteral("Base_ID"),
                      {{QStringLiteral("BD_Name"), ColumnType::Text},
                       {QStringLiteral("BD_Table"), ColumnType::Text}},
                      [listed](jet::Row& row) {
                          if (*listed) return false;
                          *listed = true;
                          row = {QStringLiteral("Группа 1"), QStringLiteral("Dish_1")};
                          return true;
                      }});
    QList<jet::Column> columns;
    for (int c = 1; c <= 28; ++c)
        columns.append(
            {QStringLiteral("l%1").arg(c), c == 23 ? ColumnType::Memo : ColumnType::Text});
    auto next = std::make_shared<int>(0);
    db.tables.append({QStringLiteral("Dish_1"), columns, [next](jet::Row& row) {
                          if (*next == kDishes) return false;
                          const int i = ++*next;
                          row = jet::Row(28);
                          row[0] =
                              Set_Code(QStringLiteral("Блюдо %1").arg(i, 5, 10, QLatin1Char('0')));
                          row[1] = Set_Code(QStringLiteral("250"));
                          row[2] = Set_Code(QString::number(i));
                          row[3] = Set_Code(QStringLiteral("1"));
                          row[12] = Set_Code(QStringLiteral("0"));
                          row[14] = Set_Code(QStringLiteral("bld0001"));
                          row[15] = QStringLiteral("0");
                          row[18] = Set_Code(QStringLiteral("ТТК 2023"));
                          row[22] = Set_Code(QStringLiteral("100<Str>100<Str>100"));
                          return true;
                      }});
    const QString error = jet::writeDatabase(db, path).error();
    if (!error.isEmpty()) std::fprintf(stderr, "bench_bounds: %s\n", error.toUtf8().constData());
    return error.isEmpty();
}

// The rowSlots (file offsets of a row's 16-bit place and flags) of the first
// live row of every data page of the file's largest table, in file order.
std::vector<qint64> firstRowSlots(const QByteArray& file) {
    auto u16 = [&](qsizetype at) {
        return int(quint8(file[at])) | (int(quint8(file[at + 1])) << 8);
    };
    auto u32 = [&](qsizetype at) { return quint32(u16(at)) | (quint32(u16(at + 2)) << 16); };
    QHash<quint32, int> pagesOf;
    const int pages = int(file.size() / 4096);
    for (int p = 1; p < pages; ++p)
        if (quint8(file[qsizetype(p) * 4096]) == 0x01 &&
            file.mid(qsizetype(p) * 4096 + 4, 4) != "LVAL")
            ++pagesOf[u32(qsizetype(p) * 4096 + 4)];
    quint32 owner = 0;
    int most = 0;
    for (auto it = pagesOf.cbegin(); it != pagesOf.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            owner = it.key();
        }
    std::vector<qint64> out;
    for (int p = 1; p < pages; ++p) {
        const qsizetype base = qsizetype(p) * 4096;
        if (quint8(file[base]) != 0x01 || u32(base + 4) != owner) continue;
        for (int r = 0; r < u16(base + 12); ++r)
            if ((u16(base + 14 + 2 * r) & 0xC000) == 0) {
                out.push_back(base + 14 + 2 * r);
                break;
            }
    }
    return out;
}

// The base in place: state 0 as written, state 1 with the rows at the rowSlots
// flagged deleted; the pages written in one pwrite (they lie together).
class InPlaceWriter {
public:
    InPlaceWriter(QString path, std::vector<qint64> rowSlots)
        : m_path(std::move(path)), m_rowSlots(std::move(rowSlots)) {
        QFile f(m_path);
        f.open(QIODevice::ReadOnly);
        const qint64 from = m_rowSlots.front() / 4096 * 4096;
        const qint64 to = (m_rowSlots.back() / 4096 + 1) * 4096;
        f.seek(from);
        m_from = from;
        m_states[0] = f.read(to - from);
        m_states[1] = m_states[0];
        for (qint64 s : m_rowSlots)
            m_states[1][s - from + 1] = char(quint8(m_states[1][s - from + 1]) | 0x40);
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CLOEXEC);
    }
    ~InPlaceWriter() {
        set(0);
        ::close(m_fd);
    }
    void set(int state) {
        const QByteArray& b = m_states[state];
        [[maybe_unused]] ssize_t n = ::pwrite(m_fd, b.constData(), size_t(b.size()), m_from);
    }

private:
    QString m_path;
    std::vector<qint64> m_rowSlots;
    qint64 m_from = 0;
    QByteArray m_states[2];
    int m_fd = -1;
};

enum Kind { Before, After, Refused, Other, Lost, kKinds };
const char* const kKindNames[] = {"the list before the write", "the list after the write",
                                  "refused (changing or damaged)", "other (a defect)", "lost"};

Kind classify(const std::optional<QByteArray>& reply, const QByteArray& before,
              const QByteArray& after) {
    if (!reply) return Lost;
    if (*reply == before) return Before;
    if (*reply == after) return After;
    const QString text = decodeCp1251(reply->constData(), reply->size());
    if (text.contains(QStringLiteral("$Mess=")) &&
        (text.contains(QStringLiteral("База блюд изменяется, повторите запрос")) ||
         text.contains(QStringLiteral("База блюд повреждена"))) &&
        text.contains(QStringLiteral("$Dishes=$No_Dishes")))
        return Refused;
    return Other;
}

int changing(const QString& bin, const QString& data, double seconds, int clients, int writeMin,
             int writeMax) {
    QDir().mkpath(data + QStringLiteral("/DB"));
    const QString base = data + QStringLiteral("/DB/bl_base.mdb");
    if (!QFileInfo::exists(data + QStringLiteral("/DB/fiz_norm.mdb")) &&
        !run({bin + "/korvel-base", "demo", data})) {
        std::fputs("bench_bounds: korvel-base demo failed\n", stderr);
        return 1;
    }
    if (!writeDishList(base)) return 1;
    const std::vector<qint64> rowSlots = firstRowSlots(test::damage::readFile(base));
    if (rowSlots.size() < 40) {
        std::fputs("bench_bounds: the dish table has too few pages\n", stderr);
        return 1;
    }
    QTemporaryDir config;
    Server server;
    if (!server.start(bin, data, config.path())) {
        std::fputs("bench_bounds: korveld does not answer\n", stderr);
        server.stop();
        return 1;
    }
    std::printf("\nA changing base: %d dishes (%.1f MB), %d clients, %.0f s a phase\n", kDishes,
                QFileInfo(base).size() / 1e6, clients, seconds);
    const QByteArray ask = frameBytes(QStringLiteral("$GetDishes=Группа 1"));
    const QByteArray keyword = QByteArrayLiteral("$Dishes=");
    int status = 0;
    struct Phase {
        const char* what;
        std::vector<qint64> rowSlots;
    } phases[] = {
        {"one row's deleted flag flipped in place", {rowSlots[rowSlots.size() / 2]}},
        {"ten pages rewritten at once (a row's flag on each)",
         std::vector<qint64>(rowSlots.begin() + qsizetype(rowSlots.size() / 2),
                             rowSlots.begin() + qsizetype(rowSlots.size() / 2) + 10)},
    };
    for (const Phase& phase : phases) {
        InPlaceWriter writer(base, phase.rowSlots);
        std::optional<QByteArray> before, after;
        {
            Client one;
            one.connect(server.port);
            writer.set(0);
            before = one.request(ask, keyword);
            writer.set(1);
            usleep(20000);
            after = one.request(ask, keyword);
            writer.set(0);
        }
        usleep(300000);  // the server handles the close before the clients take its rowSlots
        if (!before || !after || *before == *after || !before->contains("<BL>")) {
            std::fputs("bench_bounds: the lists of the two states are not told apart\n", stderr);
            status = 1;
            continue;
        }
        const qsizetype logFrom = server.logSoFar().size();
        std::atomic<bool> stop{false};
        std::atomic<qint64> writes{0};
        std::thread writing([&] {
            std::mt19937 rng(20261231);
            int state = 0;
            while (!stop) {
                state ^= 1;
                writer.set(state);
                ++writes;
                usleep(
                    useconds_t(1000 * (writeMin + int(rng() % unsigned(writeMax - writeMin + 1)))));
            }
        });
        std::atomic<qint64> counts[kKinds] = {};
        QList<QByteArray> others;  // the first few replies of neither state, to look at
        std::vector<double> times;
        std::mutex timesLock;
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&] {
                Client mine;
                if (!mine.connect(server.port)) {
                    ++counts[Lost];
                    return;
                }
                while (msSince(start) < seconds * 1000) {
                    const auto asked = Clock::now();
                    const std::optional<QByteArray> reply = mine.request(ask, keyword);
                    const double ms = msSince(asked);
                    const Kind kind = classify(reply, *before, *after);
                    ++counts[kind];
                    {
                        std::lock_guard<std::mutex> hold(timesLock);
                        times.push_back(ms);
                        if (kind == Other && others.size() < 3 && !others.contains(*reply))
                            others.append(*reply);
                    }
                    if (!reply) return;
                }
            });
        for (std::thread& t : threads) t.join();
        stop = true;
        writing.join();
        std::sort(times.begin(), times.end());
        qint64 total = 0;
        for (const auto& c : counts) total += c;
        std::printf(
            "\n  %s: %lld writes, %lld replies, p50 / p99 %.1f / %.1f ms\n", phase.what,
            static_cast<long long>(writes.load()), static_cast<long long>(total),
            times.empty() ? -1.0 : times[times.size() / 2],
            times.empty() ? -1.0 : times[std::min(times.size() - 1, times.size() * 99 / 100)]);
        for (int k = 0; k < kKinds; ++k)
            std::printf("    %-34s %lld\n", kKindNames[k],
                        static_cast<long long>(counts[k].load()));
        for (const QByteArray& o : others)
            std::printf(
                "    other: %s%s\n",
                decodeCp1251(o.constData(), qMin<qsizetype>(o.size(), 120)).toUtf8().constData(),
                o.size() > 120 ? "…" : "");
        if (counts[Other] > 0 || counts[Lost] > 0) status = 1;
        const QByteArray log = server.logSoFar();
        std::printf("  server log meanwhile, by kind:\n");
        printLogKinds(log, logFrom, 8);
    }
    server.stop();
    return status;
}

// ---- chained ----

int chained(const QString& bin, const QString& data) {
    QDir().mkpath(data + QStringLiteral("/DB"));
    const QString base = data + QStringLiteral("/DB/bl_base.mdb");
    const QString stamp = data + QStringLiteral("/DB/chained.txt");
    if (!QFileInfo::exists(stamp)) {
        if (!run({bin + "/korvel-base", "demo", data}) ||
            !run({bin + "/bench_make_dish_base", base, "1", "11250"})) {
            std::fputs("bench_bounds: the base was not made\n", stderr);
            return 1;
        }
        QByteArray file = test::damage::readFile(base);
        int pointed = 0;
        const QString error = test::damage::memosIntoOneChain(file, QStringLiteral("Dish_1"),
                                                              QStringLiteral("l23"), &pointed);
        if (!error.isEmpty() || !test::damage::writeFile(base, file)) {
            std::fprintf(stderr, "bench_bounds: %s\n", error.toUtf8().constData());
            return 1;
        }
        QFile s(stamp);
        s.open(QIODevice::WriteOnly);
        s.write(QByteArray::number(pointed) + " memos point into one chain\n");
    }
    QTemporaryDir config;
    Server server;
    if (!server.start(bin, data, config.path())) {
        std::fputs("bench_bounds: korveld does not answer\n", stderr);
        server.stop();
        return 1;
    }
    QFile s(stamp);
    s.open(QIODevice::ReadOnly);
    std::printf("\nA chained-memo base: %.1f MB, %s", QFileInfo(base).size() / 1e6,
                s.readAll().constData());
    Client recipe, other;
    recipe.connect(server.port);
    other.connect(server.port);
    // The norms are read once before, so that the other request's wait is
    // the server's, not a first read's.
    const QByteArray norms = frameBytes(QStringLiteral("$Get_Man_Norm"));
    other.request(norms, QByteArrayLiteral("$Man_Norm="));
    const double rssBefore = statusMb(server.child.pid, "RssAnon");
    resetPeak(server.child.pid);
    const qsizetype logFrom = server.logSoFar().size();
    double recipeMs = -1, otherMs = -1;
    std::optional<QByteArray> recipeReply;
    std::thread asking([&] {
        const auto start = Clock::now();
        recipeReply =
            recipe.request(frameBytes(QStringLiteral("$GetHSDishes=Группа 1<Str>Рецепт 00001")),
                           QByteArrayLiteral("$HSDishes="));
        recipeMs = msSince(start);
    });
    usleep(20000);
    {
        const auto start = Clock::now();
        other.request(norms, QByteArrayLiteral("$Man_Norm="));
        otherMs = msSince(start);
    }
    asking.join();
    usleep(200000);  // the request's log lines through the pipe
    const int budgetLines = countLines(server.logSoFar(), logFrom, QStringLiteral("предел"));
    // Another recipe, now that the base is open and its index built.
    const auto again = Clock::now();
    recipe.request(frameBytes(QStringLiteral("$GetHSDishes=Группа 1<Str>Рецепт 00002")),
                   QByteArrayLiteral("$HSDishes="));
    const double againMs = msSince(again);
    usleep(200000);
    const double peak = statusMb(server.child.pid, "VmHWM");
    const double rssAfter = statusMb(server.child.pid, "RssAnon");
    const QByteArray log = server.logSoFar();
    std::printf("  recipe request: %.1f ms, reply %s\n", recipeMs,
                recipeReply
                    ? QString::fromUtf8(decodeCp1251(recipeReply->constData(),
                                                     qMin<qsizetype>(recipeReply->size(), 160))
                                            .toUtf8())
                          .toUtf8()
                          .constData()
                    : "none");
    std::printf("  another client's $Get_Man_Norm sent 20 ms later: %.1f ms\n", otherMs);
    std::printf("  a second recipe request: %.1f ms\n", againMs);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1].toInt() == server.child.pid &&
            stat.contains("(korvel-jetread"))
            std::printf("  reader helper %s: peak %.1f MB, RssAnon %.1f MB\n",
                        entry.toUtf8().constData(), statusMb(entry.toInt(), "VmHWM"),
                        statusMb(entry.toInt(), "RssAnon"));
    }
    std::printf(
        "  korveld peak (VmHWM since the request) %.1f MB; RssAnon before / after %.1f / %.1f MB\n",
        peak, rssBefore, rssAfter);
    std::printf(
        "  the first request's log lines naming the budget (\"предел\"): %d; the log of "
        "both requests:\n",
        budgetLines);
    printLogKinds(log, logFrom, 6);
    server.stop();
    return peak >= 0 && peak < 300 && budgetLines == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString data =
        qEnvironmentVariable("KORVEL_BENCH_DATA", QStringLiteral(KORVEL_SOURCE_DIR "/bench/data"));
    double seconds = 25;
    int clients = 10;
    int writeMin = 100, writeMax = 400;
    QString bin = QStringLiteral(KORVEL_BIN_DIR);
    QString part = QStringLiteral("both");
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--data"))
            data = args[i + 1];
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--clients"))
            clients = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--part"))
            part = args[i + 1];
        else if (args[i] == QLatin1String("--bin"))
            bin = args[i + 1];
        else if (args[i] == QLatin1String("--write-ms")) {
            const QStringList range = args[i + 1].split(u',');
            writeMin = range.value(0).toInt();
            writeMax = range.value(1, range.value(0)).toInt();
        } else {
            std::fprintf(stderr, "bench_bounds: unknown option %s\n", args[i].toUtf8().constData());
            return 2;
        }
    }
    if (args.size() % 2 != 0 || seconds <= 0 || clients < 1 || writeMin < 0 ||
        writeMax < writeMin || !QStringList{"changing", "chained", "both"}.contains(part)) {
        std::fputs(
            "usage: bench_bounds [--data DIR] [--seconds S] [--clients N] "
            "[--write-ms MIN,MAX] [--part changing|chained|both] [--bin DIR]\n",
            stderr);
        return 2;
    }
    const std::optional<QString> key = loadFieldKeyText();
    const std::optional<int> offset = key ? keyOffsetFromText(*key) : std::nullopt;
    if (!offset) {
        std::fputs("bench_bounds: no usable FieldKey (KORVEL_FIELDKEY or korvel.conf)\n", stderr);
        return 1;
    }
    env().KeyOffset = *offset;
    int status = 0;
    if (part != QLatin1String("chained"))
        status |= changing(bin, QDir(data).absoluteFilePath(QStringLiteral("bounds-changing")),
                           seconds, clients, writeMin, writeMax);
    if (part != QLatin1String("changing"))
        status |= chained(bin, QDir(data).absoluteFilePath(QStringLiteral("bounds-chained")));
    return status;
}
