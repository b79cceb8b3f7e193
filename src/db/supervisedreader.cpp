#include "db/supervisedreader.h"

#include "base/environment.h"
#include "base/installpaths.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/stoprequest.h"
#include "db/readdeadline.h"
#include "db/readerstats.h"
#include "jetwire/readerprotocol.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvel::db {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHelperFd = 3;  // the socket's number in the helper

int envNumber(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// What a file looked like when it faulted: the same bytes fault the same way.
QString fileStateKey(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QStringLiteral("%1|%2|%3.%4|%5.%6|%7|%8")
        .arg(path)
        .arg(qint64(st.st_size))
        .arg(qint64(st.st_mtim.tv_sec))
        .arg(qint64(st.st_mtim.tv_nsec))
        .arg(qint64(st.st_ctim.tv_sec))
        .arg(qint64(st.st_ctim.tv_nsec))
        .arg(quint64(st.st_ino))
        .arg(quint64(st.st_dev));
}

struct KeptFaults {
    std::optional<QString> open;
    QHash<QString, QString> tables;  // lower-case name -> error
};

QHash<QString, KeptFaults>& keptFaults() {
    static QHash<QString, KeptFaults> faults;
    return faults;
}

KeptFaults& faultsFor(const QString& key) {
    QHash<QString, KeptFaults>& all = keptFaults();
    if (!all.contains(key) && all.size() >= 64)
        all.clear();  // a bound, not a policy: damaged files are rare
    return all[key];
}

// libmdb's words as one line: hex dumps dropped, lines joined, the tail kept.
QString oneLine(const QByteArray& raw) {
    static const QRegularExpression hexDump(QStringLiteral("^[0-9a-f]{4,}x? {2}"));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(raw).split(u'\n')) {
        const QString t = line.simplified();
        if (!t.isEmpty() && !hexDump.match(line).hasMatch() && lines.value(lines.size() - 1) != t)
            lines.append(t);
    }
    QString joined = lines.join(QStringLiteral(" | "));
    if (joined.size() > 300) joined = QStringLiteral("…") + joined.right(300);
    return joined;
}

// Waits for the helper to end; after graceMs it is killed. Returns the status.
std::optional<int> reap(pid_t pid, int graceMs) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= until) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0) {
                if (errno != EINTR) return std::nullopt;
            }
            return status;
        }
        ::usleep(2000);
    }
}

enum class Fault {
    None,
    NoHelper,
    Crashed,
    CpuLimit,
    MemoryLimit,
    Timeout,
    Stalled,
    Stopped,
    Protocol,
    TooLarge,       // an answer past what this side takes
    RequestTimeout  // the request's time for its reads (Server.ReadTimeout) ran out
};

