#include "platform/WorkScheduler.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/RankedMutex.h"
#include "core/ThreadStop.h"
#include "platform/ThreadExit.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace {

thread_local WorkScheduler::InternalWork* currentItem = nullptr;
thread_local WorkScheduler* currentScheduler = nullptr;

// The sleeps of an item: whole milliseconds, negative as zero; interruption points even when the clock
// is fake or the duration is zero.
void interruptibleSleep(const boost::posix_time::time_duration& duration)
{
    boost::this_thread::interruption_point();
    Kestrion::Clock::SleepFor(boost::posix_time::milliseconds(std::max<int64_t>(0, duration.total_milliseconds())));
    boost::this_thread::interruption_point();
}

} // namespace

// The thread of an item that no longer counts, on its way out.
struct WorkScheduler::EndedThread {
    boost::thread thread;
    std::shared_ptr<const Kestrion::ThreadExit> exit; // tells when its exit code has run
};

std::vector<WorkScheduler::EndedThread>
WorkScheduler::joinEnded(std::vector<EndedThread> threads,
                         const std::optional<std::chrono::steady_clock::time_point>& deadline)
{
    std::vector<EndedThread> left;
    if (threads.empty()) return left;
    Kestrion::AssertNoLockHeld("joining the threads of ended work items");
    boost::this_thread::disable_interruption uninterrupted;
    for (auto& ended : threads) {
        if (ended.thread.get_id() == boost::this_thread::get_id())
            ended.thread.detach(); // nobody else may join it any more
        else if (!deadline || ended.exit->waitUntil(*deadline))
            ended.thread.join(); // once its exit code has run, what is left of the thread ends at once
        else
            left.push_back(std::move(ended));
    }
    return left;
}

// One item; always owned through shared pointers.
class WorkScheduler::InternalWork : public std::enable_shared_from_this<WorkScheduler::InternalWork> {
public:
    InternalWork(WorkScheduler& scheduler, const Definition& definition)
        : scheduler_(&scheduler), function_(definition.function()), name_(definition.itemName()),
          delay_(definition.startDelay()), interval_(definition.repeatInterval())
    {}

    void start();
    void interrupt();
    // A stop of the scheduler: recorded on the item's stop flag, then the interruption, which a wait that a wake
    // interrupted as well cannot take for its own.
    void stop();
    void join();
    bool isCurrentThread() const;
    int state() const { return state_.load(); }
    void addCompletionCallback(Work::Callback callback);
    // Called on the item's own thread by a scheduler that is being destroyed there: the item ends without
    // touching it again.
    void detachFromScheduler() { scheduler_ = nullptr; }

private:
    void run();
    void runCompletionCallbacks(std::vector<Work::Callback> callbacks);
    void run_failure_callbacks(const std::exception& failure);

    WorkScheduler* scheduler_; // written only on the item's own thread once it runs
    std::function<void()> function_;
    std::string name_;
    boost::posix_time::time_duration delay_;
    boost::posix_time::time_duration interval_;

    // Guards the thread object, the callbacks and the step to finished.
    mutable Kestrion::RankedMutex<> mutex_{Kestrion::LockRank::WorkItem};
    std::condition_variable_any finishedCondition_;
    boost::thread thread_;
    bool started_ = false;
    std::atomic<int> state_{Created};
    std::atomic<bool> stopAsked_{false};
    std::vector<Work::Callback> callbacks_;
};

void WorkScheduler::InternalWork::start()
{
    Kestrion::LockGuard lock(mutex_);
    if (started_ || state_ != Created) return;
    // Under the lock, so the body cannot release the thread object before it is stored. The thread holds the item
    // only while the body runs: the thread object outlives the body until it is joined.
    thread_ = boost::thread([self = shared_from_this()]() mutable { std::exchange(self, nullptr)->run(); });
    started_ = true;
}

void WorkScheduler::InternalWork::interrupt()
{
    Kestrion::LockGuard lock(mutex_);
    if (thread_.joinable()) thread_.interrupt();
}

