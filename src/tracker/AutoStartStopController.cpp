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

#include <algorithm>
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
// The controller whose worker runs on this thread.
thread_local const AutoStartStopController* workerOf = nullptr;
} // namespace

AutoStartStopController::AutoStartStopController()
    : state_(std::make_shared<ProtectedState>(LockRank::AutoStartStopState)), answers_(std::make_shared<Answers>())
{
    answers_->controller = this;
}

AutoStartStopController::~AutoStartStopController()
{
    shutdown(); // a derived class has done so already; here it only finds the work ended
    std::vector<std::thread> ended;
    {
        LockGuard life(lifecycle_);
        takeRetired(ended);
        // Destroyed from its own worker: that worker holds the state and touches nothing else on its way out.
        for (std::thread& own : retired_) own.detach();
    }
    for (std::thread& worker : ended) worker.join();
}

void AutoStartStopController::shutdown()
{
    {
        LockGuard lock(answers_->mutex);
        answers_->controller = nullptr;
    }
    // Whoever holds the lock having seen the state open finishes with the controller before this goes on.
    const bool first = !std::exchange(state_->lock()->shut, true);
    stop();
    if (!first) return; // the first shutdown waited for the answers
    // What an answer does inside the controller is short (its start of tracking runs outside); the bound only
    // keeps a backend that hangs from hanging the shutdown as well. An answer still inside then touches the
    // controller only under the state's lock, which it finds shut.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(answers_->mutex);
    const bool finished = answers_->idle.wait_for(lock, answerWait_, [&] {
        return std::all_of(answers_->inside.begin(), answers_->inside.end(),
                           [&](const std::thread::id& id) { return id == self; });
    });
    if (!finished)
        LOG_ERROR("Automatic start/stop: an answer to the project request did not finish in "
                  << answerWait_.count() << " ms");
}

void AutoStartStopController::takeRetired(std::vector<std::thread>& into)
{
    for (auto it = retired_.begin(); it != retired_.end();) {
        if (it->get_id() == std::this_thread::get_id()) {
            ++it; // a thread cannot join itself: a later call from another thread does
        } else {
            into.push_back(std::move(*it));
            it = retired_.erase(it);
        }
    }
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
    std::vector<std::thread> ended;
    {
        LockGuard life(lifecycle_);
        if (!state_->lock()->stopped) return; // running already (the services start again after each sign-in)
        // Subscribed while still stopped: the replay of the last notification has no effect.
        auto unsubscribe = TrackingStateChanged.subscribe(
            [this](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&,
                   NotificationSource source) { onTrackingChanged(tracking, source); });
        unsigned run = 0;
        {
            auto view = state_->lock();
            view->connections.push_back(std::move(unsubscribe));
            view->stopped = false;
            run = ++view->run;
        }
        takeRetired(ended); // workers stopped from their own thread: ended or ending
        worker_ = std::thread([this, state = state_, run] { threadProc(state, run); }); // every stop took the last one
    }
    for (std::thread& worker : ended) worker.join();
    updateState(false);
}

void AutoStartStopController::stop()
{
    std::vector<std::function<void()>> connections;
    std::vector<std::thread> ending;
    const bool onWorker = workerOf == this;
    {
        LockGuard life(lifecycle_);
        {
            auto view = state_->lock();
            view->stopped = true;
            connections.swap(view->connections);
            view->condition.notify_all();
        }
        if (worker_.joinable()) retired_.push_back(std::move(worker_));
        takeRetired(ending); // the calling thread's own worker ends once its evaluation returns
        joining_ += static_cast<int>(ending.size());
    }
    // Outside the lock: a delivery in progress may wait for it while holding the notification's own.
    for (const auto& unsubscribe : connections) unsubscribe();
    for (std::thread& worker : ending) worker.join();
    std::unique_lock life(lifecycle_);
    joining_ -= static_cast<int>(ending.size());
    joined_.notify_all();
    // A stop on another thread may be joining the last worker: it has ended when this stop returns. A worker
    // itself does not wait, as it may be the one being joined.
    if (!onWorker) joined_.wait(life, [this] { return joining_ == 0; });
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
        {
            ProtectedState::unlocked gap(view);
            backend_.startTracking(project.id, task.id, NotificationSource::AUTO_START_STOP, t);
        }
        if (view->shut || ruleReplaced(view, installs, rule)) return;
    }
    recordAttempt(*view, t);
    postNext(*view, current, t);
}

