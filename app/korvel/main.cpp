// korvel: the recipe server with its console window "Сервер" and its icon in
// the notification area.
#include "host/operatormodel.h"
#include "host/startup.h"
#include "host/webswitches.h"
#include "host_gui/ffeat.h"
#include "host_gui/programicons.h"
#include "host_gui/qtoperator.h"
#include "web/webconsole.h"

#include "base/operator.h"
#include "net/server.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The console hides instead of closing; only the quit sequence ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(korvel::programIcon(korvel::kWindowIconId));

    QStringList arguments = QCoreApplication::arguments().mid(1);
    const korvel::WebSwitches webSwitches = korvel::takeWebSwitches(arguments);
    if (!webSwitches.error.isEmpty()) {
        std::fprintf(stderr, "korvel: %s\n", webSwitches.error.toUtf8().constData());
        return 64;
    }

    korvel::QtOperator op;
    // The window and the web console are two views on one operator model,
    // which stands in front of the Qt operator.
    korvel::Server server;
    korvel::OperatorModel model(server, &op);
    korvel::setCurrentOperator(&model);

    try {
        korvel::Main(korvel::commandLineFromArguments(arguments),
                     QCoreApplication::applicationFilePath());
    } catch (const korvel::ProgramEnd& end) {
        for (const QString& line : op.takePendingLog())
            std::fprintf(stderr, "%s\n",
                         korvel::QtOperator::displayText(line).toUtf8().constData());
        std::fprintf(stderr, "%s\n",
                     korvel::QtOperator::displayText(end.reason).toUtf8().constData());
        korvel::setCurrentOperator(nullptr);
        return end.status != 0 ? end.status : 1;
    }

    korvel::fFeat console(model);
    op.setParentWindow(&console);
    op.setSinks([&console](const QString& text) { console.WriteLog(text); },
                [&console](const QString& text) { console.WriteMess(text); });
    console.load();
    console.setWindowIcon(korvel::programIcon(korvel::kWindowIconId));
    console.showAtStart(QSystemTrayIcon::isSystemTrayAvailable());

    // Off by default for the desktop server; a port that cannot be bound is
    // a log line.
    std::unique_ptr<korvel::WebConsole> web =
        korvel::startWebConsole(model, webSwitches, /*enabledByDefault=*/false);

    const int status = app.exec();
    web.reset();
    op.setSinks({}, {});
    korvel::setCurrentOperator(nullptr);
    return status;
}
