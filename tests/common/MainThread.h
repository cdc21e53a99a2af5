// The platform's main thread, where the global notifications are delivered, as tests see it.
#pragma once
#include "core/Notifications.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace testing_support {

// Waits until the installed platform's main thread has run every notification queued so far (and those they
// queued in turn), so a test reads what its subscribers were told. Without a platform the deliveries ran inline.
inline void drainNotifications()
{
    if (!Kestrion::Platform::Exists()) return;
    EXPECT_TRUE(Kestrion::Platform::Instance().DrainNotifications(std::chrono::seconds(30)))
        << "the notifications were still being delivered after 30 s";
}

// What a subscriber was told, in order: added on the main thread, read (and cleared) by the test once the
// deliveries queued before have run.
template <class T>
class Delivered {
public:
    void add(T value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> all() const
    {
        drainNotifications();
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }
    void clear()
    {
        drainNotifications();
        std::lock_guard<std::mutex> lock(mutex_);
        values_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
};

// For its scope, every notification runs at once on the notifying thread, inside the notifier's step: a test that
// holds a step at a point (or fails it) from a subscriber uses it. The executor before is put back at the end.
class InlineNotifications {
public:
    InlineNotifications() : before_(Kestrion::GetMainThreadExecutor())
    {
        drainNotifications();
        Kestrion::SetMainThreadExecutor([](std::function<void()> call) { call(); });
    }
    ~InlineNotifications() { Kestrion::SetMainThreadExecutor(before_); }
    InlineNotifications(const InlineNotifications&) = delete;
    InlineNotifications& operator=(const InlineNotifications&) = delete;

private:
    Kestrion::MainThreadExecutor before_;
};

} // namespace testing_support