// Reaps an ended helper off the caller's path: a large helper can take a
// while to be torn down by the kernel, and nobody needs to wait for that.
void reapLater(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

struct SupervisedReader::Impl {
    Limits limits;
    QString program;
    RowSource rows = RowSource::Auto;
    QString path;        // the file open()ed, empty when none
    QString stateKey;    // its state when opened
    QStringList tables;  // as the helper listed them
    pid_t pid = 0;
    int sock = -1;
    int errFd = -1;  // the helper's standard error (a memory file we read after a fault)
    bool helperHoldsPath = false;
    int started = 0;

    Fault fault = Fault::None;
    QString faultText;            // short, for the caller's error
    Clock::time_point lastHeard;  // when the helper last sent anything
    // The frame being received. Kept from call to call: an answer's rows come
    // in chunks of a few hundred KB, and a buffer made anew for each would be
    // fresh pages from the system every time.
    QByteArray received;
    // The helper was ended by a signal that comes from outside (the OOM
    // killer, an operator): it says nothing about the file, so it is not kept.
    bool endedFromOutside = false;
    // The exchange under way waits until the request's deadline (sooner than
    // the call's own).
    bool deadlineOfRequest = false;

    static QString requestTimeoutText() {
        return QStringLiteral("запрос ждёт программу чтения дольше %1 с (Server.ReadTimeout)")
            .arg(writeNumber(env().ReadTimeoutMs / 1000.0));
    }
    // The bytes of the answer under way, as they came.
    qint64 answerReceived = 0;

    ~Impl() { stopHelper(); }

    void stopHelper() {
        if (sock >= 0) {
            ::close(sock);
            sock = -1;
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            reapLater(pid);
            pid = 0;
        }
        if (errFd >= 0) {
            ::close(errFd);
            errFd = -1;
        }
        helperHoldsPath = false;
    }

    bool startHelper() {
        stopHelper();
        const QByteArray exe = QFile::encodeName(program);
        if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
            fault = Fault::NoHelper;
            faultText = QStringLiteral("нет программы чтения баз %1").arg(program);
            return false;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            fault = Fault::NoHelper;
            faultText = QStringLiteral("нет канала к программе чтения: %1").arg(strerror(errno));
            return false;
        }
        // The helper's end must not already be number kHelperFd, or dup2 in
        // the child would leave its close-on-exec flag set.
        int childEnd = pair[1];
        if (childEnd == kHelperFd) {
            childEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
            ::close(pair[1]);
        }
        const int bufferBytes = 4 * 1024 * 1024;
        ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        ::setsockopt(childEnd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
        errFd = ::memfd_create("korvel-jetreader-stderr", MFD_CLOEXEC);

        const QByteArray memoryMb = QByteArray::number(limits.memoryBytes / (1024 * 1024));
        const QByteArray cpu = QByteArray::number(limits.cpuSeconds);
        const QByteArray fdArg = QByteArray::number(kHelperFd);
        const QByteArray answer = QByteArray::number(limits.answerBytes);
        const char* rowsArg = rows == RowSource::Libmdb  ? "libmdb"
                              : rows == RowSource::Pages ? "pages"
                                                         : nullptr;
        // --rows comes last: without it the list ends where it would be.
        char* argv[] = {const_cast<char*>(exe.constData()),
                        const_cast<char*>("--fd"),
                        const_cast<char*>(fdArg.constData()),
                        const_cast<char*>("--memory-mb"),
                        const_cast<char*>(memoryMb.constData()),
                        const_cast<char*>("--cpu-seconds"),
                        const_cast<char*>(cpu.constData()),
                        const_cast<char*>("--answer-bytes"),
                        const_cast<char*>(answer.constData()),
                        const_cast<char*>(rowsArg ? "--rows" : nullptr),
                        const_cast<char*>(rowsArg),
                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childEnd, kHelperFd);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXCPU, SIGSEGV, SIGABRT})
            sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t child = 0;
        const int rc = ::posix_spawn(&child, exe.constData(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(childEnd);
        if (rc != 0) {
            ::close(pair[0]);
            fault = Fault::NoHelper;
            faultText = QStringLiteral("программа чтения баз не запускается: %1").arg(strerror(rc));
            return false;
        }
        pid = child;
        sock = pair[0];
        ++started;
        ++readerStats().helpersStarted;
        return true;
    }

    // After a failed exchange: stops the helper, tells what happened from its
    // exit status, and writes the one log line of this fault.
    void endWithFault(Fault seen, const QString& during) {
        ++readerStats().helperFaults;
        bool signalled = false;
        int signal = 0;
        int exitStatus = 0;
        // The call's own time and the request's are told apart by which
        // deadline the wait had.
        if (seen == Fault::Timeout && deadlineOfRequest) seen = Fault::RequestTimeout;
        const bool endedHere = seen == Fault::Timeout || seen == Fault::Stalled ||
                               seen == Fault::Stopped || seen == Fault::Protocol ||
                               seen == Fault::TooLarge || seen == Fault::RequestTimeout;
        if (pid > 0) {
            if (endedHere)
                ::kill(pid, SIGKILL);
            else
                ::shutdown(sock, SHUT_RDWR);
            // A helper that hung up is on its way out; one that does not go
            // within the grace time is killed.
            if (const std::optional<int> status = reap(pid, 2000)) {
                signalled = WIFSIGNALED(*status);
                signal = signalled ? WTERMSIG(*status) : 0;
                exitStatus = WIFEXITED(*status) ? WEXITSTATUS(*status) : 0;
            }
            pid = 0;
        }
        QByteArray said;
        if (errFd >= 0) {
            struct stat st {};
            ::fstat(errFd, &st);
            const off_t from = st.st_size > 4096 ? st.st_size - 4096 : 0;
            said.resize(qsizetype(st.st_size - from));
            const ssize_t n = ::pread(errFd, said.data(), size_t(said.size()), from);
            said.resize(n > 0 ? qsizetype(n) : 0);
        }
        const QString words = oneLine(said);
        endedFromOutside = !endedHere && signalled &&
                           (signal == SIGKILL || signal == SIGTERM || signal == SIGINT ||
                            signal == SIGHUP || signal == SIGQUIT);
        const bool outOfMemory = words.contains(QStringLiteral("alloc"), Qt::CaseInsensitive) ||
                                 words.contains(QStringLiteral("memory"), Qt::CaseInsensitive);
        if (seen == Fault::RequestTimeout) {
            fault = Fault::RequestTimeout;
            faultText = requestTimeoutText();
        } else if (seen == Fault::Timeout) {
            fault = Fault::Timeout;
            faultText = QStringLiteral("нет ответа за %1 мс").arg(limits.timeoutMs);
        } else if (seen == Fault::Stalled) {
            fault = Fault::Stalled;
            faultText =
                QStringLiteral("программа чтения молчит дольше %1 мс").arg(limits.silenceMs);
        } else if (seen == Fault::Stopped) {
            fault = Fault::Stopped;
            faultText = QStringLiteral("сервер останавливается");
        } else if (seen == Fault::Protocol) {
            fault = Fault::Protocol;
            faultText = QStringLiteral("ответ программы чтения искажён");
        } else if (seen == Fault::TooLarge) {
            fault = Fault::TooLarge;
            faultText = QStringLiteral("ответ программы чтения больше предела в %1 МБ")
                            .arg((limits.answerBytes + kAnswerSlack) / (1024 * 1024));
        } else if (signalled && signal == SIGXCPU) {
            fault = Fault::CpuLimit;
            faultText =
                QStringLiteral("превышен предел времени процессора (%1 с)").arg(limits.cpuSeconds);
        } else if ((signalled || exitStatus != 0) && outOfMemory) {
            fault = Fault::MemoryLimit;
            faultText = QStringLiteral("превышен предел памяти (%1 МБ)")
                            .arg(limits.memoryBytes / (1024 * 1024));
        } else if (signalled) {
            fault = Fault::Crashed;
            faultText = QStringLiteral("программа чтения упала (сигнал %1, %2)")
                            .arg(signal)
                            .arg(QString::fromLocal8Bit(strsignal(signal)));
        } else {
            fault = Fault::Crashed;
            faultText = QStringLiteral("программа чтения завершилась (код %1)").arg(exitStatus);
        }
        WriteLog(QStringLiteral("Чтение базы %1: %2 при %3%4")
                     .arg(path, faultText, during,
                          words.isEmpty() ? QString() : QStringLiteral("; libmdb: ") + words));
        stopHelper();
    }

    bool sendFrame(const QByteArray& frame) {
        const char* p = frame.constData();
        size_t n = size_t(frame.size());
        while (n > 0) {
            const ssize_t put = ::send(sock, p, n, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            p += put;
            n -= size_t(put);
        }
        return true;
    }

    // Waits until the socket has data, at most until the call's deadline and
    // for as long as the helper keeps talking (a frame or a keep-alive within
    // limits.silenceMs); a stop request ends the wait too.
    bool waitReadable(Clock::time_point deadline, Fault* seen) {
        for (;;) {
            if (stopRequested()) {
                *seen = Fault::Stopped;
                return false;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                *seen = Fault::Timeout;
                return false;
            }
            if (now >= lastHeard + std::chrono::milliseconds(limits.silenceMs)) {
                *seen = Fault::Stalled;
                return false;
            }
            // Short slices, so that a stop asked for meanwhile is seen soon.
            const auto until =
                std::min({deadline, lastHeard + std::chrono::milliseconds(limits.silenceMs),
                          now + std::chrono::milliseconds(100)});
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            pollfd p{sock, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::max<qint64>(1, wait.count())));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) continue;
            return true;
        }
    }

    // Exactly n bytes into to, before deadline. What has arrived is taken at
    // once; only an empty socket is waited on (a spin before the wait was
    // tried and gained nothing).
    bool receiveBytes(char* to, size_t n, Clock::time_point deadline, Fault* seen) {
        while (n > 0) {
            const ssize_t got = ::recv(sock, to, n, MSG_DONTWAIT);
            if (got > 0) {
                lastHeard = Clock::now();
                to += got;
                n -= size_t(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitReadable(deadline, seen)) return false;
                continue;
            }
            *seen = Fault::Crashed;  // the helper is gone; its status tells why
            return false;
        }
        return true;
    }
    // The next frame from the helper before deadline. On failure *seen says
    // whether the time ran out, the frame was malformed, or the helper went.
    bool receiveFrame(Clock::time_point deadline, std::uint8_t* kind, QByteArray* payload,
                      Fault* seen) {
        char head[5];
        if (!receiveBytes(head, 5, deadline, seen)) return false;
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= std::uint32_t(std::uint8_t(head[i])) << (8 * i);
        if (length < 1 || length > wire::kMaxFrame) {
            *seen = Fault::Protocol;
            return false;
        }
        // What this side takes of one answer is known before the frame's
        // room is made.
        answerReceived += qint64(length) + 4;
        if (answerReceived > limits.answerBytes + kAnswerSlack) {
            *seen = Fault::TooLarge;
            return false;
        }
        *kind = std::uint8_t(head[4]);
        payload->resize(qsizetype(length - 1));
        return receiveBytes(payload->data(), length - 1, deadline, seen);
    }

    // One request and its answer frames, each given to take until it says
    // the answer is complete. False after a fault (already logged).
    template <typename Take>
    bool exchange(const QByteArray& request, const QString& during, Take&& take) {
        fault = Fault::None;
        faultText.clear();
        endedFromOutside = false;
        answerReceived = 0;
        if (pid <= 0 && !startHelper()) {
            WriteLog(QStringLiteral("Чтение базы %1: %2").arg(path, faultText));
            return false;
        }
        // The call's own limit, or the request's when that ends sooner. A
        // request whose time is already spent reads no more, and the helper
        // (idle, nothing asked of it) stays.
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.timeoutMs);
        const std::optional<ReadClock::time_point> ofRequest = requestReadDeadline();
        deadlineOfRequest = ofRequest && *ofRequest < deadline;
        if (deadlineOfRequest) {
            deadline = *ofRequest;
            if (deadline <= Clock::now()) {
                fault = Fault::NoHelper;  // says nothing of the file: not kept
                faultText = requestTimeoutText();
                WriteLog(QStringLiteral("Чтение базы %1: %2 при %3").arg(path, faultText, during));
                return false;
            }
        }
        lastHeard = Clock::now();
        if (!sendFrame(request)) {
            endWithFault(Fault::Crashed, during);
            return false;
        }
        for (;;) {
            std::uint8_t kind = 0;
            QByteArray& payload = received;
            Fault seen = Fault::None;
            if (!receiveFrame(deadline, &kind, &payload, &seen)) {
                endWithFault(seen, during);
                return false;
            }
            if (kind == wire::kKeepAlive) continue;  // still working
            // 1 done, 0 more, -1 malformed, -2 too large
            const int verdict = take(kind, payload);
            if (received.capacity() > 4 * 1024 * 1024) received = QByteArray();  // a rare big one
            if (verdict < 0) {
                endWithFault(verdict == -2 ? Fault::TooLarge : Fault::Protocol, during);
                return false;
            }
            if (verdict > 0) return true;
        }
    }

    // Opens path in the helper. ok = the helper answered (result in *out).
    bool openInHelper(OpenResult* out) {
        wire::Encoder req(wire::kOpen);
        req.text(path);
        return exchange(req.frame(), QStringLiteral("открытии"),
                        [&](std::uint8_t kind, const QByteArray& payload) {
                            if (kind != wire::kOpened) return -1;
                            wire::Decoder in(payload);
                            out->ok = in.u8() != 0;
                            out->error = in.text();
                            const std::uint32_t n = in.u32();
                            for (std::uint32_t i = 0; i < n && !in.failed(); ++i)
                                out->tables.append(in.text());
                            out->slowReading = in.text();
                            const std::uint32_t damaged = in.u32();
                            for (std::uint32_t i = 0; i < damaged && !in.failed(); ++i)
                                out->damage.append(in.text());
                            return in.failed() ? -1 : 1;
                        });
    }

    // True (and the helper reaped) when the helper has already ended.
    bool helperEnded() {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r != pid) return false;
        pid = 0;
        return true;
    }

    // Whether the fault says something about the file: not a timeout, a
    // stall (a slow share, a helper stopped from outside), a stop of ours.
    // A request's time that ran out while the helper worked is kept: a
    // helper that loops on these bytes would hold up every request for that
    // long, so the next ones fail at once until the file changes.
    bool keepable() const {
        return fault != Fault::Timeout && fault != Fault::Stalled && fault != Fault::Stopped &&
               fault != Fault::NoHelper && !endedFromOutside;
    }
};

