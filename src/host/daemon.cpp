#include "daemon.h"

#include "commandline.h"
#include "exitstatus.h"
#include "journalstream.h"
#include "operatormodel.h"
#include "serverport.h"
#include "startup.h"

#include "base/logstream.h"
#include "base/operator.h"
#include "base/plainoperator.h"
#include "base/stoprequest.h"
#include "base/version.h"
#include "net/server.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <malloc.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

namespace korvel {

namespace {

int g_signalPipe[2] = {-1, -1};
// The signals that stop the server cleanly.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void onSignal(int) {
    requestStop();  // a wait for a reader helper ends too
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

QString usage() {
    return QStringLiteral(
               "Usage: korveld [OPTIONS] [/DIR:FOLDER] [/PORT:N] [/ICON:N]\n"
               "\n"
               "The Korvel recipe server without a window. The bases are read from\n"
               "FOLDER/DB (bl_base.mdb and fiz_norm.mdb); the port is --port or /PORT:, else\n"
               "the stored Server.Port, else 400. Log and client-message lines go to\n"
               "standard output; every question the server would ask is answered No.\n"
               "SIGTERM, SIGINT, SIGHUP or SIGQUIT stops it. A /DIR: that does not begin\n"
               "with / lies in the program's folder; a --dir in the current folder.\n"
               "\n"
               "Options:\n") +
           commandLineOptionsHelp() +
           QStringLiteral(
               "\n"
               "Exit status: 0 after a stop signal, --help or --version; 64 a bad command\n"
               "line; 66 a base missing, unreadable or not a Jet database; 77 permission\n"
               "denied; 78 no FieldKey or a bad configuration; 69 the port cannot be\n"
               "listened on.\n");
}

// A start-up fault: one line on standard error (with the journal's error
// priority when standard error is the journal).
int failWith(int status, const QString& line) {
    writeJournalLine(stderr, 3, QStringLiteral("korveld: ") + line);
    return status;
}

}  // namespace

QString readyStatus(quint16 port, const QString& webUrl, const QString& webFailure) {
    QString status = QStringLiteral("Слушаем порт: ") + QString::number(port);
    if (!webUrl.isEmpty())
        status += QStringLiteral("; веб-консоль: ") + webUrl;
    else if (!webFailure.isEmpty())
        status += QStringLiteral("; ") + webFailure;
    return status;
}

int korveldMain(QCoreApplication& app, const WebStarter& web) {
    const CommandLineOptions options = parseCommandLine(app.arguments().mid(1));
    if (!options.error.isEmpty()) return failWith(kExitUsage, options.error);
    if (options.help) {
        std::fputs(usage().toUtf8().constData(), stdout);
        return 0;
    }
    if (options.version) {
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
    // Once a minute the log says how often each text it left out came again.
    QTimer repeats;
    QObject::connect(&repeats, &QTimer::timeout, [&log] { log.flushRepeats(); });
    repeats.start(int(LogStream::kRepeatWindowMs));
    // A large frame's buffers (a megabyte of text, its log line) go back to
    // the system when freed: a fixed threshold keeps glibc from raising it
    // after the first such block and keeping the next ones on the heap.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // The operator model stands in front of the plain operator from the
    // start, so the web console sees start-up's lines too.
    Server server;
    OperatorModel model(server, &op);
    setCurrentOperator(&model);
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
        Main(commandLineFromArguments(options.systemArguments), app.applicationFilePath(), options);
    } catch (const ProgramEnd& end) {
        return failWith(end.status != 0 ? end.status : 1, end.reason);
    }

    if (!startServer(server, model, serverSettingsFor(options))) {
        return failWith(kExitUnavailable, QStringLiteral("port %1 cannot be listened on: %2")
                                              .arg(GetServerPort())
                                              .arg(server.listenError()));
    }
    // A web console that cannot start is a line on standard error at error
    // priority and in the status; the protocol server goes on.
    StartedWebConsole webConsole = web ? web(model, options.web) : StartedWebConsole{};
    // systemd (Type=notify) counts the service as started once it listens;
    // the status names the ports bound, so that a port 0 can be looked up.
    const QByteArray ready =
        "READY=1\nSTATUS=" +
        readyStatus(server.listeningPort(), webConsole.url, webConsole.failure).toUtf8();
    sd_notify(0, ready.constData());

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        notifier.setEnabled(false);
        sd_notify(0, "STOPPING=1");
        model.stopListening();
        app.quit();
    });

    return app.exec();
}

}  // namespace korvel
