/*
 * Runs korveldMain on a Qt application without a GUI, passing it a callback that starts the web
 * console, enabled by default.
 */
#include "host/daemon.h"
#include "web/webconsole.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return korvel::korveldMain(
        app, [](korvel::OperatorModel& model, const korvel::WebSwitches& switches) {
            return std::unique_ptr<QObject>(
                korvel::startWebConsole(model, switches, /*enabledByDefault=*/true).release());
        });
}
