#pragma once

#include "webswitches.h"

#include <QObject>

#include <functional>
#include <memory>

class QCoreApplication;

namespace korvel {

class OperatorModel;

// Starts the web console once the server listens (the program links it; the
// host does not). Returns the object that lives until the event loop ends,
// or nullptr when the web side is off.
using WebStarter =
    std::function<std::unique_ptr<QObject>(OperatorModel& model, const WebSwitches& switches)>;

// korveld: the server with no window. Start-up as in the console, then the
// console's load sequence as far as it concerns the server; log and message
// lines, boxes and notices go to standard output (UTF-8, one line each);
// every question is answered No. Ends with 0 on SIGTERM or SIGINT (after
// stopping the listener); when start-up fails, with one line on standard
// error and a status of exitstatus.h (64 a bad command line, 66 a base, 77
// permission denied, 78 the configuration, 69 the port). "--help" and
// "--version" print and return 0 without starting. Tells systemd when it
// is ready (listening) and when it stops. "--web=" and "--no-web" go to `web`.
int korveldMain(QCoreApplication& app, const WebStarter& web = {});

}  // namespace korvel