SupervisedReader::Limits SupervisedReader::defaultLimits() {
    Limits l;
    l.cpuSeconds = envNumber("KORVEL_READER_CPU_SECONDS", l.cpuSeconds);
    l.timeoutMs = envNumber("KORVEL_READER_TIMEOUT_MS", l.timeoutMs);
    l.silenceMs = envNumber("KORVEL_READER_SILENCE_MS", l.silenceMs);
    l.memoryBytes = qint64(envNumber("KORVEL_READER_MEMORY_MB", int(l.memoryBytes >> 20))) << 20;
    l.answerBytes = qint64(envNumber("KORVEL_READER_ANSWER_MB", int(l.answerBytes >> 20))) << 20;
    return l;
}

QString SupervisedReader::helperProgram() {
    const QString fromEnv = qEnvironmentVariable("KORVEL_JETREADER");
    if (!fromEnv.isEmpty()) return fromEnv;
    const QString installed = installedLibexecDir() + QStringLiteral("/korvel-jetreader");
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (self.isEmpty()) return installed;
    const QString beside = QFileInfo(self).absolutePath() + QStringLiteral("/korvel-jetreader");
    return QFileInfo::exists(beside) ? beside : installed;
}

void SupervisedReader::forgetFaults() {
    keptFaults().clear();
}

