// Internal to the stand-in: the one lifecycle of the X11 feed's threads (the attempts to open a display, and each
// feed's own thread). Each runs detached, so that a server that hangs holds that thread only; the others wait for
// its end up to a deadline, never on the thread itself, and may leave it behind. No other thread runs Xlib for it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace compat::x11 {

// The end of one thread's work: set by that thread, waited for by others up to a deadline.
class ThreadEnd {
public:
    void finish()
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        signal_.notify_all();
    }
    bool finished() const
    {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // True once finished; false at the deadline.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const
    {
        std::unique_lock lock(mutex_);
        return signal_.wait_until(lock, deadline, [this] { return done_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable signal_;
    bool done_ = false;
};

// Starts the body on a thread of its own that ends by itself; false when no thread could be started. The
// thread's id goes to *id once it started (the body may be running by then).
inline bool launchDetached(std::function<void()> body, std::thread::id* id = nullptr)
{
    try {
        std::thread thread(std::move(body));
        if (id != nullptr) *id = thread.get_id();
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace compat::x11