void WorkScheduler::InternalWork::stop()
{
    stopAsked_ = true;
    interrupt();
}

void WorkScheduler::InternalWork::join()
{
    if (currentItem == this) return;
    Kestrion::UniqueLock<Kestrion::RankedMutex<>> lock(mutex_);
    finishedCondition_.wait(lock, [this] { return state_ == Finished; });
}

bool WorkScheduler::InternalWork::isCurrentThread() const
{
    Kestrion::LockGuard lock(mutex_);
    return thread_.joinable() && thread_.get_id() == boost::this_thread::get_id();
}

void WorkScheduler::InternalWork::addCompletionCallback(Work::Callback callback)
{
    if (!callback) return;
    {
        Kestrion::LockGuard lock(mutex_);
        if (state_ < Completed) {
            callbacks_.push_back(std::move(callback));
            return;
        }
    }
    // Completed or finished: the callbacks were, or are about to be, taken; this one runs here.
    callback(Work(shared_from_this()));
}

void WorkScheduler::InternalWork::run()
{
    std::shared_ptr<InternalWork> self = shared_from_this();
    auto threadExit = Kestrion::ThreadExit::Arm();
    currentItem = this;
    currentScheduler = scheduler_;
    const Kestrion::ThreadStop::Scope stopFlag(stopAsked_);
    Log::SetThreadName("work[" + name_ + "]");

    try {
        if (!delay_.is_special()) {
            state_ = Sleeping;
            LOG_DEBUG("Sleeping for " << delay_.total_seconds());
            interruptibleSleep(delay_);
        }
        for (;;) {
            state_ = Running;
            function_();
            if (interval_.is_special()) break;
            state_ = Sleeping;
            LOG_DEBUG("Repeat Sleeping for " << interval_.total_seconds());
            interruptibleSleep(interval_);
        }
        LOG_DEBUG("Work complete.");
        state_ = Completed;
    } catch (const boost::thread_interrupted&) {
        boost::this_thread::disable_interruption quiet;
        LOG_DEBUG("Worker Interrupted");
    } catch (const std::exception& e) {
        boost::this_thread::disable_interruption quiet;
        LOG_DEBUG_EX(e, "Work failed (std::exception) : ");
        run_failure_callbacks(e);
    } catch (...) {
        boost::this_thread::disable_interruption quiet;
        LOG_DEBUG("Work failed : "
                  << "(unknown)");
        run_failure_callbacks(std::exception());
    }

    // The end of the item is not interruptible: an interruption that arrives now has nothing to stop.
    boost::this_thread::disable_interruption quiet;
    EndedThread ended{{}, std::move(threadExit)}; // the thread released: no interruption reaches it any more
    {
        Kestrion::LockGuard lock(mutex_);
        ended.thread = std::move(thread_);
    }
    if (scheduler_) scheduler_->workFinished(Work(self));

    std::vector<Work::Callback> callbacks;
    {
        Kestrion::LockGuard lock(mutex_);
        state_ = Finished;
        callbacks.swap(callbacks_);
    }
    finishedCondition_.notify_all();
    runCompletionCallbacks(std::move(callbacks));

    currentItem = nullptr;
    currentScheduler = nullptr;
    if (!scheduler_) { // the scheduler went on this thread: nobody is left to join it
        ended.thread.detach();
        return;
    }
    // The threads that ended before this one have only their exit code left.
    joinEnded(scheduler_->itemDone(std::move(ended)), std::nullopt);
}

void WorkScheduler::InternalWork::runCompletionCallbacks(std::vector<Work::Callback> callbacks)
{
    const Work handle(shared_from_this());
    for (auto& callback : callbacks) {
        try {
            callback(handle);
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e, "Completion callback failed");
        } catch (...) {
            LOG_ERROR("Completion callback failed : (unknown)");
        }
    }
}

