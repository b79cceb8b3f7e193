#pragma once

#include <QStringList>

#include <cstdio>

namespace korvel {

// korvel-client: connects to a server, sends frames, prints every reply
// frame in UTF-8 on its own line (a control character inside it, such as a
// CR, as its Control Pictures symbol: CR as U+240D) until the reply of every
// command it knows has ended (the dispatcher's table says which frame ends
// it), or, after a frame it does not know, until the server has been quiet
// for the wait time (or has closed the connection, or --count frames have
// come).
//
//   korvel-client [--raw] [--wait MS] [--connect-timeout MS] [--count N]
//                 HOST:PORT [FRAME ...]
//
// Frames come from the arguments, or else one per line from standard input.
// --raw writes the received bytes unchanged (Windows-1251, markers kept).
// Exit status: 0; 2 when it cannot connect; 3 when --count frames did not
// come in time; 64 for a bad command line.
int korvelClientMain(const QStringList& arguments, std::FILE* in, std::FILE* out, std::FILE* err);

// korvel-client's options as the entries of its manual page's OPTIONS
// section (scdoc), from the same table as its --help.
QString korvelClientOptionsManual();

}  // namespace korvel
