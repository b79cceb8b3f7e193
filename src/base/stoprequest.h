#pragma once

// A stop asked for by a signal (SIGTERM and the like), visible to code that
// waits outside the event loop — the db layer's wait for its reader helper —
// so that such a wait ends promptly instead of holding the stop up.

namespace korvel {

// Async-signal-safe: called from the stop signals' handler.
void requestStop();
bool stopRequested();
// Forgets a stop asked for (tests).
void clearStopRequest();

}  // namespace korvel
