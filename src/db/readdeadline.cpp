#include "readdeadline.h"

namespace korvel::db {

namespace {
std::optional<ReadClock::time_point> g_deadline;
}

std::optional<ReadClock::time_point> requestReadDeadline() {
    return g_deadline;
}

ReadDeadlineScope::ReadDeadlineScope(int timeoutMs) : m_outer(g_deadline) {
    if (timeoutMs <= 0) return;
    const ReadClock::time_point mine = ReadClock::now() + std::chrono::milliseconds(timeoutMs);
    if (!g_deadline || mine < *g_deadline) g_deadline = mine;
}

ReadDeadlineScope::~ReadDeadlineScope() {
    g_deadline = m_outer;
}

}  // namespace korvel::db
