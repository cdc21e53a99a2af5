// Tasks that run one after another on one worker, in the order they were posted; a delayed task runs once its
// time on the system clock (core/Clock.h, so a test's fixed clock drives it) has come and the tasks before it have
// run. A stop of the scheduler ends the loop; the next post starts it again, and one while the scheduler stops
// is dropped with the tasks left over. A caller elsewhere may wait for a
// task's result with a bound; a task on the sequence never waits for one (asserted): it posts instead.
//
//   Sequence sequence_{scheduler, "tracker"};
//   sequence_.post([this] { tick(); });
//   sequence_.postAt([this] { tick(); }, Clock::Now() + seconds(1));
//   std::optional<bool> started = sequence_.call([this] { return start(); }, 10s);   // not on the sequence
#pragma once
#include "core/RankedMutex.h"
#include "platform/Worker.h"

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
    // Withdraws a delayed task that has not begun; false when it has (or was never posted).
    bool cancel(TaskId id);
    // Ends the sequence: no task is taken from now on; waits for the running one when called elsewhere.
    void shut();

    // The calling thread runs a task of this sequence.
    bool onSequence() const;

    // What call() gives for a function: its result, or true for a function without one.
    template <class F>
    using CallResult = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, bool, std::invoke_result_t<F>>;

    // Runs the function on the sequence and waits up to the bound for its result; empty when the bound passed
    // or the sequence dropped the task (shut). Never called on the sequence itself, nor with a lock held.
    template <class F>
    std::optional<CallResult<F>> call(F function, std::chrono::milliseconds bound);
    // Waits up to the bound until every task posted before has run.
    bool drain(std::chrono::milliseconds bound);

private:
    struct Queue;
    template <class T>
    struct Result {
        RankedMutex<> mutex{LockRank::SequenceCall};
        std::condition_variable_any settled;
        std::optional<T> value;
        bool done = false; // the task ran or was dropped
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

    std::shared_ptr<Queue> queue_;
    Worker worker_;
};

template <class F>
std::optional<Sequence::CallResult<F>> Sequence::call(F function, std::chrono::milliseconds bound)
{
    using T = CallResult<F>;
    beforeWait();
    const auto result = std::make_shared<Result<T>>();
    // Held by the task alone: its end, run or dropped, settles the wait.
    const bool queued = post([settle = std::make_shared<Settle<T>>(result), function = std::move(function)]() mutable {
        std::optional<T> value;
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            function();
            value = true;
        } else {
            value = function();
        }
        LockGuard lock(settle->result->mutex);
        settle->result->value = std::move(value);
    });
    if (!queued) return std::nullopt;
    std::unique_lock lock(result->mutex);
    result->settled.wait_for(lock, bound, [&] { return result->done; });
    return std::move(result->value);
}

} // namespace Kestrion
