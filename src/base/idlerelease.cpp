#include "base/idlerelease.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <vector>

namespace korvel {

namespace {

// A loop that runs does not let more than a request's worth gather; this
// bounds what a caller that never returns to the loop leaves waiting.
constexpr std::size_t kMostWaiting = 64;

std::vector<std::shared_ptr<const void>>& waiting() {
    static std::vector<std::shared_ptr<const void>> objects;
    return objects;
}

}  // namespace

void releaseWaitingNow() {
    // Dropping an object may queue more: the list is emptied before they go.
    std::vector<std::shared_ptr<const void>> now;
    now.swap(waiting());
}

void releaseWhenIdle(std::shared_ptr<const void> object) {
    if (!object || object.use_count() > 1) return;  // not the last owner: nothing is freed here
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || waiting().size() >= kMostWaiting)
        return;  // object goes now
    if (waiting().empty()) QTimer::singleShot(0, app, [] { releaseWaitingNow(); });
    waiting().push_back(std::move(object));
}

}  // namespace korvel
