// korvel: the recipe server with its console window "Сервер" and its icon in
// the notification area.
#include "host/serversettings.h"
#include "host/startup.h"
#include "host_gui/ffeat.h"
#include "host_gui/programicons.h"
#include "host_gui/qtoperator.h"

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

    korvel::QtOperator op;
    korvel::setCurrentOperator(&op);

    const QStringList arguments = QCoreApplication::arguments().mid(1);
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

    korvel::Server server;
    korvel::fFeat console(server);
    op.setParentWindow(&console);
    op.setSinks([&console](const QString& text) { console.WriteLog(text); },
                [&console](const QString& text) { console.WriteMess(text); });
    korvel::applyServerSettings(server, korvel::readServerSettings());
    console.load();
    console.setWindowIcon(korvel::programIcon(korvel::kWindowIconId));
    console.showAtStart(QSystemTrayIcon::isSystemTrayAvailable());

    const int status = app.exec();
    op.setSinks({}, {});
    korvel::setCurrentOperator(nullptr);
    return status;
}
