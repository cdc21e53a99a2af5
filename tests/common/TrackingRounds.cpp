#include "common/TrackingRounds.h"

#include "common/MainThread.h"
#include "core/Notifications.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstddef>
#include <thread>

namespace testing_support {

void runInRounds(const std::vector<std::function<void(int)>>& operations, int rounds)
{
    std::barrier sync(static_cast<std::ptrdiff_t>(operations.size()));
    std::vector<std::thread> threads;
    for (const auto& operation : operations)
        threads.emplace_back([&sync, &operation, rounds] {
            for (int round = 0; round < rounds; ++round) {
                sync.arrive_and_wait();
                operation(round);
            }
        });
    for (std::thread& thread : threads) thread.join();
}

TrackingAnnouncements::TrackingAnnouncements()
{
    unsubscribe_ = Kestrion::TrackingStateChanged.subscribe(
        [this](bool tracking, const Kestrion::Project&, const Kestrion::Task&, const Kestrion::LimitInfo&,
               const Kestrion::BreakInfo&, Kestrion::NotificationSource) { note(tracking); });
    drainNotifications();
    std::lock_guard lock(mutex_);
    open_ = starts_ = stops_ = overlaps_ = unmatched_ = 0; // the replayed last value
}

TrackingAnnouncements::~TrackingAnnouncements() { stop(); }

void TrackingAnnouncements::stop()
{
    drainNotifications();
    if (unsubscribe_) unsubscribe_();
    unsubscribe_ = nullptr;
}

void TrackingAnnouncements::note(bool tracking)
{
    std::lock_guard lock(mutex_);
    if (tracking) {
        ++starts_;
        if (++open_ > 1) ++overlaps_;
    } else {
        ++stops_;
        if (--open_ < 0) ++unmatched_, open_ = 0;
    }
}

void TrackingAnnouncements::expectOneAtATime()
{
    drainNotifications();
    std::lock_guard lock(mutex_);
    EXPECT_GT(starts_, 0);
    EXPECT_EQ(overlaps_, 0);
    EXPECT_EQ(unmatched_, 0);
    EXPECT_EQ(starts_, stops_);
    EXPECT_EQ(open_, 0);
}

} // namespace testing_support
