#include "host/daemon.h"
#include "web/webconsole.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return korvel::korveldMain(
        app, [](korvel::OperatorModel& model, const korvel::WebSwitches& switches) {
            std::unique_ptr<korvel::WebConsole> console =
                korvel::startWebConsole(model, switches, /*enabledByDefault=*/true);
            const QString url = console ? console->url() : QString();
            return korvel::StartedWebConsole{std::move(console), url};
        });
}
