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

#include <chrono>
#include <exception>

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

AutoStartStopController::AutoStartStopController() : alive_(std::make_shared<AutoStartStopController*>(this)) {}

AutoStartStopController::~AutoStartStopController()
{
    stop();
    joinOrRelease();
    alive_.reset();
}

void AutoStartStopController::initialize(const Rules& rules, const ShiftPeriodMap& shifts,
                                         const AutoStartStopControllerPersistentState& persisted)
{
    AutoStartStopState installed = AutoStartStopState::fromRules(rules, shifts);
    auto view = state_.lock();
    view->persisted = persisted;
    view->state = std::move(installed);
}

void AutoStartStopController::start()
{
    if (!state_.lock()->stopped) return; // running already (the services start again after each sign-in)
    joinOrRelease(); // a worker that a stop from its own thread left behind
    // Subscribed while still stopped: the replay of the last notification has no effect.
    auto unsubscribe = TrackingStateChanged.subscribe(
        [this](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&,
               NotificationSource source) { onTrackingChanged(tracking, source); });
    {
        auto view = state_.lock();
        view->connections.push_back(std::move(unsubscribe));
        view->stopped = false;
    }
    worker_ = std::thread([this] { threadProc(); });
    updateState(false);
}

void AutoStartStopController::stop()
{
    std::vector<std::function<void()>> connections;
    {
        auto view = state_.lock();
        view->stopped = true;
        connections.swap(view->connections);
        view->condition.notify_all();
    }
    // Outside the lock: a delivery in progress may wait for it while holding the notification's own.
    for (const auto& unsubscribe : connections) unsubscribe();
    // Stopped from a posted function: the loop ends once it returns, and a later stop or start joins it.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void AutoStartStopController::joinOrRelease()
{
    if (!worker_.joinable()) return;
    if (worker_.get_id() == std::this_thread::get_id())
        worker_.detach(); // only the worker's own last steps remain
    else
        worker_.join();
}

AutoStartStopState AutoStartStopController::persistentState() const { return state_.lock()->state; }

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

TimeWindow AutoStartStopController::nextPeriod(const State& state, const pt::ptime& t) const
{
    const TimeWindow period = state.state.periodAt(t);
    return period.contains(t) ? state.state.periodAt(period.stop) : period;
}

void AutoStartStopController::recordAttempt(State& state, const pt::ptime& at)
{
    state.persisted.m_last_attempt = at;
    backend_.saveState(state.persisted);
}

// ---- Evaluation ----

void AutoStartStopController::updateState(bool active)
{
    auto view = state_.lock();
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
    const TimeWindow next = view->state.periodAt(current.stop);
    const pt::ptime last = view->persisted.m_last_attempt;
    if (view->state.kind() != AutoStartStopState::Activity && !last.is_special() && current.contains(last)) {
        LOG_AUDIT("(AUTO_START) "
                  << "Skipped Auto Start because we already tried in this period.");
        postAt(*view, evaluation(), next);
        return;
    }
    if (backend_.isTracking()) {
        // Tracking that runs already counts as this period's attempt.
        recordAttempt(*view, t);
        postAt(*view, evaluation(), next);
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
        std::weak_ptr<AutoStartStopController*> alive = alive_;
        stdxx::struct_protected<State>::unlocked gap(view);
        AutoStartStopPrompt.notify(
            organization,
            std::function<void(unsigned int, unsigned int)>([alive](unsigned int projectId, unsigned int taskId) {
                if (const auto self = alive.lock()) (*self)->onProjectChosen(projectId, taskId);
            }));
        return;
    }
    if (!backend_.isTracking()) {
        stdxx::struct_protected<State>::unlocked gap(view);
        backend_.startTracking(project.id, task.id, NotificationSource::AUTO_START_STOP, t);
    }
    recordAttempt(*view, t);
    postAt(*view, evaluation(), next);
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

void AutoStartStopController::onProjectChosen(uint32_t projectId, uint32_t taskId)
{
    if (projectId == 0) {
        LOG_AUDIT("(AUTO_START) "
                  << "User has not selected any project. Auto Start aborted.");
        return;
    }
    const pt::ptime t = now();
    auto view = state_.lock();
    if (view->state.periodAt(t).contains(t) && !backend_.isTracking()) {
        stdxx::struct_protected<State>::unlocked gap(view);
        backend_.startTracking(projectId, taskId, NotificationSource::AUTO_START_STOP, t);
    }
    recordAttempt(*view, t);
    postAt(*view, evaluation(), nextPeriod(*view, t));
}

void AutoStartStopController::onTrackingChanged(bool tracking, NotificationSource source)
{
    if (tracking || source != NotificationSource::AUTO_START_STOP) return;
    auto view = state_.lock();
    post(*view, evaluation(), now() + pt::seconds(1));
}

// ---- Rule changes ----

void AutoStartStopController::checkProject(const State& state, const AutoStartStopState& newState)
{
    if (state.state.organizationId() != newState.organizationId()) Preferences::ConsentAutoStartStop.Set(false);
}

void AutoStartStopController::updateRules(const Rules& rules, const ShiftPeriodMap& shifts)
{
    AutoStartStopState installed = AutoStartStopState::fromRules(rules, shifts);
    AutoStartStopState before;
    {
        auto view = state_.lock();
        if (view->state == installed) return;
        checkProject(*view, installed);
        before = view->state;
        view->state = installed;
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

void AutoStartStopController::threadProc()
{
    Log::SetThreadName("AutoStartStop");
    auto view = state_.lock();
    while (!view->stopped) {
        view->condition.wait_for(view.lock(), std::chrono::seconds(1),
                                 [&] { return view->stopped || (!view->due.is_special() && view->due <= now()); });
        if (view->stopped) break;
        if (view->due.is_special() || view->due > now()) continue;
        view->due = pt::ptime();
        if (!view->pending) continue;
        std::function<void()> function = std::move(view->pending);
        view->pending = nullptr;
        stdxx::struct_protected<State>::unlocked gap(view);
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
