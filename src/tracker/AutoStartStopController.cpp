#include "tracker/AutoStartStopController.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/ShiftPeriodMap.h"
#include "model/Task.h"
#include "platform/Platform.h"
#include "settings/Preferences.h"
#include "tracker/TrackingBackend.h"

#include <boost/thread/thread.hpp>

#include <chrono>
#include <exception>
#include <utility>

namespace Kestrion {

namespace pt = boost::posix_time;

// ---- Backend forwarder ----

void AutoStartStopController::AutoStartStopBackend::saveState(const AutoStartStopControllerPersistentState& state)
{
    TrackingBackend::Instance().SaveAutoStartStopState(state);
}

void AutoStartStopController::AutoStartStopBackend::startTracking(uint32_t projectId, uint32_t taskId,
                                                                  NotificationSource source, const pt::ptime& at)
{
    TrackingBackend::Instance().StartTracking(projectId, taskId, source, at, pt::ptime());
}

void AutoStartStopController::AutoStartStopBackend::stopTracking(NotificationSource source, const pt::ptime& at)
{
    TrackingBackend::Instance().stopTrackingWithSource(source, at);
}

bool AutoStartStopController::AutoStartStopBackend::isTracking() { return TrackingBackend::Instance().IsTracking(); }

Project AutoStartStopController::AutoStartStopBackend::getProject(uint32_t id)
{
    return TrackingBackend::Instance().GetProject(id);
}

Task AutoStartStopController::AutoStartStopBackend::getTask(uint32_t id)
{
    return TrackingBackend::Instance().GetTask(id);
}

Project AutoStartStopController::AutoStartStopBackend::getLastProject()
{
    return TrackingBackend::Instance().GetLastProject();
}

Task AutoStartStopController::AutoStartStopBackend::getLastTask() { return TrackingBackend::Instance().GetLastTask(); }

// ---- Life cycle ----

namespace {
// How long a stop waits for the worker's evaluation in progress.
constexpr std::chrono::seconds kWorkerWait(10);
} // namespace

AutoStartStopController::AutoStartStopController() : state_(std::make_shared<ProtectedState>(LockRank::AutoStartStopState))
{}

AutoStartStopController::~AutoStartStopController()
{
    shutdown(); // a derived class has done so already; here it only finds the work ended
}

void AutoStartStopController::shutdown()
{
    // Answers that come from now on are dropped; those inside finish first, below.
    const bool first = !lifetime_.ended();
    lifetime_.end(std::chrono::milliseconds(0));
    stop();
    worker_.shut();
    if (!first) return; // the first shutdown waited for the answers
    // What an answer does inside the controller is short (its start of tracking runs outside); the bound only
    // keeps a backend that hangs from hanging the shutdown as well. An answer still inside then finds the
    // lifetime ended when it comes back, and touches nothing of the controller.
    if (!lifetime_.end(answerWait_))
        LOG_ERROR("Automatic start/stop: an answer to the project request did not finish in "
                  << answerWait_.count() << " ms");
}

void AutoStartStopController::initialize(const Rules& rules, const ShiftPeriodMap& shifts,
                                         const AutoStartStopControllerPersistentState& persisted)
{
    AutoStartStopState installed = AutoStartStopState::fromRules(rules, shifts);
    auto view = state_->lock();
    view->persisted = persisted;
    view->state = std::move(installed);
    ++view->installs;
}

void AutoStartStopController::start()
{
    for (;;) {
        // Subscribed outside the lifecycle lock. The replay of the last notification comes on the main thread,
        // maybe once the controller runs: a remembered automatic stop then asks for one more evaluation.
        auto unsubscribe = TrackingStateChanged.subscribe(
            lifetime_.bind([this](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&,
                                  NotificationSource source) { onTrackingChanged(tracking, source); }));
        bool leave = false, started = false;
        {
            LockGuard life(lifecycle_);
            // Ended, or running already (the services start again after each sign-in).
            leave = lifetime_.ended() || !state_->lock()->stopped;
            // On the worker, its loop ends once the evaluation returns and the new one follows on the same item.
            if (!leave && (worker_.state() == Worker::State::Stopped || worker_.onOwnThread())) {
                unsigned run = 0;
                {
                    auto view = state_->lock();
                    view->connections.push_back(std::exchange(unsubscribe, nullptr));
                    view->stopped = false;
                    run = ++view->run;
                }
                const std::shared_ptr<ProtectedState> state = state_;
                if (!worker_.start(workerBody(run), [state] { state->lock()->condition.notify_all(); }))
                    LOG_ERROR("Automatic start/stop: the worker did not start");
                started = true;
            }
        }
        if (unsubscribe) unsubscribe(); // not kept: ended outside the lock
        if (leave) return;
        if (started) break;
        // A stop on another thread is still waiting for the last worker: the new one follows its end.
        if (!worker_.join(kWorkerWait)) {
            LOG_ERROR("Automatic start/stop: the last worker has not ended; not started");
            return;
        }
    }
    updateState(false);
}

void AutoStartStopController::stop()
{
    std::vector<std::function<void()>> connections;
    {
        LockGuard life(lifecycle_);
        {
            auto view = state_->lock();
            view->stopped = true;
            connections.swap(view->connections);
        }
        worker_.requestStop();
    }
    // Outside the lock: an unsubscribe waits for a delivery in progress, which may take it.
    for (const auto& unsubscribe : connections) unsubscribe();
    // The worker itself does not wait: its loop ends once its evaluation returns.
    if (worker_.onOwnThread()) return;
    if (!worker_.join(kWorkerWait))
        LOG_ERROR("Automatic start/stop: the worker has not ended " << kWorkerWait.count() << " s after its stop");
}

AutoStartStopState AutoStartStopController::persistentState() const { return state_->lock()->state; }

pt::ptime AutoStartStopController::now() { return Clock::Now(); }

// ---- Scheduling ----

void AutoStartStopController::post(State& state, const std::function<void()>& function, const pt::ptime& due)
{
    if (!function || state.stopped) return;
    state.pending = function;
    state.due = due;
    state.condition.notify_all();
}

bool AutoStartStopController::postAt(State& state, const std::function<void()>& function, const TimeWindow& period)
{
    if (!period.isSet()) return false;
    post(state, function, period.start);
    return true;
}

void AutoStartStopController::cancelPending(State& state)
{
    state.pending = nullptr;
    state.due = pt::ptime();
}

std::function<void()> AutoStartStopController::evaluation()
{
    return [this] { updateState(false); };
}

void AutoStartStopController::recordAttempt(State& state, const pt::ptime& at)
{
    state.persisted.m_last_attempt = at;
    backend_.saveState(state.persisted);
}

// ---- Evaluation ----

void AutoStartStopController::updateState(bool active)
{
    const std::shared_ptr<ProtectedState> state = state_; // for a return after the controller went
    auto view = state->lock();
    evaluate(view, active);
}

void AutoStartStopController::evaluate(Locked& view, bool active)
{
    if (view->stopped) return;
    const pt::ptime t = now();
    const TimeWindow current = view->state.periodAt(t);
    if (!current.isSet()) return;
    if (!current.contains(t)) {
        post(*view, evaluation(), current.start);
        return;
    }
    const pt::ptime last = view->persisted.m_last_attempt;
    if (view->state.kind() != AutoStartStopState::Activity && !last.is_special() && current.contains(last)) {
        LOG_AUDIT("(AUTO_START) "
                  << "Skipped Auto Start because we already tried in this period.");
        postNext(*view, current, t);
        return;
    }
    if (backend_.isTracking()) {
        // Tracking that runs already counts as this period's attempt.
        recordAttempt(*view, t);
        postNext(*view, current, t);
        return;
    }
    if (view->state.rule().wait_until_active && !active) {
        userActive(); // opens a fresh input window
        post(
            *view, [this] { updateState(userActive()); }, t + pt::seconds(1));
        return;
    }
    Project project;
    Task task;
    if (!chooseProject(*view, project, task)) {
        const uint32_t organization = view->state.rule().organization_id;
        ProtectedState::unlocked gap(view);
        AutoStartStopPrompt.notify(organization, projectChoice());
        return;
    }
    if (!backend_.isTracking()) {
        const unsigned installs = view->installs;
        const AutoStartStopState rule = view->state;
        const Lifetime::Token life = lifetime_.token();
        {
            ProtectedState::unlocked gap(view);
            backend_.startTracking(project.id, task.id, NotificationSource::AUTO_START_STOP, t);
        }
        // The start may have ended the controller (on this thread): then nothing of it is touched again.
        if (!life.enter()) return;
        if (ruleReplaced(view, installs, rule, life)) return;
    }
    recordAttempt(*view, t);
    postNext(*view, current, t);
}

bool AutoStartStopController::ruleReplaced(Locked& view, unsigned installs, const AutoStartStopState& rule,
                                           const Lifetime::Token& life)
{
    if (view->installs == installs) return false;
    // The rule changed while the start was made: the start may have come after the change's stop, and the
    // old rule's schedule is no longer the one to keep. Judged again by the installed rule.
    const AutoStartStopState installed = view->state;
    {
        ProtectedState::unlocked gap(view);
        stopIfPeriodEnded(rule, installed);
    }
    if (life.enter()) evaluate(view, false);
    return true;
}

void AutoStartStopController::postNext(State& state, const TimeWindow& current, const pt::ptime& t)
{
    const TimeWindow next = state.state.periodAt(current.stop);
    if (!next.isSet()) return;
    if (next.start > t) {
        post(state, evaluation(), next.start);
        return;
    }
    // The next period has begun already (periods that overlap, a day of 25 hours): the current one's end, or
    // the first period start after now when that comes earlier. Never a time that has come already.
    pt::ptime due = current.stop;
    const pt::ptime later = state.state.firstStartAfter(t);
    if (!later.is_special() && later < due) due = later;
    post(state, evaluation(), due);
}

bool AutoStartStopController::chooseProject(const State& state, Project& project, Task& task)
{
    const AutomaticTrackingBaseRule& rule = state.state.rule();
    project = Project();
    task = Task();
    if (rule.start_project_id != 0) {
        project = backend_.getProject(rule.start_project_id);
        task = backend_.getTask(rule.start_task_id);
    }
    if (project.empty()) {
        const Project last = backend_.getLastProject();
        if (!last.empty() && last.metadata.organization_id == rule.organization_id) {
            project = last;
            task = backend_.getLastTask();
        }
    }
    if (project.empty() && rule.fallback_project_id != 0) {
        project = backend_.getProject(rule.fallback_project_id);
        task = Task();
    }
    return !project.empty();
}

bool AutoStartStopController::userActive()
{
    bool mouse = false;
    bool keyboard = false;
    Platform::Instance().GetActivity(mouse, keyboard);
    return mouse || keyboard;
}

std::function<void(unsigned int, unsigned int)> AutoStartStopController::projectChoice()
{
    // The controller may be gone when the host answers: the token tells.
    return [this, life = lifetime_.token()](unsigned int projectId, unsigned int taskId) {
        std::optional<Lifetime::Visit> visit(life.enter());
        if (*visit) answer(visit, life, projectId, taskId);
    };
}

void AutoStartStopController::onProjectChosen(uint32_t projectId, uint32_t taskId)
{
    const Lifetime::Token life = lifetime_.token(); // the start of tracking may destroy the controller
    std::optional<Lifetime::Visit> visit(life.enter());
    if (*visit) answer(visit, life, projectId, taskId);
}

void AutoStartStopController::answer(std::optional<Lifetime::Visit>& visit, const Lifetime::Token& life,
                                     uint32_t projectId, uint32_t taskId)
{
    if (projectId == 0) {
        LOG_AUDIT("(AUTO_START) "
                  << "User has not selected any project. Auto Start aborted.");
        return;
    }
    const std::shared_ptr<ProtectedState> state = state_; // for a return after the controller went
    const pt::ptime t = now();
    auto view = state->lock();
    const TimeWindow current = view->state.periodAt(t);
    if (current.contains(t) && !backend_.isTracking()) {
        const unsigned installs = view->installs;
        const AutoStartStopState rule = view->state;
        // The start runs outside the controller: a shutdown meanwhile does not wait for it, and the answer then
        // touches nothing of the controller again.
        view.lock().unlock();
        visit.reset();
        AutoStartStopBackend().startTracking(projectId, taskId, NotificationSource::AUTO_START_STOP, t);
        visit.emplace(life.enter());
        if (!*visit) {
            LOG_INFO("(AUTO_START) Tracking started while the automatic start/stop shut down");
            return;
        }
        view.lock().lock();
        if (ruleReplaced(view, installs, rule, life)) return;
    }
    recordAttempt(*view, t);
    if (current.contains(t))
        postNext(*view, current, t);
    else
        postAt(*view, evaluation(), current);
}

void AutoStartStopController::onTrackingChanged(bool tracking, NotificationSource source)
{
    if (tracking || source != NotificationSource::AUTO_START_STOP) return;
    auto view = state_->lock();
    post(*view, evaluation(), now() + pt::seconds(1));
}

// ---- Rule changes ----

void AutoStartStopController::checkProject(const AutoStartStopState& current, const AutoStartStopState& newState)
{
    if (current.organizationId() != newState.organizationId()) Preferences::ConsentAutoStartStop.Set(false);
}

void AutoStartStopController::updateRules(const Rules& rules, const ShiftPeriodMap& shifts)
{
    AutoStartStopState installed = AutoStartStopState::fromRules(rules, shifts);
    AutoStartStopState before;
    {
        auto view = state_->lock();
        if (view->state == installed) return;
        before = view->state;
    }
    // Before the rules of another organisation act, its consent is asked again; outside the state's lock, as the
    // preference's change is notified (and a notification may wait for its turn).
    checkProject(before, installed);
    {
        auto view = state_->lock();
        if (view->state == installed) return;
        before = view->state;
        view->state = installed;
        ++view->installs;
        cancelPending(*view);
    }
    stopIfPeriodEnded(before, installed);
    updateState(false);
}

void AutoStartStopController::stopIfPeriodEnded(const AutoStartStopState& before, const AutoStartStopState& after)
{
    const pt::ptime t = now();
    if (before.periodAt(t).contains(t) && !after.periodAt(t).contains(t))
        backend_.stopTracking(NotificationSource::AUTO_START_STOP, t);
}

// ---- Worker ----

std::function<void()> AutoStartStopController::workerBody(unsigned run)
{
    return [this, state = state_, run] {
        // A stop ends the loop through the state, never an evaluation halfway.
        boost::this_thread::disable_interruption whole;
        Log::SetThreadName("AutoStartStop");
        threadProc(state, run);
        Log::SetThreadName("work[AutoStartStop]"); // this run's worker has ended
    };
}

void AutoStartStopController::threadProc(const std::shared_ptr<ProtectedState>& state, unsigned run)
{
    auto view = state->lock();
    // A stop ends this loop, whatever start follows: a later start runs a loop of its own. A controller
    // destroyed by the function the worker ran has stopped: the loop leaves, touching only the state.
    const auto ended = [&] { return view->stopped || view->run != run; };
    while (!ended()) {
        view->condition.wait_for(view.lock(), std::chrono::seconds(1),
                                 [&] { return ended() || (!view->due.is_special() && view->due <= now()); });
        if (ended()) break;
        if (view->due.is_special() || view->due > now()) continue;
        view->due = pt::ptime();
        if (!view->pending) continue;
        std::function<void()> function = std::move(view->pending);
        view->pending = nullptr;
        ProtectedState::unlocked gap(view);
        // An escaping exception would end the process: the evaluation is lost, the worker goes on.
        try {
            function();
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e, "Automatic start/stop evaluation failed");
        } catch (...) {
            LOG_ERROR("Automatic start/stop evaluation failed with an unknown error");
        }
    }
}

} // namespace Kestrion
