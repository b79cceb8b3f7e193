// The skip rule and the entry point's catch together: a Failure inside a
// step is skipped as before, while any other fault is no step's business and
// reaches the entry point, which logs it as ours.
#include "base/entrypoint.h"
#include "base/failure.h"
#include "base/operator.h"
#include "base/plainoperator.h"
#include "base/steprunner.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

using namespace korvel;

namespace {

struct Case {
    const char* name;
    std::function<void()> firstStep;
    bool handled;        // atEntryPoint's answer
    bool secondStepRan;  // the step after the failing one
    QStringList log;     // the log, in order
};

TEST(EntryPoint, FailuresAreSkippedByStepsAndOtherFaultsReachTheEntryPoint) {
    const Case cases[] = {
        {"a failure is skipped and reported by the step",
         [] { throw Failure::typeMismatch(); },
         true,
         true,
         {"step: Type mismatch", "second step"}},
        {"a logic error is no failure",
         [] { throw std::logic_error("broken invariant"); },
         false,
         false,
         {"Внутренняя ошибка - test - broken invariant"}},
        {"memory is no failure",
         [] { throw std::bad_alloc(); },
         false,
         false,
         {"Внутренняя ошибка - test - std::bad_alloc"}},
        {"something that is no exception",
         [] { throw 42; },
         false,
         false,
         {"Внутренняя ошибка - test - неизвестная ошибка"}},
        {"nothing fails", [] {}, true, true, {"second step"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainOperator op;
        setCurrentOperator(&op);
        bool secondRan = false;
        const bool handled = atEntryPoint(QStringLiteral("test"), [&] {
            StepRunner step([](const Failure& f) { WriteLog("step: " + f.description()); });
            step(c.firstStep);
            step([&] {
                secondRan = true;
                WriteLog(QStringLiteral("second step"));
            });
        });
        setCurrentOperator(nullptr);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(secondRan, c.secondStepRan);
        EXPECT_EQ(op.logLines(), c.log);
    }
}

TEST(EntryPoint, AFailureNoStepTookIsReportedWithItsNumber) {
    QStringList reported;
    EXPECT_FALSE(atEntryPoint([] { throw Failure::tableNotFound(QStringLiteral("man")); },
                              [&](const QString& fault) { reported << fault; }));
    EXPECT_EQ(reported, QStringList{Failure::tableNotFound(QStringLiteral("man")).description() +
                                    QStringLiteral(" (3078)")});
}

}  // namespace
