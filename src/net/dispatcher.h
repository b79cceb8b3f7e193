#pragma once

#include <QString>

namespace korvel {

class ReplySink;

// The command dispatcher: handles one received frame from slot `slot`. Every
// reply goes through `reply`, which sends on the slot the frame came from;
// the dispatcher never touches a socket. The table of commands lives in
// dispatcher.cpp, in the order it is tested (docs/protocol.md).
//
// A failure that escapes a service is caught here and logged; the frame
// counts as handled (no reply) and the server goes on with the next one.
void ProcessCommand(const QString& frame, int slot, ReplySink& reply);

}  // namespace korvel
