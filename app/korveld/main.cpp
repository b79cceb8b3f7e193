/*
 * Runs the korveld daemon: main() creates the Qt application and passes korveldMain a callback
 * that starts the web console on a given operator model and reports its address or failure. The
 * result of korveldMain is the exit status.
 */
#include "host/daemon.h"
#include "host/journalstream.h"
#include "web/webconsole.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return korvel::korveldMain(
        app, [](korvel::OperatorModel& model, const korvel::WebSwitches& switches) {
            // The console's start-up faults and warnings are korveld's own:
            // standard error, with the journal's priority.
            const auto note = [](int priority, const QString& line) {
                korvel::writeJournalLine(stderr, priority, QStringLiteral("korveld: ") + line);
            };
            QString failure;
            std::unique_ptr<korvel::WebConsole> console =
                korvel::startWebConsole(model, switches, /*enabledByDefault=*/true, note, &failure);
            // console may be null, which gives an empty address. The address is read before the
            // move below empties the pointer.
            const QString url = console ? console->url() : QString();
            return korvel::StartedWebConsole{std::move(console), url, failure};
        });
}
