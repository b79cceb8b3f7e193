#pragma once

#include "base/failure.h"

#include <functional>
#include <utility>

namespace korvel {

// The one way a failing step is skipped: the step's Failure is reported (or
// not) and the next step runs. The recipe reader, the composition, the
// console, the cursor and the connection of a base all skip this way:
//
//     StepRunner step(report);
//     step([&] { P.Netto = Get_l18() * A / B; });   // a failure leaves Netto as it was
//     if (step.test([&] { return Get_l5() != 0; }))   // a failing test counts as met,
//         step([&] { P.ID_MB = Get_l5(); });           // so its guarded step is tried next
//
// A step computes its value completely before assigning it, so a failure has
// no effect beyond its side effects so far. Only Failure is caught; anything
// else (a fault of ours: a broken invariant, memory) goes on to the event's
// entry point (base/entrypoint.h), which logs it.
class StepRunner {
public:
    using Reporter = std::function<void(const Failure&)>;

    // report (when set) is told of every failure until silence() is called.
    explicit StepRunner(Reporter report = {}) : m_report(std::move(report)) {}

    // Runs one step; false when it failed.
    template <class Step>
    bool operator()(Step&& step) {
        try {
            std::forward<Step>(step)();
            return true;
        } catch (const Failure& failure) {
            failed(failure);
            return false;
        }
    }

    // Evaluates the test of a condition as a step. A test that fails counts
    // as met: the step that it guards is tried next (and fails in the same
    // way when it uses the same value).
    template <class Test>
    bool test(Test&& condition) {
        try {
            return std::forward<Test>(condition)();
        } catch (const Failure& failure) {
            failed(failure);
            return true;
        }
    }

    // Counts a step as failed with `failure` without running it: for a step
    // whose failure is certain beforehand (a text where a number is read),
    // where throwing would only cost time.
    void skip(const Failure& failure) { failed(failure); }
    // From now on failures are skipped without being reported.
    void silence() { m_report = {}; }
    int failures() const { return m_failures; }

private:
    void failed(const Failure& failure) {
        ++m_failures;
        if (m_report) m_report(failure);
    }

    Reporter m_report;
    int m_failures = 0;
};

}  // namespace korvel
