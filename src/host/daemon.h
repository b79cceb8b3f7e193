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
// stopping the listener), with 1 when start-up ends the program (the box's
// text on standard error too), with 2 when the port cannot be bound.
// "--help" and "--version" print and return 0 without starting; a bad
// "--web=" value ends with 64. "--web=" and "--no-web" go to `web`.
int korveldMain(QCoreApplication& app, const WebStarter& web = {});

}  // namespace korvel
