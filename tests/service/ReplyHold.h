// A reply the service holds until the test lets it go: a route's handler, or a reply's holdMidBody, calls hold()
// on the service's thread and waits there until release() (at most the bound, so a test that fails never leaves
// the service waiting); the test waits until a reply is held.
//
//   testing_service::ReplyHold hold;
//   service.on("POST", "/x", [&](const RecordedRequest&) { hold.hold(); return Reply::Json(201, "{}"); });
//   ASSERT_TRUE(hold.waitUntilHeld(std::chrono::seconds(20)));
//   hold.release();
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_service {

class ReplyHold {
public:
    explicit ReplyHold(std::chrono::milliseconds bound = std::chrono::seconds(30)) : bound_(bound) {}
    // Releases what it holds and waits (at most the bound) until no service thread is inside hold().
    ~ReplyHold()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, bound_, [this] { return inside_ == 0; });
    }
    ReplyHold(const ReplyHold&) = delete;
    ReplyHold& operator=(const ReplyHold&) = delete;

    void hold()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++held_;
        ++inside_;
        changed_.notify_all();
        changed_.wait_for(lock, bound_, [this] { return released_; });
        --inside_;
        changed_.notify_all();
    }
    bool waitUntilHeld(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return held_ > 0; });
    }
    // Lets every held reply and every later one go on.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const std::chrono::milliseconds bound_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    int inside_ = 0;
    bool released_ = false;
};

} // namespace testing_service
