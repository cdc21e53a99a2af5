#include "AgentActions.h"

#include "UserTexts.h"

#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/Task.h"
#include "platform/Platform.h"
#include "settings/Configuration.h"
#include "tracker/Backend.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <utility>

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

// The causes the summary adds the discards up by.
enum Cause : std::size_t { IdleTime, OverALimit, NotDelivered, AfterTheLastRun, OtherCause, CauseCount };
constexpr std::array<const char*, CauseCount> kCauseWords = {
    "idle time", "over a limit", "not delivered by the last run", "not counted after the last run", "other"};

Cause causeOf(Kestrion::NotificationSource reason)
{
    switch (reason) {
    case Kestrion::NotificationSource::IDLE: return IdleTime;
    case Kestrion::NotificationSource::LIMIT: return OverALimit;
    case Kestrion::NotificationSource::SHUTDOWN: return NotDelivered;
    default: return OtherCause;
    }
}

// Longer than any time between two runs: with it as the discard threshold every resume comes to the host as a
// question. Finite, as the backend takes a special value for its default.
const time_duration kLongerThanAnyRestart = boost::posix_time::hours(24 * 365 * 100);

} // namespace

struct AgentActions::State {
    mutable std::mutex mutex;
    // The discard threshold the backend had: from it on after the last run's saved tracking, that tracking does not
    // resume.
    time_duration resumeLimit;
    // The open resume: its start and the answer that decides it.
    ptime since;
    unsigned projectId = 0;
    unsigned taskId = 0;
    std::function<void(bool, bool, unsigned, unsigned)> answer;
    // While the resume is answered, its discards of idle time are the resume's: its line tells them.
    bool resuming = false;
    time_duration resumeDiscarded = seconds(0);
    bool settled = false; // the sign-in's resume is decided: an idle prompt from now on is of this run
    bool hostStops = false;
    bool tracking = false;
    bool started = false;
    std::chrono::steady_clock::time_point startedAt;
    bool tracked = false; // a tracking ran for a second or more
    std::string unaskedStop;
    ptime idleSince;
    bool idleAnswered = false; // an idle prompt was answered and the tracking went on: its idle stop is the answer's
    std::vector<std::string> lines;
    std::array<time_duration, CauseCount> discarded{};
};

AgentActions::AgentActions(Kestrion::Backend& backend) : backend_(backend), state_(std::make_shared<State>())
{
    const std::weak_ptr<State> weak = state_;
    for (time_duration& total : state_->discarded) total = seconds(0);
    // Every resume asks, past the discard threshold too, which the run then applies itself: so it knows every time
    // the last run ended without a stop and what its resume does not count. The answer waits until the sign-in has
    // returned.
    const time_duration discard = Kestrion::Configuration::Get<time_duration>(
        "activity.resume_threshold.discard", time_duration(boost::posix_time::not_a_date_time));
    state_->resumeLimit = discard.is_special() ? boost::posix_time::hours(6) : discard;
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
        boost::posix_time::seconds(0), kLongerThanAnyRestart);
    unsubscribe_.push_back(Kestrion::TrackingStateChanged.subscribe(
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
            state->idleSince = ptime();
            if (wasTracking && now - state->startedAt >= std::chrono::seconds(1)) state->tracked = true;
            // The return from idle time ends the tracking before the answer's tracking goes on.
            if (source == Kestrion::NotificationSource::IDLE && std::exchange(state->idleAnswered, false)) return;
            if (wasTracking && !state->hostStops && state->unaskedStop.empty()) {
                state->unaskedStop =
                    "tracking of \"" + project.name + "\" stopped without being asked: " + stopText(source);
            }
        }));
    unsubscribe_.push_back(
        Kestrion::IdleStarted.subscribe([weak](const ptime& since, const Kestrion::Project&, const Kestrion::Task&) {
            const auto state = weak.lock();
            if (!state) return;
            std::lock_guard<std::mutex> lock(state->mutex);
            state->idleSince = since;
            state->lines.push_back("idle since " + localClockText(since) +
                                   ": no keyboard or mouse input for the idle time; this run discards idle time, "
                                   "and tracking goes on from the next input");
        }));
    // The run cannot ask: idle time is discarded, and tracking goes on from the return unless the run stops. A
    // prompt of the last run's idle time, asked again at the sign-in, is decided by the resume that follows it.
    unsubscribe_.push_back(
        Kestrion::IdlePrompt.subscribe([weak](const ptime& idleStart, const Kestrion::Project& project,
                                              const Kestrion::Task& task, Kestrion::IdleAnswer answer) {
            const auto state = weak.lock();
            if (!state) return;
            const ptime back = Kestrion::Clock::NowSeconds();
            const time_duration away = back > idleStart ? back - idleStart : seconds(0);
            bool trackOn = false;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                trackOn = state->settled && !state->hostStops;
                state->idleSince = ptime();
                std::string line = "the last run's idle time since " + localClockText(idleStart) + " is discarded";
                if (state->settled)
                    line = "input again at " + localClockText(back) + " after " + durationText(away) +
                        " of idle time: the idle time is discarded" +
                        (trackOn ? " and tracking goes on" : "; the run is stopping");
                state->lines.push_back(std::move(line));
            }
            answer(false, !trackOn, project.id, task.id);
            const bool tracking = Kestrion::Backend::IsRunning() && Kestrion::Backend::Instance().IsTracking();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->idleAnswered = trackOn && tracking;
        }));
    unsubscribe_.push_back(
        Kestrion::TimeDiscarded.subscribe([weak](const time_duration& discarded, Kestrion::NotificationSource reason) {
            const auto state = weak.lock();
            if (!state || discarded <= seconds(0)) return;
            std::lock_guard<std::mutex> lock(state->mutex);
            // The resume announces the time it does not count as idle time.
            if (state->resuming && reason == Kestrion::NotificationSource::IDLE) {
                state->resumeDiscarded += discarded;
                return;
            }
            state->discarded[causeOf(reason)] += discarded;
            state->lines.push_back(discardText(discarded, reason));
        }));
}

