#include "platform/Sequence.h"

#include "core/Clock.h"
#include "core/ClockWaiter.h"
#include "core/Lifetime.h"
#include "core/Log.h"

#include <boost/thread/exceptions.hpp>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace Kestrion {

struct Sequence::Queue {
    RankedMutex<> mutex{LockRank::SequenceQueue};
    // Its waits are interruption points: a stop of the scheduler ends the loop, and a later post starts it again.
    Clock::Waiter changed;
    std::deque<Task> ready;
    // Delayed tasks by due time, then by id (the order they were posted), and the clock's reading when each was
    // posted or last moved.
    std::map<std::pair<boost::posix_time::ptime, TaskId>, Task> delayed;
    std::map<TaskId, boost::posix_time::ptime> postedAt;
    TaskId lastId = 0;
    bool shut = false;
    bool looping = false;  // the loop runs (it ends with a stop of the scheduler)
    std::thread::id thread; // the loop's
    std::string name;
    WorkScheduler* scheduler = nullptr;
};

Sequence::Sequence(WorkScheduler& scheduler, std::string name)
    : queue_(std::make_shared<Queue>()), worker_(scheduler, name)
{
    queue_->name = std::move(name);
    queue_->scheduler = &scheduler;
    startLoop();
}

Sequence::~Sequence() { shut(); }

void Sequence::startLoop()
{
    {
        LockGuard lock(queue_->mutex);
        if (queue_->looping || queue_->shut) return;
        queue_->looping = true;
    }
    const bool started = worker_.start([queue = queue_] { loop(queue); },
                                       [queue = queue_] {
                                           LockGuard lock(queue->mutex);
                                           queue->changed.notify();
                                       });
    if (started) return;
    // The scheduler is stopping, or the ended loop has not quite left its item: the next post tries again. What
    // waits now would wait for the scheduler's next start, so a stopping scheduler drops it and settles its callers.
    std::deque<Task> dropped;
    LockGuard lock(queue_->mutex);
    queue_->looping = false;
    if (queue_->scheduler->stopping()) dropped.swap(queue_->ready); // destroyed after the lock is released
}

void Sequence::queued(bool wakeSleep)
{
    bool restart = false;
    {
        LockGuard lock(queue_->mutex);
        if (wakeSleep)
            queue_->changed.wake([this] { worker_.interrupt(); });
        else
            queue_->changed.notify();
        restart = !queue_->looping;
    }
    if (restart) startLoop();
}

bool Sequence::post(Task task)
{
    {
        LockGuard lock(queue_->mutex);
        if (queue_->shut) return false;
        queue_->ready.push_back(std::move(task));
    }
    queued(true);
    return true;
}

Sequence::TaskId Sequence::postAt(Task task, const boost::posix_time::ptime& due)
{
    return postWithin(std::move(task), due, boost::posix_time::pos_infin);
}

Sequence::TaskId Sequence::postWithin(Task task, const boost::posix_time::ptime& due,
                                      const boost::posix_time::time_duration& within)
{
    TaskId id = 0;
    bool first = false;
    {
        LockGuard lock(queue_->mutex);
        if (queue_->shut) return 0;
        // One reading for the bound and the post: a clock set back between them would hold the task by the step.
        const boost::posix_time::ptime now = Clock::Now();
        const boost::posix_time::ptime at = within.is_pos_infinity() ? due : std::min(due, now + within);
        id = ++queue_->lastId;
        first = queue_->delayed.empty() || at < queue_->delayed.begin()->first.first;
        queue_->delayed.emplace(std::make_pair(at, id), std::move(task));
        queue_->postedAt.emplace(id, now);
    }
    queued(first);
    return id;
}

bool Sequence::cancel(TaskId id)
{
    Task withdrawn; // destroyed outside the lock
    LockGuard lock(queue_->mutex);
    for (auto it = queue_->delayed.begin(); it != queue_->delayed.end(); ++it)
        if (it->first.second == id) {
            withdrawn = std::move(it->second);
            queue_->delayed.erase(it);
            queue_->postedAt.erase(id);
            return true;
        }
    return false;
}

void Sequence::shut()
{
    std::deque<Task> ready;
    std::map<std::pair<boost::posix_time::ptime, TaskId>, Task> delayed;
    {
        LockGuard lock(queue_->mutex);
        queue_->shut = true;
        ready.swap(queue_->ready);
        delayed.swap(queue_->delayed);
        queue_->postedAt.clear();
        queue_->changed.notify();
    }
    ready.clear(); // dropped tasks settle their callers outside the lock
    delayed.clear();
    worker_.shut();
    if (onSequence()) return;
    for (int reports = 1; !worker_.join(Lifetime::ReportInterval()); ++reports)
        LOG_ERROR("sequence " << queue_->name << " still runs a task " << reports
                              << " report intervals after its shut");
}

