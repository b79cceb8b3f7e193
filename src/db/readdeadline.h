#pragma once

// The time by which the request being served must have its reads done. One
// thread serves every client, so a reader helper that loops on a damaged
// base holds up everyone: the request scope (requestscope.h) sets this deadline
// from the setting Server.ReadTimeout (env().ReadTimeoutMs), and the
// supervised reader waits for its helper no longer than that, whatever the
// limits of one call. Unset outside a request (start-up, korvel-base).

#include <chrono>
#include <optional>

namespace korvel::db {

using ReadClock = std::chrono::steady_clock;

std::optional<ReadClock::time_point> requestReadDeadline();

// The deadline timeoutMs from now (none for timeoutMs <= 0) while the scope
// lives, never later than a deadline already set; the one before comes back
// at its end.
class ReadDeadlineScope {
public:
    explicit ReadDeadlineScope(int timeoutMs);
    ~ReadDeadlineScope();
    ReadDeadlineScope(const ReadDeadlineScope&) = delete;
    ReadDeadlineScope& operator=(const ReadDeadlineScope&) = delete;

private:
    std::optional<ReadClock::time_point> m_outer;
};

}  // namespace korvel::db
