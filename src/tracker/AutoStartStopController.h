// Starts tracking once in every period of the organisation's automatic tracking rule, on a worker of its own
// ("AutoStartStop"). Stopping at the end of a period is the session's; this controller hears those stops
// and evaluates again a second later. The time of the last attempt survives restarts, so a member who stops
// the timer during a period is not restarted in the same period.
//
// The worker and the host's answers call the virtual members: a derived class calls shutdown() first in its
// destructor, so that none of them runs while its part is being destroyed. The state outlives the controller
// for whoever comes back to it from a call outside (a start of tracking, a stop, a project request): such work
// finds the controller's lifetime ended and touches nothing else.
#pragma once
#include "core/RankedMutex.h"
#include "model/ControllerStates.h"
#include "model/Rules.h"
#include "core/Lifetime.h"
#include "platform/WorkScheduler.h"
#include "platform/SharedWork.h"
#include "platform/Worker.h"
#include "tracker/AutoStartStopState.h"
#include "tracker/struct_protected.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Kestrion {

struct Project;
struct Task;
class ShiftPeriodMap;
enum class NotificationSource : int32_t;

using AutoStartStopState = BasicAutoStartStopState<AutomaticTrackingBaseRule, AutomaticTrackingFixedPeriod>;

class AutoStartStopController {
public:
    // Everything the controller's threads share, reached only under its lock.
    struct State {
        AutoStartStopControllerPersistentState persisted;
        std::condition_variable_any condition; // wakes the worker
        AutoStartStopState state; // the installed rule
        std::function<void()> pending; // the one scheduled evaluation
        boost::posix_time::ptime due; // when pending runs; not-a-date-time for none
        bool stopped = true;
        std::vector<std::function<void()>> connections; // unsubscribe functions
        unsigned run = 0; // counts the starts; the worker's loop of an earlier run ends
        unsigned installs = 0; // counts the installed rules; an evaluation that outlived its rule starts over
    };

    // The controller's only way to the backend: forwards to the installed TrackingBackend.
    class AutoStartStopBackend {
    public:
        void saveState(const AutoStartStopControllerPersistentState& state);
        void startTracking(uint32_t projectId, uint32_t taskId, NotificationSource source,
                           const boost::posix_time::ptime& at);
        void stopTracking(NotificationSource source, const boost::posix_time::ptime& at);
        bool isTracking();
        Project getProject(uint32_t id);
        Task getTask(uint32_t id);
        Project getLastProject();
        Task getLastTask();
    };

    // Stopped, no rule, nothing pending; starts no thread.
    AutoStartStopController();
    // Shuts down (again); the worker has ended unless this runs on it.
    virtual ~AutoStartStopController();
    AutoStartStopController(const AutoStartStopController&) = delete;
    AutoStartStopController& operator=(const AutoStartStopController&) = delete;

    // Installs the rule and the last attempt; does not evaluate.
    void initialize(const Rules& rules, const ShiftPeriodMap& shifts,
                    const AutoStartStopControllerPersistentState& persisted);
    // Subscribes to tracking changes, starts the worker and evaluates once on the calling thread. Harmless
    // while started and after shutdown; safe against concurrent starts and stops.
    void start();
    // Drops the subscriptions and ends the worker, waiting for it (with a bound) unless called on the worker
    // itself (its loop ends once its evaluation returns, whatever start follows); harmless twice. A pending
    // evaluation stays for the next start.
    void stop();
    // Ends the controller's work for good: answers to project requests that come from now on are dropped, the
    // controller stops, and the answers reading or changing it finish first (a bounded wait; an answer on the
    // calling thread is not waited for). An answer whose start of tracking returns later leaves the controller
    // untouched. Harmless twice; any thread.
    void shutdown();
    // Installs a changed rule: stops tracking when the old rule's period held now and the new one's does not,
    // then evaluates. A rule of another organisation withdraws the consent "consents.autoStartStop".
    void updateRules(const Rules& rules, const ShiftPeriodMap& shifts);
    // A copy of the installed rule state.
    AutoStartStopState persistentState() const;

protected:
    using ProtectedState = stdxx::struct_protected<State, RankedMutex<>>;
    using Locked = ProtectedState::locked;

    // The current UTC time; every decision of the controller takes its time here.
    virtual boost::posix_time::ptime now();
    // With the lock held: schedules the function at due (replacing any pending one) unless it is empty or the
    // controller is stopped.
    virtual void post(State& state, const std::function<void()>& function, const boost::posix_time::ptime& due);
    // Withdraws the consent when the new rule belongs to another organisation.
    virtual void checkProject(const AutoStartStopState& current, const AutoStartStopState& newState);

    // The host's answer to the project request: project 0 declines.
    void onProjectChosen(uint32_t projectId, uint32_t taskId);

    // How long shutdown waits for the answers inside the controller; set before the controller starts.
    std::chrono::milliseconds answerWait_ = std::chrono::seconds(10);

private:
    void updateState(bool userActive);
    void evaluate(Locked& view, bool userActive);
    bool postAt(State& state, const std::function<void()>& function, const TimeWindow& period);
    void cancelPending(State& state);
    bool chooseProject(const State& state, Project& project, Task& task);
    bool userActive();
    void stopIfPeriodEnded(const AutoStartStopState& before, const AutoStartStopState& after);
    void onTrackingChanged(bool tracking, NotificationSource source);
    void recordAttempt(State& state, const boost::posix_time::ptime& at);
    void postNext(State& state, const TimeWindow& current, const boost::posix_time::ptime& t);
    // Judges again by the rule installed while a start was made; true when it had changed.
    bool ruleReplaced(Locked& view, unsigned installs, const AutoStartStopState& rule, const Lifetime::Token& life);
    std::function<void()> evaluation();
    // The callback of a project request; an answer after shutdown is dropped.
    std::function<void(unsigned int, unsigned int)> projectChoice();
    // An answer inside the controller's lifetime; it leaves the lifetime while it starts tracking.
    void answer(std::optional<Lifetime::Visit>& visit, const Lifetime::Token& life, uint32_t projectId,
                uint32_t taskId);
    // The worker's body for that start.
    std::function<void()> workerBody(unsigned run);
    void threadProc(const std::shared_ptr<ProtectedState>& state, unsigned run);

    AutoStartStopBackend backend_;
    // Shared with the worker and with every evaluation and answer in progress.
    std::shared_ptr<ProtectedState> state_;
    // Serialises start and stop; never held while joining or evaluating.
    RankedMutex<> lifecycle_{LockRank::AutoStartStopLifecycle};
    Worker worker_{SharedScheduler(), "AutoStartStop"};
    // Ended by shutdown: the answers to project requests and the returns from calls outside end with it.
    Lifetime lifetime_;
};

} // namespace Kestrion
