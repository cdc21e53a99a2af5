#include "platform/Worker.h"

#include "core/Lifetime.h"
#include "core/Log.h"
#include "core/ThreadStop.h"

#include <boost/thread/thread.hpp>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace Kestrion {

// Shared with the item, which never touches the Worker itself.
struct Worker::Core {
    mutable RankedMutex<> mutex{LockRank::WorkerState};
    std::condition_variable_any ended;
    State state = State::Stopped;
    bool bodyLive = false; // a body started and has not ended
    unsigned run = 0;      // starts so far
    unsigned bodyRun = 0;  // the start whose body runs now
    unsigned items = 0;    // work items started so far
    WorkScheduler::Work work;
    std::thread::id thread; // the body's, while it runs
    std::function<void()> wake;
    std::function<void()> next; // started on the body's own thread while it stopped: runs once it returns
};

namespace {

// An interruption asked of the body that ended is not the following body's; a stop of the scheduler is.
void dropInterruption()
{
    if (!boost::this_thread::interruption_enabled() || ThreadStop::Asked()) return;
    try {
        boost::this_thread::interruption_point();
    } catch (const boost::thread_interrupted&) {
    }
}

} // namespace

Worker::Worker(WorkScheduler& scheduler, std::string name)
    : scheduler_(scheduler), name_(std::move(name)), core_(std::make_shared<Core>())
{}

Worker::~Worker()
{
    shut();
    if (onOwnThread()) return;
    for (int reports = 1; !join(Lifetime::ReportInterval()); ++reports)
        LOG_ERROR("worker " << name_ << " has not ended " << reports
                            << " report intervals after its owner went; still waiting");
}

bool Worker::start(std::function<void()> body, std::function<void()> wake)
{
    const std::shared_ptr<Core> core = core_;
    unsigned item = 0;
    {
        LockGuard lock(core->mutex);
        if (core->state == State::Stopping && core->bodyLive && core->thread == std::this_thread::get_id()) {
            core->state = State::Running;
            ++core->run;
            core->next = std::move(body);
            core->wake = std::move(wake);
            return true;
        }
        if (core->state != State::Stopped || core->bodyLive) return false;
        core->state = State::Running;
        core->bodyLive = true;
        core->wake = std::move(wake);
        core->bodyRun = ++core->run;
        item = ++core->items;
    }
    // The bodies end the runs on their own item; a stop asked before the item runs finds the state stopping.
    const auto run = [core, body = std::move(body)]() mutable {
        struct End {
            const std::shared_ptr<Core>& core;
            ~End()
            {
                LockGuard lock(core->mutex);
                core->bodyLive = false;
                if (core->state != State::Shut) core->state = State::Stopped;
                core->thread = {};
                core->wake = nullptr;
                core->next = nullptr;
                core->work = {}; // the item holds the core: no cycle once the body ended
                core->ended.notify_all();
            }
        } end{core};
        {
            LockGuard lock(core->mutex);
            core->thread = std::this_thread::get_id();
        }
        for (std::function<void()> current = std::move(body); current;) {
            current();
            {
                LockGuard lock(core->mutex);
                current = core->state == State::Running ? std::exchange(core->next, nullptr) : nullptr;
                if (!current) break;
                core->bodyRun = core->run;
                core->ended.notify_all();
            }
            dropInterruption();
        }
    };
    WorkScheduler::Work work = WorkScheduler::Definition(scheduler_).name(name_).work(run).start();
    LockGuard lock(core->mutex);
    if (!work.valid()) { // the scheduler is stopping
        core->bodyLive = false;
        if (core->state != State::Shut) core->state = State::Stopped;
        core->ended.notify_all();
        return false;
    }
    if (core->items != item || !core->bodyLive) return true; // the item has ended already
    core->work = work;
    if (core->state != State::Running) work.interrupt(); // stopped before the item was stored
    return true;
}

void Worker::stop(bool shut)
{
    WorkScheduler::Work work;
    std::function<void()> wake;
    {
        LockGuard lock(core_->mutex);
        if (shut)
            core_->state = State::Shut;
        else if (core_->state == State::Running)
            core_->state = State::Stopping;
        else
            return;
        core_->next = nullptr;
        if (!core_->bodyLive) return;
        work = core_->work;
        wake = core_->wake;
    }
    work.interrupt();
    if (wake) wake();
}

void Worker::requestStop() { stop(false); }

void Worker::interrupt()
{
    WorkScheduler::Work work;
    {
        LockGuard lock(core_->mutex);
        if (!core_->bodyLive) return;
        work = core_->work;
    }
    work.interrupt();
}

void Worker::shut() { stop(true); }

bool Worker::join(std::chrono::milliseconds bound)
{
    if (onOwnThread()) {
        std::fprintf(stderr, "worker %s joined from its own thread\n", name_.c_str());
        std::abort();
    }
    AssertNoLockHeld("joining a worker");
    UniqueLock lock(core_->mutex);
    const unsigned joined = core_->bodyRun;
    return core_->ended.wait_for(lock, bound, [&] { return !core_->bodyLive || core_->bodyRun != joined; });
}

bool Worker::stopAndJoin(std::chrono::milliseconds bound)
{
    requestStop();
    if (onOwnThread()) return false;
    return join(bound);
}

Worker::State Worker::state() const
{
    LockGuard lock(core_->mutex);
    return core_->state;
}

bool Worker::stopRequested() const
{
    LockGuard lock(core_->mutex);
    if (core_->state == State::Stopping || core_->state == State::Shut) return true;
    return core_->bodyRun != core_->run && core_->thread == std::this_thread::get_id();
}

bool Worker::alive() const
{
    LockGuard lock(core_->mutex);
    return core_->bodyLive;
}

bool Worker::onOwnThread() const
{
    LockGuard lock(core_->mutex);
    return core_->bodyLive && core_->thread == std::this_thread::get_id();
}

} // namespace Kestrion
