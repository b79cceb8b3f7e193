#include "daemon.h"

#include "startup.h"

#include "base/logstream.h"
#include "base/operator.h"
#include "base/plainoperator.h"
#include "base/version.h"
#include "net/server.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace korvel {

namespace {

int g_signalPipe[2] = {-1, -1};
// The signals that stop the server cleanly.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void printLines(std::FILE* out, QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, bytes.size(), out);
    std::fflush(out);
}

const char* const kUsage =
    "Usage: korveld [/DIR:FOLDER] [/PORT:N] [/ICON:N]\n"
    "\n"
    "The Korvel recipe server without a window. The bases are read from\n"
    "FOLDER/DB (bl_base.mdb and fiz_norm.mdb); the port is /PORT:, else the\n"
    "stored Server.Port, else 400. Log and client-message lines go to standard\n"
    "output; every question the server would ask is answered No. SIGTERM or\n"
    "SIGINT stops it.\n"
    "\n"
    "  --help       print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 0 after SIGTERM/SIGINT, 1 when start-up fails (a missing\n"
    "base, no FieldKey), 2 when the port cannot be bound.\n";

}  // namespace

int korveldMain(QCoreApplication& app) {
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        std::printf("korveld %s\n", qPrintable(versionText()));
        return 0;
    }

    // A reader of standard output that has gone must not end the server:
    // the log counts what it cannot write (LogStream), sockets send with
    // MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    LogStream log(STDOUT_FILENO);
    PlainOperator op(&log);
    // A large frame's buffers (a megabyte of text, its log line) go back to
    // the system when freed: a fixed threshold keeps glibc from raising it
    // after the first such block and keeping the next ones on the heap.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    setCurrentOperator(&op);
    struct Restore {
        ~Restore() { setCurrentOperator(nullptr); }
    } restore;

    // SIGTERM, SIGINT, SIGHUP and SIGQUIT are caught from the start: one that
    // comes while the bases are being opened is handled as soon as the event
    // loop runs, so even a stop during start-up ends the server cleanly. The
    // pair is close-on-exec: the reader helpers must not inherit it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) {
        std::perror("korveld: socketpair");
        return 1;
    }
    struct Signals {
        Signals() {
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
        }
        ~Signals() {
            for (int sig : kStopSignals) std::signal(sig, SIG_DFL);
            ::close(g_signalPipe[0]);
            ::close(g_signalPipe[1]);
        }
    } signalGuard;

    try {
        Main(commandLineFromArguments(arguments), app.applicationFilePath());
    } catch (const ProgramEnd& end) {
        printLines(stderr, end.reason);
        return end.status != 0 ? end.status : 1;
    }

    Server server;
    if (!startServer(server)) {
        printLines(stderr, QStringLiteral("korveld: the port cannot be listened on"));
        return 2;
    }

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        notifier.setEnabled(false);
        server.stopListening();
        app.quit();
    });

    return app.exec();
}

}  // namespace korvel