void WorkScheduler::InternalWork::run_failure_callbacks(const std::exception&)
{
    LOG_DEBUG("Failure callbacks are not implemented");
}

// ---- WorkScheduler

bool WorkScheduler::onWorkThread() { return currentItem != nullptr; }

WorkScheduler::WorkScheduler() = default;

WorkScheduler::~WorkScheduler()
{
    // Destroyed on one of its own items (the item's function dropped the owner): every other item has ended
    // when this returns, and the running one is cut loose so that it never reaches freed memory.
    const bool ownItem = currentScheduler == this;
    stopAndWait(ownItem, true);
    if (ownItem) {
        currentItem->detachFromScheduler();
        currentScheduler = nullptr;
    }
}

WorkScheduler::Work WorkScheduler::startWork(const Definition& definition)
{
    auto item = std::make_shared<InternalWork>(*this, definition);
    Work handle(item);
    {
        // The flag is read under the lock that interruptAll takes after setting it, so an item is
        // either refused or listed in time to be interrupted.
        Kestrion::LockGuard lock(mutex_);
        if (!stopping()) {
            work_.push_back(handle);
            ++active_;
            try {
                item->start();
            } catch (...) {
                work_.remove(handle);
                --active_;
                throw;
            }
            return handle;
        }
    }
    LOG_DEBUG("Scheduler stopping. Ignoring work : " << definition.itemName());
    return Work();
}

WorkScheduler::Work WorkScheduler::runAfter(std::function<void()> function,
                                            const boost::posix_time::time_duration& delay)
{
    return Definition(*this).work(std::move(function)).delay(delay).start();
}

void WorkScheduler::requestStop() { stopRequested_ = true; }

void WorkScheduler::interruptAll()
{
    Kestrion::LockGuard lock(mutex_);
    for (const auto& work : work_) work.item_->stop();
}

void WorkScheduler::stop() { stopAndWait(currentScheduler == this, false); }

bool WorkScheduler::stopWithin(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    ++stops_;
    interruptAll();
    bool idle = false;
    {
        Kestrion::UniqueLock<Kestrion::RankedMutex<>> lock(idleMutex_);
        idle = idle_.wait_until(lock, deadline, [this] { return active_.load() == 0; });
    }
    const bool gone = joinEndedThreads(deadline, true);
    Kestrion::LockGuard lock(idleMutex_);
    if (--stops_ == 0) stopRequested_ = false;
    return idle && gone;
}

void WorkScheduler::stopAndWait(bool ownItemExempt, bool destroying)
{
    ++stops_;
    interruptAll();
    {
        // A work item that stops its own scheduler cannot finish while it waits here, so it waits only
        // for the items that are not waiting here themselves. Any other caller waits for every item.
        Kestrion::UniqueLock<Kestrion::RankedMutex<>> lock(idleMutex_);
        if (ownItemExempt) {
            ++stoppingItems_;
            idle_.notify_all();
            // The destructor on its own item waits for every other item, those stopping included.
            idle_.wait(lock, [this, destroying] { return active_.load() <= (destroying ? 1 : stoppingItems_); });
            --stoppingItems_;
        } else {
            idle_.wait(lock, [this] { return active_.load() == 0; });
        }
    }
    // An item that stops may not wait for the threads that other stops join: one of them may wait for it.
    joinEndedThreads(std::nullopt, !ownItemExempt);
    // The request ends with the last stop in progress; an outer stop still waiting keeps refusing work.
    Kestrion::LockGuard lock(idleMutex_);
    if (--stops_ == 0) stopRequested_ = false;
}