SupervisedReader::SupervisedReader(Limits limits, QString program, RowSource rows)
    : d(std::make_unique<Impl>()) {
    d->limits = limits;
    d->program = std::move(program);
    d->rows = rows;
}

SupervisedReader::~SupervisedReader() = default;

qint64 SupervisedReader::helperPid() const {
    return d->pid;
}
int SupervisedReader::helpersStarted() const {
    return d->started;
}

OpenResult SupervisedReader::open(const QString& path) {
    close();
    d->path = path;
    d->stateKey = fileStateKey(path);
    // A fault is the same bytes read the same way: kept apart per row source.
    if (!d->stateKey.isEmpty() && d->rows != RowSource::Auto)
        d->stateKey += QStringLiteral("|rows%1").arg(int(d->rows));
    OpenResult result;
    if (!d->stateKey.isEmpty()) {
        auto it = keptFaults().constFind(d->stateKey);
        if (it != keptFaults().constEnd() && it->open) {
            result.error = *it->open;
            d->path.clear();
            return result;
        }
    }
    if (!d->openInHelper(&result)) {
        result = OpenResult();
        result.error = QStringLiteral("чтение прервано: ") + d->faultText;
        if (d->keepable() && !d->stateKey.isEmpty()) faultsFor(d->stateKey).open = result.error;
        d->path.clear();
        return result;
    }
    if (!result.ok) {
        result.error = oneLine(result.error.toUtf8());
        d->path.clear();
        return result;
    }
    d->helperHoldsPath = true;
    d->tables = result.tables;
    // A base read whole for every query is a cliff an operator must hear of.
    if (!result.slowReading.isEmpty())
        WriteLog(QStringLiteral("Чтение базы %1: таблицы читаются целиком (%2)")
                     .arg(path, result.slowReading));
    return result;
}

