#include "AgentActions.h"

#include "UserTexts.h"

#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/Task.h"
#include "tracker/Backend.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional.hpp>

#include <chrono>

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

struct AgentActions::State {
    std::mutex mutex;
    // The open resume: its start and the answer that decides it.
    ptime since;
    unsigned projectId = 0;
    unsigned taskId = 0;
    std::function<void(bool, bool, unsigned, unsigned)> answer;
    bool hostStops = false;
    bool tracking = false;
    bool started = false;
    std::chrono::steady_clock::time_point startedAt;
    bool tracked = false; // a tracking ran for a second or more
    std::string unaskedStop;
};

namespace {

std::string clockTime(const ptime& utc)
{
    const ptime local = boost::date_time::c_local_adjustor<ptime>::utc_to_local(utc);
    return boost::posix_time::to_simple_string(local.time_of_day()).substr(0, 8);
}

std::string duration(const time_duration& value)
{
    return value.is_special() ? "00:00:00" : boost::posix_time::to_simple_string(value).substr(0, 8);
}

} // namespace

AgentActions::AgentActions(Kestrion::Backend& backend) : backend_(backend), state_(std::make_shared<State>())
{
    const std::weak_ptr<State> weak = state_;
    // Below the discard threshold every resume asks; the answer waits until the sign-in has returned.
    backend_.SetResumeThresholds(
        [weak](const ptime& since, const Kestrion::Project& project, const Kestrion::Task& task,
               std::function<void(bool, bool, unsigned, unsigned)> answer) {
            const auto state = weak.lock();
            if (!state) return;
            std::lock_guard<std::mutex> lock(state->mutex);
            state->since = since;
            state->projectId = project.id;
            state->taskId = task.id;
            state->answer = std::move(answer);
        },
        boost::posix_time::seconds(0), boost::none);
    unsubscribe_ = Kestrion::TrackingStateChanged.subscribe(
        [weak](bool tracking, const Kestrion::Project& project, const Kestrion::Task&, const Kestrion::LimitInfo&,
               const Kestrion::BreakInfo&, Kestrion::NotificationSource source) {
            const auto state = weak.lock();
            if (!state) return;
            std::lock_guard<std::mutex> lock(state->mutex);
            const auto now = std::chrono::steady_clock::now();
            if (tracking) {
                if (!state->tracking) state->startedAt = now;
                state->tracking = true;
                state->started = true;
                return;
            }
            const bool wasTracking = state->tracking;
            state->tracking = false;
            if (wasTracking && now - state->startedAt >= std::chrono::seconds(1)) state->tracked = true;
            if (wasTracking && !state->hostStops && state->unaskedStop.empty()) {
                state->unaskedStop = "tracking of \"" + project.name + "\" stopped without being asked: " +
                    stopText(source);
            }
        });
}

AgentActions::~AgentActions()
{
    if (unsubscribe_) unsubscribe_();
}

std::string AgentActions::settleResume()
{
    std::function<void(bool, bool, unsigned, unsigned)> answer;
    ptime since;
    unsigned projectId = 0, taskId = 0;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        answer = std::move(state_->answer);
        state_->answer = nullptr;
        since = state_->since;
        projectId = state_->projectId;
        taskId = state_->taskId;
    }
    if (!answer || since.is_special()) return "";
    answer(true, true, projectId, taskId);
    // The prompt's start is the last moment the last run is known to have tracked: what it saved up to then is
    // recorded, the time after it is not.
    ptime resumed = backend_.IsTracking() ? backend_.GetTrackingStart() : ptime();
    if (resumed.is_special()) resumed = Kestrion::Clock::NowSeconds();
    const time_duration gap = resumed > since ? resumed - since : boost::posix_time::seconds(0);
    return "the last run ended without a stop; its tracking saved up to " + clockTime(since) +
        " is kept, and the " + duration(gap) + " since then are not counted: no run is known to have tracked them";
}

void AgentActions::hostStops()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hostStops = true;
}

std::string AgentActions::unaskedStop() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->unaskedStop;
}

bool AgentActions::neverTracked() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->started || (!state_->unaskedStop.empty() && !state_->tracked);
}
