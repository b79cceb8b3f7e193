// Hostile and careless clients against a real korveld on the demo bases,
// over loopback: what its memory does and what a well-behaved client waits
// meanwhile. Prints one line per figure; not a test (nothing is asserted).
//   build/bin/bench_hostile [--quick] [--only=frames|connections|soak|deaf|backlog]
// --quick runs every scenario at a tenth of its size (for a try-out);
// KORVEL_BENCH_BIN=DIR runs the programs of another build.
#include "net/wire.h"

#include "demoserver.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Korveld : bench::DemoKorveld {
    // Lies inside the temporary folder, so it goes when the folder does; logLinesWith reads it
    // while the server is still running.
    QString logFile;

    bool start() {
        // KORVEL_BENCH_BIN: another build's programs, to compare with.
        logFile = dir.filePath("korveld.log");
        return DemoKorveld::start(
            qEnvironmentVariable("KORVEL_BENCH_BIN", QStringLiteral(KORVEL_BIN_DIR)), logFile);
    }
    // Returns a blocking socket that the caller must close, or -1 when the connection is refused.
    int connectTo() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        // Without this the kernel may hold a small request back until earlier bytes are
        // acknowledged, and that wait would show up in the round-trip times.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    // Resident memory in MB.
    double rssMb() const {
        // The kernel gives the figure in kB on a line such as "VmRSS:   20480 kB": the label's six
        // characters are cut, the first word is taken and 20480 / 1024 gives 20 MB. The result is
        // -1 when the process has no such file or line.
        QFile f(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
        return -1;
    }
    // Counts lines, not occurrences: a line holding the text twice adds one. A log that cannot be
    // opened gives -1, which differs from a log without matches.
    int logLinesWith(const QString& text) const {
        QFile f(logFile);
        if (!f.open(QIODevice::ReadOnly)) return -1;
        int n = 0;
        const QByteArray t = text.toUtf8();
        while (!f.atEnd())
            if (f.readLine().contains(t)) ++n;
        return n;
    }
};

// One send may take only part of the bytes, so the loop goes on from where the last one stopped.
// It blocks while the peer's window is full. MSG_NOSIGNAL turns a connection closed by the server
// into a false result; the default SIGPIPE would end the whole benchmark.
bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

// Reads reply frames from a socket.
struct Replies {
    // Borrowed: whoever opened the socket closes it, after the last call of next.
    int fd;
    std::string buffer;
    // Offset of the first byte not yet handed out; what lies before it is already consumed.
    size_t head = 0;
    // The next frame, or false after timeoutMs or at the end of the connection.
    bool next(std::string* frame, int timeoutMs = 10000) {
        for (;;) {
            // The search restarts at head after each read, so a marker split between two reads is
            // still found. The frame is handed out without its three marker bytes.
            const size_t at = buffer.find("\x3C\xA5\x3E", head);
            if (at != std::string::npos) {
                if (frame) *frame = buffer.substr(head, at - head);
                head = at + 3;
                // Consumed bytes are dropped only once they exceed 1 MiB. Erasing after each frame
                // would move the rest of the buffer every time, which is costly when one read
                // brings many small frames.
                if (head > (1 << 20)) {
                    buffer.erase(0, head);
                    head = 0;
                }
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            // The timeout applies to each wait for data, not to the frame as a whole, so a frame
            // arriving in pieces can take longer than timeoutMs.
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, size_t(n));
        }
    }
};