namespace {

// One table request (Schema or Rows) and its answer: the head; for Rows, the
// rows in chunks and the end that gives the answer's final status.
// With chunk, each chunk's rows go to it as they come instead of into the
// result.
ReadResult tableExchange(SupervisedReader::Impl& d, const QString& name, const QByteArray& request,
                         bool rowsAnswer, const SupervisedReader::RowChunk* chunk = nullptr) {
    ReadResult result;
    if (d.path.isEmpty()) {
        result.error = QStringLiteral("база не открыта");
        return result;
    }
    const QString key = name.toLower();
    if (!d.stateKey.isEmpty()) {
        auto it = keptFaults().constFind(d.stateKey);
        if (it != keptFaults().constEnd() && it->tables.contains(key)) {
            result.error = it->tables.value(key);
            return result;
        }
    }
    // A helper that ended while it waited (ended from outside: nothing of
    // ours was under way) is replaced before this call instead of failing it.
    if (d.pid > 0 && d.helperEnded()) {
        ++readerStats().helperFaults;
        WriteLog(QStringLiteral("Чтение базы %1: программа чтения завершилась между вызовами, "
                                "запущена новая")
                     .arg(d.path));
        d.stopHelper();
    }
    // A fresh helper after a fault opens the file again first.
    if (!d.helperHoldsPath || d.pid <= 0) {
        OpenResult reopened;
        if (!d.openInHelper(&reopened) || !reopened.ok) {
            result.error = reopened.error.isEmpty()
                               ? QStringLiteral("чтение прервано: ") + d.faultText
                               : reopened.error;
            return result;
        }
        d.helperHoldsPath = true;
    }
    // The rows' room here, roughly: a list and its values a row (a value
    // takes a QVariant, whatever its bytes on the wire), a text's characters
    // twice its bytes at most.
    const qint64 decodedLimit = SupervisedReader::kDecodedFactor * d.limits.answerBytes;
    constexpr qint64 kRowCost = 32, kValueCost = qint64(sizeof(QVariant));
    qint64 decoded = 0;
    qsizetype expected = -1;
    qsizetype rowsTaken = 0;  // the rows that came, kept or handed over
    QList<QVariantList> chunkRows;
    const bool answered = d.exchange(
        request, QStringLiteral("чтении таблицы %1").arg(name),
        [&](std::uint8_t kind, const QByteArray& payload) {
            wire::Decoder in(payload);
            if (expected < 0) {
                if (kind != wire::kTableHead) return -1;
                const int status = in.u8();
                if (status > ReadResult::kLastStatus) return -1;
                result.status = ReadResult::Status(status);
                result.error = in.text();
                result.table.name = in.text();
                const std::uint32_t columns = in.u32();
                for (std::uint32_t i = 0; i < columns && !in.failed(); ++i) {
                    ColumnInfo c;
                    c.name = in.text();
                    c.type = int(in.u32());
                    c.size = int(in.u32());
                    result.table.columns.append(c);
                }
                expected = qsizetype(in.u32());
                if (in.failed()) return -1;
                if (!rowsAnswer) return expected == 0 ? 1 : -1;
                return 0;
            }
            if (kind == wire::kTableEnd) {
                const int status = in.u8();
                const QString error = in.text();
                if (in.failed() || !in.atEnd() || status > ReadResult::kLastStatus) return -1;
                if (status == ReadResult::Ok && rowsTaken != expected) return -1;
                if (status != ReadResult::Ok) result.table.rows.clear();
                result.status = ReadResult::Status(status);
                result.error = error;
                return 1;
            }
            if (kind != wire::kRowChunk) return -1;
            const std::uint32_t count = in.u32();
            const qsizetype width = result.table.columns.size();
            if (in.failed() || rowsTaken + qsizetype(count) > expected) return -1;
            decoded += qint64(count) * (kRowCost + kValueCost * width) + 2 * qint64(payload.size());
            if (decoded > decodedLimit) return -2;
            QList<QVariantList>& rows = chunk ? chunkRows : result.table.rows;
            if (chunk) rows.clear();
            if (!chunk && rows.isEmpty())
                rows.reserve(
                    qMin<qint64>(expected, decodedLimit / (kRowCost + kValueCost * width)));
            for (std::uint32_t r = 0; r < count && !in.failed(); ++r) {
                QVariantList row;
                row.reserve(width);
                for (qsizetype c = 0; c < width; ++c) row.append(in.value());
                rows.append(std::move(row));
            }
            if (in.failed() || !in.atEnd()) return -1;
            rowsTaken += qsizetype(count);
            if (chunk) (*chunk)(result.table, chunkRows);
            return 0;
        });
    if (answered && !result.error.isEmpty())
        result.error = oneLine(result.error.toUtf8());  // libmdb's lines, as one
    if (!answered) {
        result = ReadResult();
        result.error = QStringLiteral("чтение прервано: ") + d.faultText;
        if (d.keepable() && !d.stateKey.isEmpty())
            faultsFor(d.stateKey).tables.insert(key, result.error);
    }
    return result;
}

}  // namespace

