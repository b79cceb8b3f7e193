#pragma once

class QCoreApplication;

namespace korvel {

// korveld: the server with no window. Start-up as in the console, then the
// console's load sequence as far as it concerns the server; log and message
// lines, boxes and notices go to standard output (UTF-8, one line each);
// every question is answered No. Ends with 0 on SIGTERM or SIGINT (after
// stopping the listener), with 1 when start-up ends the program (the box's
// text on standard error too), with 2 when the port cannot be bound.
// "--help" and "--version" print and return 0 without starting.
int korveldMain(QCoreApplication& app);

}  // namespace korvel
