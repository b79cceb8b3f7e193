#pragma once

#include "webswitches.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QCoreApplication;

namespace korvel {

class OperatorModel;

// The web console as started: the object that lives until the event loop
// ends (nullptr when the web side is off or could not start), the address
// it serves, "http://ADDRESS:PORT/" with the port really bound, and when it
// was meant to run but could not, the line that says why ("Веб-консоль не
// запущена …").
struct StartedWebConsole {
    std::unique_ptr<QObject> console;
    QString url;
    QString failure;
};

// Starts the web console once the server listens (the program links it; the
// host does not).
using WebStarter =
    std::function<StartedWebConsole(OperatorModel& model, const WebSwitches& switches)>;

// korveld: the server with no window. Start-up as in the console, then the
// console's load sequence as far as it concerns the server; log and message
// lines, boxes and notices go to standard output (UTF-8, one line each);
// every question is answered No. Ends with 0 on SIGTERM or SIGINT (after
// stopping the listener); when start-up fails, with one line on standard
// error and a status of exitstatus.h (64 a bad command line, 66 a base, 77
// permission denied, 78 the configuration, 69 the port). "--help" and
// "--version" print and return 0 without starting. Tells systemd when it
// is ready (listening, and the web console started or given up) and when it
// stops; the ready message's STATUS= names the ports really bound (see
// readyStatus). "--web=" and "--no-web" go to `web`.
int korveldMain(QCoreApplication& app, const WebStarter& web = {});

// The STATUS= text of the ready message: "Слушаем порт: N", then
// "; веб-консоль: " + webUrl when the web console serves, or "; " + the
// line of its failure when it could not start.
QString readyStatus(quint16 port, const QString& webUrl, const QString& webFailure = {});

}  // namespace korvel
