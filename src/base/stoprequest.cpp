/*
 * One process-wide flag carries the stop request from signal handler to polling code and stays
 * raised until cleared.
 */
#include "base/stoprequest.h"

#include <atomic>

namespace korvel {

namespace {
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

void requestStop() {
    // Relaxed order is enough because the flag guards no other data.
    g_stop.store(true, std::memory_order_relaxed);
}
void clearStopRequest() {
    g_stop.store(false, std::memory_order_relaxed);
}
bool stopRequested() {
    return g_stop.load(std::memory_order_relaxed);
}

}  // namespace korvel