bool Sequence::onSequence() const
{
    LockGuard lock(queue_->mutex);
    return queue_->thread == std::this_thread::get_id();
}

void Sequence::beforeWait() const
{
    if (onSequence()) {
        std::fprintf(stderr, "a task of sequence %s waited for its own sequence\n", queue_->name.c_str());
        std::abort();
    }
    AssertNoLockHeld("waiting for a task of a sequence");
}

bool Sequence::drain(std::chrono::milliseconds bound)
{
    return call([] {}, bound).end == CallEnd::Answered;
}

void Sequence::shiftBack(
    Queue& queue, const boost::posix_time::ptime& now,
    const std::function<boost::posix_time::time_duration(TaskId, const boost::posix_time::ptime&)>& stepOf)
{
    std::vector<std::pair<std::pair<boost::posix_time::ptime, TaskId>, Task>> moved;
    for (auto it = queue.delayed.begin(); it != queue.delayed.end();) {
        boost::posix_time::ptime& posted = queue.postedAt[it->first.second];
        const boost::posix_time::time_duration step = stepOf(it->first.second, posted);
        if (step <= boost::posix_time::time_duration(0, 0, 0)) {
            ++it;
            continue;
        }
        moved.emplace_back(std::make_pair(it->first.first - step, it->first.second), std::move(it->second));
        posted = now;
        it = queue.delayed.erase(it);
    }
    for (auto& task : moved) queue.delayed.emplace(std::move(task));
}

void Sequence::moveBack(Queue& queue, const boost::posix_time::ptime& now)
{
    // A clock set back since a task was posted moves its time back with it: the wait does not grow by the step.
    shiftBack(queue, now, [&](TaskId, const boost::posix_time::ptime& posted) {
        return posted.is_special() || posted <= now ? boost::posix_time::time_duration(0, 0, 0) : posted - now;
    });
}

void Sequence::ranItsTime(Queue& queue, const boost::posix_time::ptime& began, const boost::posix_time::ptime& end,
                          TaskId known)
{
    // The wait lasted its time; a clock that now reads less than when it began was set back meanwhile, by the
    // difference from the wait's end (a fixed clock that a test holds still has not been: its tasks wait for it).
    // The tasks known when the wait began move back by that step, as if they had been posted at the clock's reading
    // now: the task it waited for is due now (a wait does not begin anew for the step, nor do the later ones).
    const boost::posix_time::ptime now = Clock::Now();
    if (now >= began) return;
    const boost::posix_time::time_duration step = end - now;
    shiftBack(queue, now, [&](TaskId id, const boost::posix_time::ptime&) {
        return id > known ? boost::posix_time::time_duration(0, 0, 0) : step;
    });
}

void Sequence::loop(const std::shared_ptr<Queue>& shared)
{
    Queue& queue = *shared; // the loop may outlive the sequence that ends itself
    {
        LockGuard lock(queue.mutex);
        queue.thread = std::this_thread::get_id();
    }
    // Also when a stop of the scheduler interrupts the loop: what is left then is dropped, as a post meanwhile.
    struct Leave {
        Queue& queue;
        ~Leave()
        {
            std::deque<Task> dropped;
            LockGuard lock(queue.mutex);
            queue.thread = {};
            queue.looping = false;
            if (queue.scheduler->stopping()) dropped.swap(queue.ready); // destroyed after the lock is released
        }
    } leave{queue};
    for (;;) {
        Task task;
        {
            UniqueLock lock(queue.mutex);
            if (queue.shut) break;
            if (!queue.ready.empty()) {
                task = std::move(queue.ready.front());
                queue.ready.pop_front();
            } else if (!queue.delayed.empty()) {
                const boost::posix_time::ptime now = Clock::Now();
                moveBack(queue, now);
                const auto first = queue.delayed.begin();
                if (first->first.first <= now) {
                    task = std::move(first->second);
                    queue.postedAt.erase(first->first.second);
                    queue.delayed.erase(first);
                } else {
                    // A fixed clock moves by this wait (or the test's sleep hook decides); a wake ends it early.
                    const boost::posix_time::ptime end = first->first.first;
                    const TaskId known = queue.lastId;
                    if (queue.changed.waitFor(lock, end - now)) ranItsTime(queue, now, end, known);
                    continue;
                }
            } else {
                queue.changed.wait(lock);
                continue;
            }
        }
        try {
            task();
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (const std::exception& failure) {
            LOG_ERROR("a task of sequence " << queue.name << " failed: " << failure.what());
        } catch (...) {
            LOG_ERROR("a task of sequence " << queue.name << " failed with an exception of an unknown type");
        }
        task = nullptr; // settles a caller waiting for it
    }
}

} // namespace Kestrion