// Takes a copy because it sorts. With 200 values, p = 0.5 picks index 100, and p = 1.0 would give
// index 200, which is clamped to 199, the maximum. No values give -1.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Round trips of a light client, one request at a time, until stop.
std::vector<double> lightClient(const Korveld& k, const QByteArray& request,
                                std::atomic<bool>& stop, int pauseMs) {
    std::vector<double> times;
    const int fd = k.connectTo();
    Replies r{fd, {}};
    while (!stop) {
        const auto t = Clock::now();
        // A failed or timed-out trip ends the client and is not recorded, so the figures cover
        // answered requests only. The stop flag is looked at between trips, never during one.
        if (!sendAll(fd, request) || !r.next(nullptr)) break;
        times.push_back(msSince(t));
        if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    ::close(fd);
    return times;
}

// Measures what large frames leave behind in the server's memory. The reading before the main
// batch is taken after ten such frames, so that buffers grown once by the first ones do not count
// as growth.
void bigFrames(Korveld& k, const char* name, const QByteArray& head, int count) {
    // The padding makes head and filler together 1,000,000 bytes whatever the head: "?" gets
    // 999,999 filler bytes and "$Mess=" gets 999,994.
    const QByteArray frame = head + QByteArray(1000000 - head.size(), 'x') + kFrameMarkerBytes;
    const int fd = k.connectTo();
    Replies r{fd, {}};
    const QByteArray probe = frameBytes(QStringLiteral("$Get_Girl_Norm"));
    auto batch = [&](int n) {
        for (int i = 0; i < n; ++i) sendAll(fd, frame);
        sendAll(fd, probe);
        r.next(nullptr, 60000);  // all served before the reply
    };
    batch(10);  // warm-up
    const double before = k.rssMb();
    const auto t = Clock::now();
    batch(count);
    std::printf("%-44s RSS after warm-up %.1f MB, after %d frames %.1f MB (%+.1f MB), %.2f s\n",
                name, before, count, k.rssMb(), k.rssMb() - before, msSince(t) / 1000);
    ::close(fd);
}

// Opens a new connection for each request, to show whether closed connections leave memory behind
// in the server.
void connections(Korveld& k, int total) {
    const double before = k.rssMb();
    std::atomic<int> done{0}, failed{0};
    const QByteArray request = frameBytes(QStringLiteral("$Get_Girl_Norm"));
    const auto t = Clock::now();
    std::vector<std::thread> threads;
    for (int th = 0; th < 8; ++th)
        threads.emplace_back([&] {
            // fetch_add returns the old value, so the eight threads share out exactly total
            // rounds: for 10,000 the values 0 to 9,999 pass. Each thread then draws one value too
            // many and stops.
            while (done.fetch_add(1) < total) {
                const int fd = k.connectTo();
                Replies r{fd, {}};
                // The checks run left to right, so nothing is sent on a failed socket, and a round
                // counts as failed once whichever step fails.
                if (fd < 0 || !sendAll(fd, request) || !r.next(nullptr, 5000)) ++failed;
                if (fd >= 0) ::close(fd);
            }
        });
    for (auto& th : threads) th.join();
    std::printf("%-44s %d in %.1f s, %d without reply; RSS %.1f -> %.1f MB (%+.1f MB)\n",
                "connect, request, close (8 threads)", total, msSince(t) / 1000, failed.load(),
                before, k.rssMb(), k.rssMb() - before);
}

void soak(Korveld& k, int total) {
    const double before = k.rssMb();
    const QList<QByteArray> requests = {
        frameBytes(QStringLiteral("$Get_Man_Norm")), frameBytes(QStringLiteral("$GetDishTables")),
        frameBytes(QStringLiteral("$GetDishes=Напитки")),
        frameBytes(QStringLiteral("$GetHSDishes=Вторые блюда<Str>Гуляш из говядины"))};
    std::atomic<long> lost{0};
    const auto t = Clock::now();
    std::vector<std::thread> threads;
    // Ten clients share the total equally, each over one connection that stays open for all its
    // requests.
    const int perClient = total / 10;
    for (int c = 0; c < 10; ++c)
        threads.emplace_back([&, c] {
            const int fd = k.connectTo();
            Replies r{fd, {}};
            constexpr int kWindow = 32;
            int sent = 0, answered = 0;
            std::string frame;
            while (answered < perClient) {
                QByteArray burst;
                // Keeps up to 32 requests unanswered per client. The first burst holds 32; after
                // that each counted answer lets one more go, so the server has work waiting until
                // the client's share is nearly sent.
                while (sent < perClient && sent - answered < kWindow)
                    burst += requests[(c + sent++) % requests.size()];
                // The burst is empty after a skipped frame or once the whole share is sent; then
                // the client only reads on.
                if (!burst.isEmpty() && !sendAll(fd, burst)) break;
                if (!r.next(&frame)) break;
                // The recipe reply ends with "$HSDishes="; every other with its one frame.
                if (frame.rfind("$Mess=", 0) == 0 || frame.rfind("$Err", 0) == 0) continue;
                ++answered;
            }
            // Zero when the loop ran to its end; after a broken connection or a timeout, the rest
            // of this client's share.
            lost += perClient - answered;
            ::close(fd);
        });
    for (auto& th : threads) th.join();
    const double s = msSince(t) / 1000;
    std::printf(
        "%-44s %d requests in %.1f s (%.0f/s), %ld unanswered; RSS %.1f -> %.1f MB (%+.1f MB)\n",
        "ten-client soak (window 32)", total, s, total / s, lost.load(), before, k.rssMb(),
        k.rssMb() - before);
}

void neverReads(Korveld& k, int seconds) {
    const double before = k.rssMb();
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    // A plain double: the watch thread alone writes it while running, and it is read for the
    // report only after that thread is joined.
    double most = before;
    std::thread flood([&] {
        const QByteArray request = frameBytes(QStringLiteral("$GetDishTables"));
        QByteArray burst;
        for (int i = 0; i < 256; ++i) burst += request;
        // Sends without ever reading; a send that cannot go on is retried
        // until the server closes the connection (or the time is up).
        while (!stop) {
            const int fd = k.connectTo();
            ++connections;
            qsizetype at = 0;
            while (!stop) {
                // Waits at most 100 ms at a time, so that the thread notices stop even while the
                // server accepts no bytes.
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                if (p.revents & (POLLERR | POLLHUP)) break;
                // Writable means there is room for some bytes, not for the whole burst. Without
                // MSG_DONTWAIT the call could block until everything fitted, and stop would go
                // unseen.
                const ssize_t n = ::send(fd, burst.constData() + at, size_t(burst.size() - at),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
                // Continues after the last byte accepted, even in the middle of a frame, so the
                // stream stays well formed. In a burst of 4352 bytes, 352 bytes sent from offset
                // 4000 wrap round to 0.
                if (n > 0) at = (at + n) % burst.size();
            }
            ::close(fd);
        }
    });
    std::thread watch([&] {
        while (!stop) {
            // Sampled about every 100 ms; a shorter peak can be missed.
            most = std::max(most, k.rssMb());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<double> times;
    std::thread light(
        [&] { times = lightClient(k, frameBytes(QStringLiteral("$Get_Girl_Norm")), stop, 10); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Must be set before the joins, since all three threads run until they see it.
    stop = true;
    flood.join();
    watch.join();
    light.join();
    std::printf(
        "%-44s %d s: RSS %.1f MB, at most %.1f MB (%+.1f MB); %d slot closes logged over %d "
        "connections; light client p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu requests)\n",
        "client that never reads, pipelining", seconds, before, most, most - before,
        k.logLinesWith(QStringLiteral("Клиент не принимает ответы")), connections.load(),
        percentile(times, 0.5), percentile(times, 0.99), percentile(times, 1.0), times.size());
}

void backlog(Korveld& k, int requests) {
    const QByteArray recipe =
        frameBytes(QStringLiteral("$GetHSDishes=Вторые блюда<Str>Гуляш из говядины"));
    QByteArray burst;
    for (int i = 0; i < requests; ++i) burst += recipe;
    std::atomic<bool> stop{false};
    const int fd = k.connectTo();
    const auto t = Clock::now();
    // Counts only recipe replies and skips other frames. It sets stop even when it gives up after
    // 60 s without data, as otherwise the light client would keep running.
    std::thread heavy([&] {
        Replies r{fd, {}};
        std::string frame;
        int done = 0;
        while (done < requests && r.next(&frame, 60000))
            if (frame.rfind("$HSDishes=", 0) == 0) ++done;
        stop = true;
    });
    // Sending has its own thread because replies must be read meanwhile: with both directions
    // full, server and client could each wait for the other. One thread only sends and the other
    // only receives, so they can share the socket.
    std::thread writer([&] { sendAll(fd, burst); });
    // Gives the heavy client a head start, so that the light client's first request comes behind
    // recipes already sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<double> times = lightClient(k, recipe, stop, 0);
    heavy.join();
    writer.join();
    ::close(fd);
    std::printf(
        "%-44s heavy done in %.2f s; light client p50 %.2f ms, p99 %.2f ms, max %.2f ms "
        "(%zu requests)\n",
        QStringLiteral("light client behind %1 pipelined recipes")
            .arg(requests)
            .toUtf8()
            .constData(),
        msSince(t) / 1000, percentile(times, 0.5), percentile(times, 0.99), percentile(times, 1.0),
        times.size());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int scale = quick ? 10 : 1;
    // One server takes all the scenarios in turn, so each starts from the memory the earlier ones
    // left; --only gives a scenario a fresh process. The destructor stops the server on every
    // return from main.
    Korveld k;
    if (!k.start()) {
        std::fprintf(stderr, "bench_hostile: korveld did not start\n");
        return 1;
    }
    // --only=NAME runs one scenario: frames, connections, soak, deaf, backlog.
    QString only;
    for (const QString& a : app.arguments())
        if (a.startsWith(QStringLiteral("--only="))) only = a.mid(7);
    // Names must match exactly, so "connections3" does not also start the single "connections"
    // round.
    auto wanted = [&](const char* name) { return only.isEmpty() || only == QLatin1String(name); };
    if (wanted("frames")) {
        bigFrames(k, "unknown frames of 1 MB", QByteArray("?"), 200 / scale);
        bigFrames(k, "$Mess= frames of 1 MB", QByteArray("$Mess="), 200 / scale);
    }
    if (wanted("connections")) connections(k, 100000 / scale);
    // --only=connections3: three rounds, to tell a leak from a heap that settles.
    if (only == QLatin1String("connections3"))
        for (int round = 0; round < 3; ++round) connections(k, 100000 / scale);
    if (wanted("soak")) soak(k, 1000000 / scale);
    if (wanted("deaf")) neverReads(k, 60 / scale);
    // Shortened to a quarter by --quick, not by scale: 4,096 recipes in place of 16,384.
    if (wanted("backlog")) backlog(k, 16384 / (quick ? 4 : 1));
    std::printf("%-44s %.1f MB\n", "RSS at the end", k.rssMb());
    return 0;
}