bool AutoStartStopController::ruleReplaced(Locked& view, unsigned installs, const AutoStartStopState& rule)
{
    if (view->installs == installs) return false;
    // The rule changed while the start was made: the start may have come after the change's stop, and the
    // old rule's schedule is no longer the one to keep. Judged again by the installed rule.
    const AutoStartStopState installed = view->state;
    {
        ProtectedState::unlocked gap(view);
        stopIfPeriodEnded(rule, installed);
    }
    if (!view->shut) evaluate(view, false);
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

// An answer's stay inside the controller, counted in Answers; it enters only while the controller has not begun
// to shut down.
class AutoStartStopController::AnswerVisit {
public:
    explicit AnswerVisit(Answers& answers) : answers_(answers) { enter(); }
    ~AnswerVisit() { leave(); }
    AnswerVisit(const AnswerVisit&) = delete;
    AnswerVisit& operator=(const AnswerVisit&) = delete;

    // The controller, or null once it shuts down.
    AutoStartStopController* enter()
    {
        LockGuard lock(answers_.mutex);
        if (!controller_ && answers_.controller) {
            controller_ = answers_.controller;
            answers_.inside.push_back(std::this_thread::get_id());
        }
        return controller_;
    }
    void leave()
    {
        LockGuard lock(answers_.mutex);
        if (!controller_) return;
        controller_ = nullptr;
        answers_.inside.erase(std::find(answers_.inside.begin(), answers_.inside.end(), std::this_thread::get_id()));
        answers_.idle.notify_all();
    }
    AutoStartStopController* controller() const { return controller_; }

private:
    Answers& answers_;
    AutoStartStopController* controller_ = nullptr;
};

std::function<void(unsigned int, unsigned int)> AutoStartStopController::projectChoice()
{
    // Holds the shared part only: the controller may be gone when the host answers.
    return [answers = answers_](unsigned int projectId, unsigned int taskId) {
        answerTo(*answers, projectId, taskId);
    };
}

void AutoStartStopController::onProjectChosen(uint32_t projectId, uint32_t taskId)
{
    const std::shared_ptr<Answers> answers = answers_; // the start of tracking may destroy the controller
    answerTo(*answers, projectId, taskId);
}

void AutoStartStopController::answerTo(Answers& answers, uint32_t projectId, uint32_t taskId)
{
    AnswerVisit visit(answers);
    if (AutoStartStopController* controller = visit.controller()) controller->answer(visit, projectId, taskId);
}

void AutoStartStopController::answer(AnswerVisit& visit, uint32_t projectId, uint32_t taskId)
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
        visit.leave();
        AutoStartStopBackend().startTracking(projectId, taskId, NotificationSource::AUTO_START_STOP, t);
        if (!visit.enter()) {
            LOG_INFO("(AUTO_START) Tracking started while the automatic start/stop shut down");
            return;
        }
        view.lock().lock();
        if (view->shut || ruleReplaced(view, installs, rule)) return;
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

void AutoStartStopController::checkProject(const State& state, const AutoStartStopState& newState)
{
    if (state.state.organizationId() != newState.organizationId()) Preferences::ConsentAutoStartStop.Set(false);
}

void AutoStartStopController::updateRules(const Rules& rules, const ShiftPeriodMap& shifts)
{
    AutoStartStopState installed = AutoStartStopState::fromRules(rules, shifts);
    AutoStartStopState before;
    {
        auto view = state_->lock();
        if (view->state == installed) return;
        checkProject(*view, installed);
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

void AutoStartStopController::threadProc(const std::shared_ptr<ProtectedState>& state, unsigned run)
{
    Log::SetThreadName("AutoStartStop");
    workerOf = this;
    auto view = state->lock();
    // A stop ends this worker, whatever start follows: a later start runs a worker of its own. A controller
    // destroyed by the function the worker ran has stopped: the worker leaves, touching only the state.
    const auto ended = [&] { return view->stopped || view->shut || view->run != run; };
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
    workerOf = nullptr;
}

} // namespace Kestrion
