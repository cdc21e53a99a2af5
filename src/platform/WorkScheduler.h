// Runs named background jobs, each on a thread of its own ("work[" + name + "]"), with an optional start
// delay and repeat interval. Items stop by interruption; the sleeps between runs are interruption points.
#pragma once
#include "core/RankedMutex.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class WorkScheduler {
public:
    class InternalWork;
    class Work;
    class Definition;

    // The life of one item: created -> (sleeping ->) running (-> sleeping -> running ...) -> completed
    // -> finished. An interrupted or failed item goes straight from sleeping or running to finished.
    enum State : int { Created = 0, Sleeping = 1, Running = 2, Completed = 3, Finished = 4 };

    WorkScheduler();
    ~WorkScheduler();
    WorkScheduler(const WorkScheduler&) = delete;
    WorkScheduler& operator=(const WorkScheduler&) = delete;

    // Starts an item from the definition; an invalid handle while the scheduler is stopping.
    Work startWork(const Definition& definition);
    // Runs the function once after the delay, on an unnamed item.
    Work runAfter(std::function<void()> function, const boost::posix_time::time_duration& delay);

    // Refuses new work from now until the end of the next stop.
    void requestStop();
    // Interrupts every live item as a stop: each item's stop flag (core/ThreadStop.h) is set first, so a wait that
    // takes a wake's interruption at the same time still ends.
    void interruptAll();
    // Refuses new work, interrupts every item and waits until every item has finished and run its
    // completion callbacks, and its thread has exited: the libraries' thread-exit code (OpenSSL's per-thread
    // state, thread-local objects) has run by then. Then accepts work again. Called from a work item (or its
    // completion callback), it does not wait for that item, which ends at its next interruption point. Stops may
    // overlap (from items, from outside, the destructor): work is refused until the last of them returns.
    void stop();
    // As stop() from outside the items, but gives up waiting at the bound; false when items or their threads
    // were left then.
    bool stopWithin(std::chrono::milliseconds bound);

    // The calling thread runs the body of a work item (of any scheduler).
    static bool onWorkThread();

    // Items started and not yet finished, completion callbacks included.
    int activeCount() const { return active_.load(); }
    bool stopping() const { return stopRequested_.load() || stops_.load() > 0; }

private:
    friend class InternalWork;
    // The item's own thread: forgets the item.
    void workFinished(const Work& work);
    // The item's own thread, last: the item no longer counts, and its thread is kept until someone joins it (the
    // next item to end, or a stop). Returns the threads kept before it, which the caller joins: nothing of the
    // scheduler is touched after.
    struct EndedThread;
    std::vector<EndedThread> itemDone(EndedThread thread);
    // A stop's part of the ended threads: joins those kept so far and, with othersToo, waits until the other stops
    // have joined theirs as well; until the deadline at most when there is one. False when some thread was still
    // there then.
    bool joinEndedThreads(const std::optional<std::chrono::steady_clock::time_point>& deadline, bool othersToo);
    // Waits until each thread has exited, its exit code included; until the deadline at most when there is one, and
    // answers those still there then. The calling thread's own is let go: it ends by itself.
    static std::vector<EndedThread> joinEnded(std::vector<EndedThread> threads,
                                              const std::optional<std::chrono::steady_clock::time_point>& deadline);
    // Interrupts everything and waits until nothing is left, or, on an item's own thread, only the items
    // that are stopping too (or only the caller's item, when the scheduler is being destroyed).
    void stopAndWait(bool ownItemExempt, bool destroying);

    std::list<Work> work_;
    mutable Kestrion::RankedMutex<boost::recursive_mutex> mutex_{Kestrion::LockRank::WorkSchedulerItems};
    std::atomic<int> active_{0};
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> stops_{0}; // stop calls in progress

    // Signalled whenever an item stops counting.
    Kestrion::RankedMutex<> idleMutex_{Kestrion::LockRank::WorkSchedulerIdle};
    std::condition_variable_any idle_;
    int stoppingItems_ = 0; // work-item threads waiting inside stop (under idleMutex_)
    std::vector<EndedThread> ended_; // threads of items that no longer count, not yet joined (under idleMutex_)
    std::size_t joining_ = 0; // of those, the ones stops have taken to join (under idleMutex_)
};

// A handle on one item; empty (invalid) when the scheduler refused the work. Every operation on an
// invalid handle does nothing and answers false.
class WorkScheduler::Work {
public:
    using Callback = std::function<void(const Work&)>;

    Work() = default;
    explicit Work(std::shared_ptr<InternalWork> item) : item_(std::move(item)) {}

    bool valid() const { return item_ != nullptr; }
    // Requests interruption of the item's thread; no effect once its body has ended.
    void interrupt() const;
    // Waits until the item has finished; returns at once on the item's own thread.
    void join() const;
    bool running() const;
    bool finished() const;
    int state() const;
    // The caller runs on the item's thread (false once the body has ended).
    bool isCurrentThread() const;
    // Called once the item has finished (also when interrupted or failed); at once, on the caller's
    // thread, when it has already completed.
    void onFinished(Callback callback) const;

    bool operator==(const Work& other) const { return item_ == other.item_; }

private:
    friend class WorkScheduler;
    std::shared_ptr<InternalWork> item_;
};

// The description of one item, builder style. The item keeps its own copy of the fields, so the
// definition can be reused or dropped once started.
class WorkScheduler::Definition {
public:
    explicit Definition(WorkScheduler& scheduler) : scheduler_(&scheduler) {}

    Definition& work(std::function<void()> function);
    // A special value (not-a-date-time, infinity) means none; zero or negative is a real value.
    Definition& delay(const boost::posix_time::time_duration& delay);
    Definition& interval(const boost::posix_time::time_duration& interval);
    Definition& name(std::string name);

    // The only way an item starts.
    Work start() const;

    WorkScheduler& scheduler() const { return *scheduler_; }
    const std::function<void()>& function() const { return function_; }
    const std::string& itemName() const { return name_; }
    const boost::posix_time::time_duration& startDelay() const { return delay_; }
    const boost::posix_time::time_duration& repeatInterval() const { return interval_; }

private:
    WorkScheduler* scheduler_;
    std::function<void()> function_;
    std::string name_;
    boost::posix_time::time_duration delay_{boost::posix_time::not_a_date_time};
    boost::posix_time::time_duration interval_{boost::posix_time::not_a_date_time};
};

// Items that run at the same time, each forgotten when it finishes. The pool may go before its items:
// their completion callbacks then find it gone.
class WorkPool {
public:
    WorkPool() = default;
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    void add(const WorkScheduler::Work& work);
    void remove(const WorkScheduler::Work& work);
    // Interrupts every held item and forgets it at once, without waiting.
    void stopAll();
    std::size_t size() const;

private:
    struct Items {
        std::list<WorkScheduler::Work> work;
        mutable Kestrion::RankedMutex<> mutex{Kestrion::LockRank::WorkPool};
        void remove(const WorkScheduler::Work& work);
    };
    std::shared_ptr<Items> items_ = std::make_shared<Items>();
};
