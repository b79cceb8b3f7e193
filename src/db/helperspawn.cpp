#include "db/helperspawn.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvel::db {

namespace {
constexpr int kHelperFd = 3;  // the socket's number in the helper
}  // namespace

Result<SpawnedHelper> spawnHelper(const HelperArguments& a) {
    using Spawned = Result<SpawnedHelper>;
    const QByteArray exe = QFile::encodeName(a.program);
    if (a.program.isEmpty() || !QFileInfo(a.program).isExecutable())
        return Spawned::failure(QStringLiteral("нет программы чтения баз %1").arg(a.program));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return Spawned::failure(
            QStringLiteral("нет канала к программе чтения: %1").arg(strerror(errno)));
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
    const int errFd = ::memfd_create("korvel-jetreader-stderr", MFD_CLOEXEC);

    const QByteArray memoryMb = QByteArray::number(a.memoryBytes / (1024 * 1024));
    const QByteArray cpu = QByteArray::number(a.cpuSeconds);
    const QByteArray fdArg = QByteArray::number(kHelperFd);
    const QByteArray answer = QByteArray::number(a.answerBytes);
    const char* rowsArg = a.rows == RowSource::Libmdb  ? "libmdb"
                          : a.rows == RowSource::Pages ? "pages"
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
        if (errFd >= 0) ::close(errFd);
        return Spawned::failure(
            QStringLiteral("программа чтения баз не запускается: %1").arg(strerror(rc)));
    }
    return SpawnedHelper{child, pair[0], errFd};
}

QByteArray helperErrorTail(int errFd) {
    QByteArray said;
    if (errFd < 0) return said;
    struct stat st {};
    ::fstat(errFd, &st);
    const off_t from = st.st_size > 4096 ? st.st_size - 4096 : 0;
    said.resize(qsizetype(st.st_size - from));
    const ssize_t n = ::pread(errFd, said.data(), size_t(said.size()), from);
    said.resize(n > 0 ? qsizetype(n) : 0);
    return said;
}

std::optional<int> reapHelper(pid_t pid, int graceMs) {
    using Clock = std::chrono::steady_clock;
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

void reapHelperLater(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace korvel::db
