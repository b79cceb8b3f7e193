// What a request lets go of waits for the event loop, and only then.
#include "base/idlerelease.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

TEST(IdleRelease, TheLastOwnerLetsGoWhenTheLoopRuns) {
    auto object = std::make_shared<int>(1);
    std::weak_ptr<int> watch = object;
    releaseWhenIdle(std::move(object));
    EXPECT_FALSE(watch.expired());  // still held: the loop has not run
    QCoreApplication::processEvents();
    EXPECT_TRUE(watch.expired());
}

TEST(IdleRelease, AnObjectOthersStillOwnIsNotHeld) {
    auto object = std::make_shared<int>(2);
    releaseWhenIdle(object);
    EXPECT_EQ(object.use_count(), 1);
}

// A caller that never returns to the loop does not make the waiting list
// grow without bound.
TEST(IdleRelease, ManyWaitingGoAtOnce) {
    std::vector<std::weak_ptr<int>> watched;
    for (int i = 0; i < 1000; ++i) {
        auto object = std::make_shared<int>(i);
        watched.push_back(object);
        releaseWhenIdle(std::move(object));
    }
    int held = 0;
    for (const auto& w : watched) held += !w.expired();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, 1000);
    QCoreApplication::processEvents();
    for (const auto& w : watched) EXPECT_TRUE(w.expired());
}

// Dropping a waiting object that lets go of another in its destructor.
TEST(IdleRelease, ReleasedWhileReleasing) {
    struct Chain {
        std::shared_ptr<int> next;
        ~Chain() { releaseWhenIdle(std::move(next)); }
    };
    auto inner = std::make_shared<int>(3);
    std::weak_ptr<int> watch = inner;
    releaseWhenIdle(std::make_shared<Chain>(Chain{std::move(inner)}));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace korvel