AgentActions::~AgentActions()
{
    for (const auto& unsubscribe : unsubscribe_) unsubscribe();
}

std::string AgentActions::settleResume()
{
    std::function<void(bool, bool, unsigned, unsigned)> answer;
    ptime since;
    time_duration resumeLimit;
    unsigned projectId = 0, taskId = 0;
    const std::string dropped = droppedRecordsText(backend_.DroppedStateRecords());
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!dropped.empty()) state_->lines.push_back(dropped);
        answer = std::move(state_->answer);
        state_->answer = nullptr;
        since = state_->since;
        resumeLimit = state_->resumeLimit;
        projectId = state_->projectId;
        taskId = state_->taskId;
        state_->settled = !answer || since.is_special();
    }
    if (!answer || since.is_special()) return "";
    // What the last run recorded ends where its blocks end (those it left queued included), which may be after the
    // trace's last save: the time after it is announced as discarded when the answer keeps the rest.
    const ptime recorded = backend_.GetRecordedUntil();
    const ptime savedUntil = !recorded.is_special() && recorded > since ? recorded : since;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->resuming = true;
        state_->resumeDiscarded = seconds(0);
    }
    // What is known tracked is kept in every case; the tracking resumes below the discard threshold, as the
    // backend's own decision would.
    const ptime asked = Kestrion::Clock::NowSeconds();
    const bool resume = asked <= since || asked - since < resumeLimit;
    answer(resume, true, projectId, taskId);
    // The answer's discards are delivered on the main thread.
    const bool delivered = Kestrion::Platform::Instance().DrainNotifications(std::chrono::seconds(10));
    time_duration notCounted;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->resuming = false;
        state_->settled = true;
        notCounted = state_->resumeDiscarded;
        state_->discarded[AfterTheLastRun] += notCounted;
    }
    const std::string kept =
        "the last run ended without a stop; its tracking saved up to " + localClockText(savedUntil) + " is kept";
    const std::string late = delivered ? "" : " (the count may be short: the announcements were still being delivered)";
    // On a clock behind that save the time since then cannot be measured: it is not counted, whatever its length.
    const ptime now = Kestrion::Clock::NowSeconds();
    if (now < savedUntil)
        return kept + ", and the time since then is not counted: the clock reads " + localClockText(now) +
            ", behind that save, so how long it lasted cannot be told" +
            (notCounted > seconds(0) ? " (the last run's own readings measure " + durationText(notCounted) + " of it)"
                                     : "") +
            late;
    return kept + ", and the " + durationText(notCounted) +
        " since then are not counted: no run is known to have tracked them" +
        (resume ? ""
                : "; its tracking does not resume: that is " + durationText(resumeLimit) +
                 " or more (activity.resume_threshold.discard)") +
        late;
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

std::vector<std::string> AgentActions::takeLines()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return std::exchange(state_->lines, {});
}

ptime AgentActions::idleSince() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->idleSince;
}

std::string AgentActions::discardedText() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    time_duration total = seconds(0);
    std::string causes;
    for (std::size_t cause = 0; cause < CauseCount; ++cause) {
        if (state_->discarded[cause] <= seconds(0)) continue;
        total += state_->discarded[cause];
        causes += (causes.empty() ? "" : ", ") + std::string(kCauseWords[cause]) + " " +
            durationText(state_->discarded[cause]);
    }
    return causes.empty() ? "nothing" : durationText(total) + " (" + causes + ")";
}
