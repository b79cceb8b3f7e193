// korvel: the recipe server with its console window "Сервер" and its icon in
// the notification area.
#include "host/commandline.h"
#include "host/exitstatus.h"
#include "host/journalstream.h"
#include "host/operatormodel.h"
#include "host/serversettings.h"
#include "host/startup.h"
#include "host_gui/ffeat.h"
#include "host_gui/programicons.h"
#include "host_gui/qtoperator.h"
#include "web/webconsole.h"

#include "base/operator.h"
#include "base/version.h"
#include "net/server.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <cstdio>

namespace {

QString usage() {
    return QStringLiteral(
               "Usage: korvel [OPTIONS] [/DIR:FOLDER] [/PORT:N] [/ICON:N]\n"
               "\n"
               "The Korvel recipe server with its console window and tray icon (needs a\n"
               "display). The bases are read from FOLDER/DB (bl_base.mdb and fiz_norm.mdb);\n"
               "the port is --port or /PORT:, else the stored Server.Port, else 400.\n"
               "/ICON:N (102-113) picks the tray icon.\n"
               "\n"
               "Options:\n") +
           korvel::commandLineOptionsHelp() +
           QStringLiteral(
               "\n"
               "Exit status: 0 after the operator quits, --help or --version; 64 a bad\n"
               "command line; 66 a base missing, unreadable or not a Jet database; 69\n"
               "no display (korveld serves without one); 77 permission denied; 78 no\n"
               "FieldKey or a bad configuration.\n");
}

// The command line as the system gives it, read before any display is
// touched: --help, --version and a bad option need none.
QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Whether Qt's platform can reach a display: X11 needs DISPLAY, Wayland
// WAYLAND_DISPLAY; a platform that needs none (offscreen, vnc, eglfs, ...)
// always can. Asked before QApplication, which aborts the program when it
// finds no display.
bool displayReachable() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(';').first().trimmed();
    const bool x11 = !qgetenv("DISPLAY").isEmpty();
    const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
    if (platform.isEmpty()) return x11 || wayland;
    if (platform.startsWith("xcb")) return x11;
    if (platform.startsWith("wayland")) return wayland;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const korvel::CommandLineOptions options = korvel::parseCommandLine(argumentsOf(argc, argv));
    if (!options.error.isEmpty()) {
        korvel::writeJournalLine(stderr, 3, QStringLiteral("korvel: ") + options.error);
        return korvel::kExitUsage;
    }
    if (options.help) {
        std::fputs(usage().toUtf8().constData(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("korvel %s\n", qPrintable(korvel::versionText()));
        return 0;
    }

    if (!displayReachable()) {
        korvel::writeJournalLine(stderr, 3,
                                 QStringLiteral("korvel: no display; korveld serves without one"));
        return korvel::kExitUnavailable;
    }

    QApplication app(argc, argv);
    // The console hides instead of closing; only the quit sequence ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(korvel::programIcon(korvel::kWindowIconId));

    korvel::QtOperator op;
    // The window and the web console are two views on one operator model,
    // which stands in front of the Qt operator.
    korvel::Server server;
    korvel::OperatorModel model(server, &op);
    korvel::setCurrentOperator(&model);

    try {
        korvel::Main(korvel::commandLineFromArguments(options.systemArguments),
                     QCoreApplication::applicationFilePath(), options);
    } catch (const korvel::ProgramEnd& end) {
        // The log lines written before the window existed, then the one line
        // that says why the program ends.
        for (const QString& line : op.takePendingLog())
            std::fprintf(stderr, "%s\n",
                         korvel::QtOperator::displayText(line).toUtf8().constData());
        korvel::writeJournalLine(stderr, 3, QStringLiteral("korvel: ") + end.reason);
        korvel::setCurrentOperator(nullptr);
        return end.status != 0 ? end.status : 1;
    }

    korvel::fFeat console(model);
    op.setParentWindow(&console);
    op.setSinks([&console](const QString& text) { console.WriteLog(text); },
                [&console](const QString& text) { console.WriteMess(text); });
    korvel::applyServerSettings(server, korvel::serverSettingsFor(options));
    console.load();
    console.setWindowIcon(korvel::programIcon(korvel::kWindowIconId));
    console.showAtStart(QSystemTrayIcon::isSystemTrayAvailable());

    // Off by default for the desktop server; a port that cannot be bound is
    // a log line.
    std::unique_ptr<korvel::WebConsole> web =
        korvel::startWebConsole(model, options.web, /*enabledByDefault=*/false);

    const int status = app.exec();
    web.reset();
    op.setSinks({}, {});
    korvel::setCurrentOperator(nullptr);
    return status;
}
