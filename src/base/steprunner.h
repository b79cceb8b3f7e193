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
// Where a step runs, as an observer of a request's skipped failures is told
// it (base/requestcontext.h). Set by the code that runs the steps, as cheaply
// as a few stores; read only when a step fails.
struct StepPlace {
    // The calculation's stage ("scan", "enter", "fold", "totals", "scale"),
    // "read" for the recipe reader; null when not told.
    const char* stage = nullptr;
    int row = 0;     // the working tables' row, 0 for none
    int column = 0;  // their column (1 .. 100), 0 for none
    // The reader's field ("l18"; "query", "next" for the moves of its
    // cursor), null for none.
    const char* field = nullptr;
};

// Told of every failure a StepRunner skips, with where its step ran.
using FailureObserver = std::function<void(const StepPlace&, const Failure&)>;

class StepRunner {
public:
    using Reporter = std::function<void(const Failure&)>;

    // report (when set) is told of every failure until silence() is called;
    // observer (when set, not owned) of every failure, silenced or not.
    explicit StepRunner(Reporter report = {}, const FailureObserver* observer = nullptr)
        : m_report(std::move(report)), m_observer(observer && *observer ? observer : nullptr) {}

    // Where the following steps run: the stage, and whatever a step does not
    // tell itself.
    StepPlace& place() { return m_place; }

    // The row and column of the working tables a step works on, told with
    // its failure only (so that a step that succeeds costs nothing more).
    struct At {
        int row = 0;
        int column = 0;
    };
    template <class Step>
    bool operator()(At at, Step&& step) {
        try {
            std::forward<Step>(step)();
            return true;
        } catch (const Failure& failure) {
            failedAt(at, failure);
            return false;
        }
    }
    template <class Test>
    bool test(At at, Test&& condition) {
        try {
            return std::forward<Test>(condition)();
        } catch (const Failure& failure) {
            failedAt(at, failure);
            return true;
        }
    }
    void skip(At at, const Failure& failure) { failedAt(at, failure); }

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

    // Runs one step that reads the reader's field `field` (told only with a
    // failure, so that a step that succeeds costs nothing more).
    template <class Step>
    bool operator()(const char* field, Step&& step) {
        try {
            std::forward<Step>(step)();
            return true;
        } catch (const Failure& failure) {
            m_place.field = field;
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
    // The same for a test that reads the reader's field `field`.
    template <class Test>
    bool test(const char* field, Test&& condition) {
        try {
            return std::forward<Test>(condition)();
        } catch (const Failure& failure) {
            m_place.field = field;
            failed(failure);
            return true;
        }
    }
    // From now on failures are skipped without being reported.
    void silence() { m_report = {}; }
    int failures() const { return m_failures; }

private:
    void failed(const Failure& failure) {
        ++m_failures;
        if (m_report) m_report(failure);
        if (m_observer) (*m_observer)(m_place, failure);
    }

    void failedAt(At at, const Failure& failure) {
        m_place.row = at.row;
        m_place.column = at.column;
        failed(failure);
    }

    Reporter m_report;
    const FailureObserver* m_observer;
    StepPlace m_place;
    int m_failures = 0;
};

}  // namespace korvel
