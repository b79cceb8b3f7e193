#include "daemon.h"

#include "operatormodel.h"
#include "startup.h"

#include "base/operator.h"
#include "base/plainoperator.h"
#include "base/version.h"
#include "net/server.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace korvel {

namespace {

int g_signalPipe[2] = {-1, -1};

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
    "Usage: korveld [/DIR:FOLDER] [/PORT:N] [/ICON:N] [--web=ADDRESS:PORT | --no-web]\n"
    "\n"
    "The Korvel recipe server without a window. The bases are read from\n"
    "FOLDER/DB (bl_base.mdb and fiz_norm.mdb); the port is /PORT:, else the\n"
    "stored Server.Port, else 400. Log and client-message lines go to standard\n"
    "output; every question the server would ask is answered No. SIGTERM or\n"
    "SIGINT stops it.\n"
    "\n"
    "  --web=ADDRESS:PORT  serve the operator's web console there (default: the\n"
    "               settings' Web.Address and Web.Port, 127.0.0.1:4401)\n"
    "  --no-web     no web console\n"
    "  --help       print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 0 after SIGTERM/SIGINT, 1 when start-up fails (a missing\n"
    "base, no FieldKey), 2 when the port cannot be bound.\n";

}  // namespace

int korveldMain(QCoreApplication& app, const WebStarter& web) {
    QStringList arguments = app.arguments().mid(1);
    const WebSwitches webSwitches = takeWebSwitches(arguments);
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        std::printf("korveld %s\n", qPrintable(versionText()));
        return 0;
    }

    if (!webSwitches.error.isEmpty()) {
        printLines(stderr, QStringLiteral("korveld: ") + webSwitches.error);
        return 64;
    }

    PlainOperator op(stdout);
    // The operator model stands in front of the plain operator from the
    // start, so the web console sees start-up's lines too.
    Server server;
    OperatorModel model(server, &op);
    setCurrentOperator(&model);
    struct Restore {
        ~Restore() { setCurrentOperator(nullptr); }
    } restore;

    // SIGTERM and SIGINT are caught from the start: one that comes while the
    // bases are being opened is handled as soon as the event loop runs, so
    // even a stop during start-up ends the server cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        std::perror("korveld: socketpair");
        return 1;
    }
    struct Signals {
        Signals() {
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(SIGTERM, &action, nullptr);
            sigaction(SIGINT, &action, nullptr);
        }
        ~Signals() {
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGINT, SIG_DFL);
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

    if (!startServer(server, model)) {
        printLines(stderr, QStringLiteral("korveld: the port cannot be listened on"));
        return 2;
    }
    // A web port that cannot be bound is a log line; the server goes on.
    std::unique_ptr<QObject> webConsole = web ? web(model, webSwitches) : nullptr;

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        notifier.setEnabled(false);
        model.stopListening();
        app.quit();
    });

    return app.exec();
}

}  // namespace korvel
