#include "jetreader/readerprocess.h"

#include "jetreader/libmdbreader.h"
#include "jetwire/readerprotocol.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::db {

namespace {

// A duplicate of the standard error the parent gave us (its capture file).
int g_reportFd = -1;

// Set when an allocation of the request under way has failed
// (allocationwatch.cpp): a fatal signal after it is the memory limit's doing,
// and the exit status says so.
// Lock-free, so that the signal handler may read it; any thread may set it.
std::atomic<bool> g_allocationFailed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// On a fatal signal: LibmdbReader points stderr (and stdout) at a sink of its
// own while libmdb runs; copy the tail of that sink — libmdb's last words —
// to the parent's capture, then die of the same signal. Only async-signal-safe
// calls here.
void onFatalSignal(int sig) {
    struct stat now {
    }, report{};
    if (g_reportFd >= 0 && ::fstat(STDERR_FILENO, &now) == 0 && ::fstat(g_reportFd, &report) == 0 &&
        (now.st_ino != report.st_ino || now.st_dev != report.st_dev)) {
        char buffer[2048];
        const off_t from =
            now.st_size > off_t(sizeof buffer) ? now.st_size - off_t(sizeof buffer) : 0;
        const ssize_t n = ::pread(STDERR_FILENO, buffer, sizeof buffer, from);
        if (n > 0) {
            [[maybe_unused]] ssize_t w = ::write(g_reportFd, buffer, size_t(n));
        }
    }
    // A CPU limit is told by its own signal, whatever failed before it.
    if (g_allocationFailed.load(std::memory_order_relaxed) && sig != SIGXCPU)
        ::_exit(int(wire::HelperExit::OutOfMemory));
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void installFatalHandlers() {
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGXCPU})
        ::sigaction(sig, &sa, nullptr);
}

// The CPU budget of one request: the soft limit is set to what the process
// has used so far plus the budget (the hard limit stays where it is).
void armCpuBudget(int seconds) {
    if (seconds <= 0) return;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The seconds used, rounded up (user and system time summed first: each
    // rounded down alone would lose up to a second apiece).
    const long long usedMicros =
        (long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
        usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    const rlim_t used = rlim_t(usedMicros / 1000000 + 1);
    // The limit as this process last set it (only here, and never its hard
    // part), read once.
    static rlimit limit = [] {
        rlimit now{};
        ::getrlimit(RLIMIT_CPU, &now);
        return now;
    }();
    rlim_t soft = used + rlim_t(seconds);
    if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max) soft = limit.rlim_max;
    // Most requests take far less than a second: the limit set for the one
    // before is then this one's too.
    if (soft == limit.rlim_cur) return;
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_CPU, &limit);
}

bool readAll(int fd, char* to, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, to, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= size_t(got);
    }
    return true;
}

// Every frame to the parent goes through here, under one lock: the
// keep-alive thread writes between whole frames only.
std::mutex g_writeLock;
std::chrono::steady_clock::time_point g_lastWrite;

bool writeAll(int fd, const QByteArray& bytes) {
    std::lock_guard<std::mutex> lock(g_writeLock);
    g_lastWrite = std::chrono::steady_clock::now();
    const char* p = bytes.constData();
    size_t n = size_t(bytes.size());
    while (n > 0) {
        const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

bool readFrame(int fd, std::uint8_t* kind, QByteArray* payload) {
    char bytes[5];
    if (!readAll(fd, bytes, 5)) return false;
    const std::optional<wire::FrameHead> head = wire::readFrameHead(bytes);
    if (!head) return false;
    *kind = head->kind;
    payload->resize(qsizetype(head->payloadSize));
    return readAll(fd, payload->data(), head->payloadSize);
}

// While a request is being served, tells the parent every kKeepAliveMs that
// the helper is alive, so that a long read is told apart from a stalled one.
class KeepAlive {
public:
    explicit KeepAlive(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~KeepAlive() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void setBusy(bool busy) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_busy = busy;
    }

private:
    void run() {
        const QByteArray frame = wire::keepAliveFrame();
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop) {
            m_wake.wait_for(lock, std::chrono::milliseconds(wire::kKeepAliveMs / 4));
            if (m_stop || !m_busy) continue;
            bool due = false;
            {
                std::lock_guard<std::mutex> writing(g_writeLock);
                due = std::chrono::steady_clock::now() - g_lastWrite >=
                      std::chrono::milliseconds(wire::kKeepAliveMs);
            }
            if (due) writeAll(m_fd, frame);
        }
    }

    int m_fd;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace

int runReaderProcess(int fd, const ReaderProcessLimits& limits, RowSource rows) {
    // Die with the parent (should it go before this line, the socket's end
    // of file ends the loop below); never leave a core file behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#ifndef __SANITIZE_ADDRESS__
    // The limit is on the memory the helper allocates (heap, anonymous
    // mappings, stacks: RLIMIT_DATA), not on its address space, which the
    // read-only mapping of a base of up to 2 GB takes too. (AddressSanitizer
    // reserves terabytes of its own up front, so a sanitizer build of the
    // helper runs without this limit.)
    if (limits.memoryBytes > 0) {
        rlimit data{rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes)};
        ::setrlimit(RLIMIT_DATA, &data);
    }
#endif
    // Raising one's own score needs no privilege; where /proc is not there
    // to write, the helper goes on without.
    if (const int scoreFile = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
        scoreFile >= 0) {
        const std::string score = std::to_string(kHelperOomScoreAdj);
        [[maybe_unused]] ssize_t w = ::write(scoreFile, score.data(), score.size());
        ::close(scoreFile);
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    g_reportFd = ::dup(STDERR_FILENO);
    installFatalHandlers();

    LibmdbReader reader(rows);
    reader.setAnswerBudget(limits.answerBytes > 0 ? limits.answerBytes : -1);
    KeepAlive keepAlive(fd);
    constexpr int kDone = int(wire::HelperExit::Done);
    auto send = [fd](const QByteArray& f) { return writeAll(fd, f); };
    for (;;) {
        std::uint8_t kind = 0;
        QByteArray payload;
        keepAlive.setBusy(false);
        if (!readFrame(fd, &kind, &payload)) return kDone;
        keepAlive.setBusy(true);
        armCpuBudget(limits.cpuSeconds);
        // A failure an earlier request got over says nothing of this one.
        g_allocationFailed.store(false, std::memory_order_relaxed);
        std::optional<wire::Request> request = wire::decodeRequest(kind, payload);
        if (!request) return int(wire::HelperExit::NotOurParent);
        switch (request->kind) {
            case wire::kOpen:
                if (!send(wire::openedFrame(reader.open(request->path)))) return kDone;
                break;
            case wire::kSchema:
                if (!send(wire::tableHeadFrame(reader.readSchema(request->table)))) return kDone;
                break;
            case wire::kRows: {
                RowRequest& wanted = request->rows;
                wanted.storedTextForm = true;  // texts are decoded on arrival
                bool sent = true;
                if (reader.sendRows(request->table, wanted, send, &sent)) {
                    if (!sent) return kDone;
                    break;
                }
                const ReadResult r = reader.readRows(request->table, wanted);
                if (!send(wire::tableHeadFrame(r))) return kDone;
                if (r.ok() && !wire::forEachRowChunk(r->rows, send)) return kDone;
                if (!send(wire::tableEndFrame(r.cause(), r.error()))) return kDone;
                break;
            }
            default:  // Close
                reader.close();
                if (!send(wire::closedFrame())) return kDone;
                break;
        }
    }
}

void noteFailedAllocation() {
    g_allocationFailed.store(true, std::memory_order_relaxed);
}

}  // namespace korvel::db
