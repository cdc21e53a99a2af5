// Internal to the stand-in: the questions other threads ask a feed's server (its idle time, the screen's pixels),
// answered by the feed's own thread. A caller waits for its answer up to a bound and goes on without one; while a
// question has waited past its bound the server does not answer, and later callers go on at once.
#pragma once
#include "compat/win32/api/types.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace compat::x11 {

struct Question {
    enum class Kind { Idle, Capture };
    Kind kind = Kind::Idle;
    RECT area{}; // Capture
    // The answer, written by the feed's thread.
    bool answered = false;
    bool ok = false;
    std::vector<uint8_t> rgb; // Capture
    std::chrono::steady_clock::time_point deadline;
};

class Questions {
public:
    using Clock = std::chrono::steady_clock;

    // Hands the question to the feed's thread (wake tells it) and waits up to the bound for the answer; true when
    // it was answered, well or not (question->ok). False at once when the questions are closed or the server does
    // not answer.
    template <class Wake>
    bool ask(const std::shared_ptr<Question>& question, std::chrono::milliseconds bound, Wake&& wake)
    {
        std::unique_lock lock(mutex_);
        if (closed_ || silentLocked()) return false;
        question->deadline = Clock::now() + bound;
        waiting_.push_back(question);
        wake();
        return answered_.wait_until(lock, question->deadline, [&] { return question->answered || closed_; }) &&
            question->answered;
    }

    // For the feed's thread: the next question (oldest first), or none. It stays counted as waiting until its
    // answer: a thread held by its server leaves it waiting.
    std::shared_ptr<Question> next()
    {
        std::lock_guard lock(mutex_);
        // One whose caller has gone on without it needs no answer, once the thread is back to look.
        while (!waiting_.empty() && waiting_.front()->deadline < Clock::now() && serving_ == nullptr)
            waiting_.pop_front();
        if (waiting_.empty() || serving_ != nullptr) return nullptr;
        serving_ = waiting_.front();
        return serving_;
    }
    // How many questions wait now: the feed's thread answers these, and the ones asked meanwhile on its next pass.
    size_t waiting() const
    {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }
    void answer(const std::shared_ptr<Question>& question, bool ok)
    {
        std::lock_guard lock(mutex_);
        question->ok = ok;
        question->answered = true;
        if (serving_ == question) serving_.reset();
        std::erase(waiting_, question);
        answered_.notify_all();
    }

    // The feed stops: every caller goes on, and no question is taken from now on.
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiting_.clear();
        serving_.reset();
        answered_.notify_all();
    }

    // A question has waited past its bound: the thread that answers is held (by its server, as far as can be told).
    bool silent() const
    {
        std::lock_guard lock(mutex_);
        return silentLocked();
    }

private:
    bool silentLocked() const { return !waiting_.empty() && waiting_.front()->deadline < Clock::now(); }

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::deque<std::shared_ptr<Question>> waiting_; // oldest first; the one being answered among them
    std::shared_ptr<Question> serving_;
    bool closed_ = false;
};

} // namespace compat::x11