bool WorkScheduler::joinEndedThreads(const std::optional<std::chrono::steady_clock::time_point>& deadline,
                                     bool othersToo)
{
    Kestrion::UniqueLock<Kestrion::RankedMutex<>> lock(idleMutex_);
    for (;;) {
        std::vector<EndedThread> ended;
        ended.swap(ended_);
        const std::size_t taken = ended.size();
        joining_ += taken;
        lock.unlock();
        std::vector<EndedThread> left = joinEnded(std::move(ended), deadline);
        lock.lock();
        joining_ -= taken;
        const bool gone = left.empty();
        for (auto& thread : left) ended_.push_back(std::move(thread)); // for a later stop
        idle_.notify_all();
        if (!gone) return false;
        if (!othersToo) return true;
        // Another stop may still join threads that ended before this one's wait returned, or give some back.
        const auto settled = [this] { return joining_ == 0 || !ended_.empty(); };
        if (!deadline)
            idle_.wait(lock, settled);
        else if (!idle_.wait_until(lock, *deadline, settled))
            return false;
        if (ended_.empty()) return true;
    }
}

void WorkScheduler::workFinished(const Work& work)
{
    Kestrion::LockGuard lock(mutex_);
    work_.remove(work);
}

std::vector<WorkScheduler::EndedThread> WorkScheduler::itemDone(EndedThread thread)
{
    std::vector<EndedThread> earlier;
    Kestrion::LockGuard lock(idleMutex_);
    earlier.swap(ended_);
    ended_.push_back(std::move(thread));
    --active_;
    idle_.notify_all();
    return earlier;
}

// ---- WorkScheduler::Work

void WorkScheduler::Work::interrupt() const
{
    if (item_) item_->interrupt();
}

void WorkScheduler::Work::join() const
{
    Kestrion::AssertNoLockHeld("joining a work item");
    if (item_) item_->join();
}

bool WorkScheduler::Work::running() const { return item_ && item_->state() == Running; }

bool WorkScheduler::Work::finished() const { return item_ && item_->state() == Finished; }

int WorkScheduler::Work::state() const { return item_ ? item_->state() : Created; }

bool WorkScheduler::Work::isCurrentThread() const { return item_ && item_->isCurrentThread(); }

void WorkScheduler::Work::onFinished(Callback callback) const
{
    if (item_) item_->addCompletionCallback(std::move(callback));
}

// ---- WorkScheduler::Definition

WorkScheduler::Definition& WorkScheduler::Definition::work(std::function<void()> function)
{
    function_ = std::move(function);
    return *this;
}

WorkScheduler::Definition& WorkScheduler::Definition::delay(const boost::posix_time::time_duration& delay)
{
    delay_ = delay;
    return *this;
}

WorkScheduler::Definition& WorkScheduler::Definition::interval(const boost::posix_time::time_duration& interval)
{
    interval_ = interval;
    return *this;
}

WorkScheduler::Definition& WorkScheduler::Definition::name(std::string name)
{
    name_ = std::move(name);
    return *this;
}

WorkScheduler::Work WorkScheduler::Definition::start() const { return scheduler_->startWork(*this); }

// ---- WorkPool

WorkPool::~WorkPool() { stopAll(); }

void WorkPool::Items::remove(const WorkScheduler::Work& item)
{
    Kestrion::LockGuard lock(mutex);
    work.remove(item);
}

void WorkPool::add(const WorkScheduler::Work& work)
{
    if (!work.valid()) return; // refused work never finishes, so it would never leave the pool
    {
        Kestrion::LockGuard lock(items_->mutex);
        items_->work.push_back(work);
    }
    // Outside the lock: the callback runs at once when the item has already completed. It holds the list
    // weakly, so an item that outlives the pool finds nothing to remove itself from.
    std::weak_ptr<Items> items = items_;
    work.onFinished([items](const WorkScheduler::Work& done) {
        if (auto alive = items.lock()) alive->remove(done);
    });
}

void WorkPool::remove(const WorkScheduler::Work& work) { items_->remove(work); }

void WorkPool::stopAll()
{
    Kestrion::LockGuard lock(items_->mutex);
    for (const auto& work : items_->work) work.interrupt();
    items_->work.clear();
}

std::size_t WorkPool::size() const
{
    Kestrion::LockGuard lock(items_->mutex);
    return items_->work.size();
}
