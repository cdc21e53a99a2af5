// Tasks that run one after another on one worker, in the order they were posted; a delayed task runs once its
// time on the system clock (core/Clock.h, so a test's fixed clock drives it) has come and the tasks before it have
// run. A clock set back moves the times of the delayed tasks back with it: no wait grows by the step, and one that
// ran its time while the clock was set back is over. A stop of the scheduler ends the loop; the next post starts it
// again, and one while the scheduler stops is dropped with the tasks left over. A caller elsewhere may wait for a
// task's result with a bound: at the bound a task not begun is withdrawn, one begun runs on, and the caller is told
// which. A task on the sequence never waits for one (asserted): it posts instead. What a task throws is logged, and
// the next task runs.
//
//   Sequence sequence_{scheduler, "tracker"};
//   sequence_.post([this] { tick(); });
//   sequence_.postAt([this] { tick(); }, Clock::Now() + seconds(1));
//   auto started = sequence_.call([this] { return start(); }, 10s);   // not on the sequence
//   if (started.end == Sequence::CallEnd::Withdrawn) ...               // it will not run
#pragma once
#include "core/RankedMutex.h"
#include "platform/Worker.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/posix_time/ptime.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace Kestrion {

class Sequence {
public:
    using Task = std::function<void()>;
    using TaskId = uint64_t;

    Sequence(WorkScheduler& scheduler, std::string name);
    // Shuts: tasks not begun are dropped, the one running ends first (unless the sequence ends itself).
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    // Queues the task behind every task posted before; false once shut.
    bool post(Task task);
    // Queues the task for its time; 0 once shut.
    TaskId postAt(Task task, const boost::posix_time::ptime& due);
    // The same, but due no later than `within` from the clock's time at the post.
    TaskId postWithin(Task task, const boost::posix_time::ptime& due, const boost::posix_time::time_duration& within);
    // Withdraws a delayed task that has not begun; false when it has (or was never posted).
    bool cancel(TaskId id);
    // Ends the sequence: no task is taken from now on; waits for the running one when called elsewhere.
    void shut();

    // The calling thread runs a task of this sequence.
    bool onSequence() const;

    // What call() gives for a function: its result, or true for a function without one.
    template <class F>
    using CallResult = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, bool, std::invoke_result_t<F>>;

    // How a call ended: it ran and answered; it threw (logged by the loop); the sequence dropped it (shut, or a
    // stop of the scheduler) before it began; at the bound it had not begun and never will; or it had begun and
    // runs on past the bound.
    enum class CallEnd { Answered, Threw, Dropped, Withdrawn, Running };
    template <class T>
    struct Called {
        std::optional<T> value; // set when Answered
        CallEnd end;
        operator std::optional<T>() const& { return value; }
        operator std::optional<T>() && { return std::move(value); }
    };

    // Runs the function on the sequence and waits up to the bound for its result. Never called on the sequence
    // itself, nor with a lock held.
    template <class F>
    Called<CallResult<F>> call(F function, std::chrono::milliseconds bound);
    // Waits up to the bound until every task posted before has run.
    bool drain(std::chrono::milliseconds bound);

private:
    struct Queue;
    template <class T>
    struct Result {
        RankedMutex<> mutex{LockRank::SequenceCall};
        std::condition_variable_any settled;
        std::optional<T> value;
        bool begun = false;     // the task took the function
        bool withdrawn = false; // the caller gave up first: the task does nothing
        bool done = false;      // the task ran or was dropped
    };
    // Marks the result settled when the last copy of the task goes, run or dropped.
    template <class T>
    struct Settle {
        explicit Settle(std::shared_ptr<Result<T>> settled) : result(std::move(settled)) {}
        Settle(const Settle&) = delete;
        Settle& operator=(const Settle&) = delete;
        std::shared_ptr<Result<T>> result;
        ~Settle()
        {
            LockGuard lock(result->mutex);
            result->done = true;
            result->settled.notify_all();
        }
    };
    void beforeWait() const;
    // Starts the loop unless it runs (again after a stop of the scheduler ended it).
    void startLoop();
    // After a task was queued: wakes the loop (its fixed-clock sleep too, when wakeSleep), starts it if needed.
    void queued(bool wakeSleep);
    static void loop(const std::shared_ptr<Queue>& queue);
    // Under the queue's lock: the delayed tasks posted at a later reading than now move back by the difference.
    static void moveBack(Queue& queue, const boost::posix_time::ptime& now);
    // Under the queue's lock, after a wait from `began` that ran its time up to `end`: a clock behind its beginning
    // was set back while the loop waited, and the delayed tasks up to `known` move back by the step.
    static void ranItsTime(Queue& queue, const boost::posix_time::ptime& began, const boost::posix_time::ptime& end,
                           TaskId known);
    // Under the queue's lock: each delayed task moves back by stepOf(its id, its posting's reading) where that is
    // positive, and counts as posted at `now`.
    static void shiftBack(
        Queue& queue, const boost::posix_time::ptime& now,
        const std::function<boost::posix_time::time_duration(TaskId, const boost::posix_time::ptime&)>& stepOf);

    std::shared_ptr<Queue> queue_;
    Worker worker_;
};

template <class F>
Sequence::Called<Sequence::CallResult<F>> Sequence::call(F function, std::chrono::milliseconds bound)
{
    using T = CallResult<F>;
    beforeWait();
    const auto result = std::make_shared<Result<T>>();
    // Held by the task alone: its end, run or dropped, settles the wait.
    const bool queued = post([settle = std::make_shared<Settle<T>>(result), function = std::move(function)]() mutable {
        Result<T>& shared = *settle->result;
        {
            LockGuard lock(shared.mutex);
            if (shared.withdrawn) return;
            shared.begun = true;
        }
        std::optional<T> value;
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            function();
            value = true;
        } else {
            value = function();
        }
        LockGuard lock(shared.mutex);
        shared.value = std::move(value);
    });
    if (!queued) return {std::nullopt, CallEnd::Dropped};
    UniqueLock lock(result->mutex);
    if (!result->settled.wait_for(lock, bound, [&] { return result->done; })) {
        if (result->begun) return {std::nullopt, CallEnd::Running};
        result->withdrawn = true; // decided under the lock the task checks before it begins
        return {std::nullopt, CallEnd::Withdrawn};
    }
    if (result->value) return {std::move(result->value), CallEnd::Answered};
    return {std::nullopt, result->begun ? CallEnd::Threw : CallEnd::Dropped};
}

} // namespace Kestrion
