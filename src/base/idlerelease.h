#pragma once

// Giving back what a request let go of once the event loop is idle, after
// its reply has gone out. A recipe's rows and positions are thousands of
// small texts; freeing them on the request's path would make the client
// wait for it.

#include <memory>

namespace korvel {

// Keeps object until the event loop next runs its zero-time timers, then
// drops it. Without an application object, or off its thread, or with many
// objects already waiting (a caller that never returns to the loop), it is
// dropped at once.
void releaseWhenIdle(std::shared_ptr<const void> object);

// Drops everything waiting now (tests).
void releaseWaitingNow();

}  // namespace korvel
