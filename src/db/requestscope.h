#pragma once

// One request's reads of the bases (db::RequestScope), opened by the
// dispatcher around a command.

#include <QtGlobal>

#include <concepts>
#include <type_traits>

namespace korvel::db {

// One request's reads, so that its reply comes from one state of each base
// and what it holds stays within a budget. Opened (RAII) around a command;
// outside a scope every read goes as it always has.
//
// Inside a scope:
// - the first query of a base takes the file's stamp; a later query that
//   finds another one (the file was rewritten between two queries), or whose
//   read finds the file changed, opens the base again and, from run(), runs
//   the request again from its start; on the last attempt, or outside run(),
//   it is refused as Changing;
// - a base file that no longer opens as a database is refused as Damaged
//   (outside a scope: the engine's error 3343 and an empty result);
// - the rows of all its queries, counted as the kept rows are counted, stay
//   within kBudget bytes; past it the request is refused as Damaged.
// Refusals are BaseRefused (base/baserefusal.h), logged before they are
// thrown.
class RequestScope {
public:
    static constexpr int kAttempts = 3;
    static constexpr qint64 kBudget = 64LL * 1024 * 1024;

    RequestScope();
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

    // Runs attempt, and again from its start (kAttempts in all) while a base
    // changes between two of its queries. Whatever else attempt throws goes
    // on to the caller, the last attempt's refusal too.
    template <std::invocable Attempt>
    void run(Attempt&& attempt) {
        runAttempts([](void* f) { (*static_cast<std::remove_reference_t<Attempt>*>(f))(); },
                    &attempt);
    }

    struct State;

private:
    void runAttempts(void (*attempt)(void*), void* context);
    State* m_state;
    State* m_outer;
};

}  // namespace korvel::db