ReadResult SupervisedReader::readSchema(const QString& name) {
    wire::Encoder req(wire::kSchema);
    req.text(name);
    return tableExchange(*d, name, req.frame(), false);
}

ReadResult SupervisedReader::readRows(const QString& name, const RowRequest& request) {
    wire::Encoder req(wire::kRows);
    req.text(name);
    wire::encodeRowRequest(req, request);
    return tableExchange(*d, name, req.frame(), true);
}

ReadResult SupervisedReader::readRowsInChunks(const QString& name, const RowRequest& request,
                                              const RowChunk& chunk) {
    wire::Encoder req(wire::kRows);
    req.text(name);
    wire::encodeRowRequest(req, request);
    return tableExchange(*d, name, req.frame(), true, &chunk);
}

void SupervisedReader::close() {
    if (d->pid > 0 && d->helperHoldsPath) {
        if (!d->exchange(wire::Encoder(wire::kClose).frame(), QStringLiteral("закрытии"),
                         [](std::uint8_t kind, const QByteArray&) {
                             return kind == wire::kClosed ? 1 : -1;
                         }))
            d->stopHelper();
    }
    d->helperHoldsPath = false;
    d->path.clear();
    d->stateKey.clear();
    d->tables.clear();
}

}  // namespace korvel::db
