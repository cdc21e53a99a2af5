#include "platform/Worker.h"

#include "core/Log.h"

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
    unsigned run = 0;      // starts so far: an end of an earlier run changes nothing of a later one
    WorkScheduler::Work work;
    std::thread::id thread; // the body's, while it runs
    std::function<void()> wake;
};

Worker::Worker(WorkScheduler& scheduler, std::string name)
    : scheduler_(scheduler), name_(std::move(name)), core_(std::make_shared<Core>())
{}

Worker::~Worker()
{
    shut();
    if (onOwnThread()) return;
    while (!join(std::chrono::seconds(10)))
        LOG_ERROR("worker " << name_ << " has not ended 10 s after its owner went; still waiting");
}

bool Worker::start(std::function<void()> body, std::function<void()> wake)
{
    const std::shared_ptr<Core> core = core_;
    unsigned run = 0;
    {
        LockGuard lock(core->mutex);
        if (core->state != State::Stopped || core->bodyLive) return false;
        core->state = State::Running;
        core->bodyLive = true;
        core->wake = std::move(wake);
        run = ++core->run;
    }
    // The body ends the run on its own item; a stop asked before the item runs finds the state stopping.
    const auto item = [core, run, body = std::move(body)] {
        struct End {
            const std::shared_ptr<Core>& core;
            unsigned run;
            ~End()
            {
                LockGuard lock(core->mutex);
                if (core->run != run) return;
                core->bodyLive = false;
                if (core->state != State::Shut) core->state = State::Stopped;
                core->thread = {};
                core->wake = nullptr;
                core->ended.notify_all();
            }
        } end{core, run};
        {
            LockGuard lock(core->mutex);
            if (core->run == run) core->thread = std::this_thread::get_id();
        }
        body();
    };
    WorkScheduler::Work work = WorkScheduler::Definition(scheduler_).name(name_).work(item).start();
    LockGuard lock(core->mutex);
    if (!work.valid()) { // the scheduler is stopping
        core->bodyLive = false;
        if (core->state != State::Shut) core->state = State::Stopped;
        core->ended.notify_all();
        return false;
    }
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
    std::unique_lock lock(core_->mutex);
    return core_->ended.wait_for(lock, bound, [&] { return !core_->bodyLive; });
}

Worker::State Worker::state() const
{
    LockGuard lock(core_->mutex);
    return core_->state;
}

bool Worker::stopRequested() const
{
    const State now = state();
    return now == State::Stopping || now == State::Shut;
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
