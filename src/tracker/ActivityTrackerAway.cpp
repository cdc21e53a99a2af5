// Time while the user is away, across a restart. The idle spans not yet answered (an idle session that runs, a
// prompt that is out) are saved with the trace, and the resume after a restart asks each again or announces it
// discarded. A start of another client's tracking ends them, and the open time of a suspended trace, as a start
// here does.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "settings/Configuration.h"
#include "tracker/LogTime.h"
#include "tracker/TrackingBackend.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

// Spans kept open at most (the prompts of the same number of returns the user left unanswered).
constexpr std::size_t MaxIdleSpans = 16;
// The longest saved text read: each span takes at most three times and two separators.
constexpr std::size_t MaxIdleSpansText = MaxIdleSpans * 3 * 32;

std::string timeText(const ptime& t) { return t.is_special() ? std::string() : Utility::FormatRFC3339(t, false); }

// A saved time: empty for none; false when the text is not a time.
bool readTime(const std::string& text, ptime& t)
{
    t = ptime();
    if (text.empty()) return true;
    t = Utility::ParseRFC3339(text);
    return !t.is_special();
}

// The saved spans, oldest first; a damaged entry is left out, a text past the bound is ignored (both logged).
std::vector<ActivityTracker::IdleSpan> readIdleSpans(const std::string& text)
{
    std::vector<ActivityTracker::IdleSpan> spans;
    if (text.size() > MaxIdleSpansText) {
        LOG_ERROR("The saved idle spans are not read: " << text.size() << " bytes, more than " << MaxIdleSpansText);
        return spans;
    }
    for (std::size_t from = 0; from < text.size() && spans.size() < MaxIdleSpans;) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string entry = text.substr(from, comma - from);
        from = comma + 1;
        const std::size_t first = entry.find('/');
        const std::size_t second = first == std::string::npos ? first : entry.find('/', first + 1);
        ActivityTracker::IdleSpan span;
        if (second == std::string::npos || entry.find('/', second + 1) != std::string::npos ||
            !readTime(entry.substr(0, first), span.start) || span.start.is_special() ||
            !readTime(entry.substr(first + 1, second - first - 1), span.wake) ||
            !readTime(entry.substr(second + 1), span.end)) {
            LOG_ERROR("A saved idle span is not readable: " << entry.substr(0, 100));
            continue;
        }
        spans.push_back(span);
    }
    return spans;
}

// The open span begun at `start` whose user came back at `wake` (not-a-date-time: not yet); spans of one start
// differ by their wake (a clock set back can start two at the same second).
std::vector<ActivityTracker::IdleSpan>::iterator findSpan(std::vector<ActivityTracker::IdleSpan>& spans,
                                                          const ptime& start, const ptime& wake)
{
    return std::find_if(spans.begin(), spans.end(), [&](const ActivityTracker::IdleSpan& s) {
        return s.start == start && (s.wake == wake || (s.wake.is_special() && wake.is_special()));
    });
}

} // namespace

std::string ActivityTracker::idleSpansText() const
{
    std::string text;
    for (const IdleSpan& span : idleSpans)
        text += (text.empty() ? "" : ",") + timeText(span.start) + "/" + timeText(span.wake) + "/" + timeText(span.end);
    return text;
}

void ActivityTracker::saveWithIdleSpans(TrackingBackend::StateValues values, bool last, const char* failed)
{
    // Each save writes the spans as they are when it is made, and saves come one at a time: the last one written
    // holds the latest spans.
    LockGuard writer(idleSpansWriter);
    {
        LockGuard time(timeLock);
        values.emplace_back(IdleSpansStateKey, idleSpansText());
    }
    if (!TrackingBackend::Instance().SetStatesKept(values, last)) LOG_ERROR(failed);
}

void ActivityTracker::saveTrackingIdle(const ptime& idleStart)
{
    {
        LockGuard time(timeLock);
        idleSpans.push_back({idleStart, ptime(), ptime()});
        if (idleSpans.size() > MaxIdleSpans) idleSpans.erase(idleSpans.begin());
    }
    saveWithIdleSpans({{"tracking_since", ""}, {"tracking_stopped", ""}}, false, "The idle start is not saved yet");
}

void ActivityTracker::noteIdleWake(const ptime& idleStart, const ptime& wake)
{
    noteWake(wake);
    LockGuard time(timeLock);
    if (findSpan(idleSpans, idleStart, wake) != idleSpans.end()) return; // asked again
    const auto span = findSpan(idleSpans, idleStart, ptime());
    if (span != idleSpans.end()) {
        span->wake = wake;
        return;
    }
    idleSpans.push_back({idleStart, wake, ptime()});
    if (idleSpans.size() > MaxIdleSpans) idleSpans.erase(idleSpans.begin());
}

void ActivityTracker::endIdleSpans(const ptime& start)
{
    for (IdleSpan& span : idleSpans)
        if (!span.wake.is_special() && span.end.is_special()) span.end = std::max(start, span.start);
}

ptime ActivityTracker::idleSpanEnd(const ptime& idleStart, const ptime& wake)
{
    LockGuard time(timeLock);
    const auto span = findSpan(idleSpans, idleStart, wake);
    return span == idleSpans.end() ? ptime() : span->end;
}

void ActivityTracker::closeIdleSpan(const ptime& idleStart, const ptime& wake)
{
    {
        LockGuard time(timeLock);
        const auto span = findSpan(idleSpans, idleStart, wake);
        if (span == idleSpans.end()) return;
        idleSpans.erase(span);
    }
    saveWithIdleSpans({}, false, "The answered idle time is not saved yet");
}

void ActivityTracker::discardIdleSpan(const ptime& start, const ptime& to)
{
    discardSpan(start, to, NotificationSource::IDLE);
    // Saved with the end of the tracking that follows.
    LockGuard time(timeLock);
    const auto span = findSpan(idleSpans, start, ptime());
    if (span != idleSpans.end()) idleSpans.erase(span);
}

void ActivityTracker::noteMirrorStart(const ptime& start)
{
    {
        LockGuard time(timeLock);
        endIdleSpans(start);
    }
    TrackingBackend& backend = TrackingBackend::Instance();
    TrackingBackend::StateValues values;
    // A trace left open without a tracking (a suspend, a resume not answered yet) ends where the other client took
    // over, the first time it did.
    if (!backend.GetState("tracking_since", "").empty() && backend.GetState(TakenOverStateKey, "").empty()) {
        LOG_INFO("Another client's tracking began at " << logTime(start) << ": the open time of this client ends there");
        values.emplace_back(TakenOverStateKey, timeText(start));
    }
    saveWithIdleSpans(std::move(values), false, "The start of another client's tracking is not saved yet");
}

ptime ActivityTracker::takenOverAt()
{
    ptime at;
    if (!readTime(TrackingBackend::Instance().GetState(TakenOverStateKey, ""), at))
        LOG_ERROR("The saved start of another client's tracking is not readable");
    return at;
}

ptime ActivityTracker::openTimeStart(const ptime& since)
{
    // Time counted here already, recorded or mirrored from another client, is not this client's open time. The
    // ledger cuts off the seconds recorded or settled (the record passes through it, a discard announces only the
    // rest), also below a clock set back: only a count past the ledger's end (a mirrored client's) moves the start.
    // Past the moment another client took over, what is counted is that client's: this client's open time stays.
    const ptime counted = countedUntil();
    if (counted.is_special() || counted <= since) return since;
    if (const ptime ledgerEnd = recordedUntil(); !ledgerEnd.is_special() && counted <= ledgerEnd) return since;
    const ptime takenOver = takenOverAt();
    if (!takenOver.is_special() && counted > takenOver) return since;
    return ptime(counted.date(),
                 seconds((counted.time_of_day() + seconds(1) - boost::posix_time::microsec(1)).total_seconds()));
}

ptime ActivityTracker::openTimeEnd(const ptime& start, const ptime& stop)
{
    const ptime until = std::max(start, stop);
    const ptime takenOver = takenOverAt();
    return takenOver.is_special() ? until : std::clamp(takenOver, start, until);
}

void ActivityTracker::resumeIdleSpans(const time_duration& discard, const ptime& now)
{
    TrackingBackend& backend = TrackingBackend::Instance();
    const std::vector<IdleSpan> saved = readIdleSpans(backend.GetState(IdleSpansStateKey, ""));
    if (saved.empty()) return;
    ptime stoppedAt;
    const bool stopped = loadTrackingStopped(stoppedAt);
    std::vector<IdleSpan> asked;
    for (IdleSpan span : saved) {
        {
            // A span this process knows is still answered by its own prompt.
            LockGuard time(timeLock);
            if (std::any_of(idleSpans.begin(), idleSpans.end(),
                            [&](const IdleSpan& live) {
                                return live.start == span.start && (span.wake.is_special() || live.wake == span.wake);
                            }))
                continue;
        }
        if (span.wake.is_special()) {
            // The user had not come back when the process ended. A stop asked meanwhile ended the span, as it
            // does an idle session.
            if (stopped) {
                LOG_INFO("Idle time from " << logTime(span.start) << " ended by a stop before the restart");
                discardSpan(span.start, std::max(span.start, stoppedAt), NotificationSource::IDLE);
                continue;
            }
            span.wake = now;
        }
        // As an answer now would: up to now, never before the wake (a clock set back), or to its end.
        const ptime to = span.end.is_special() ? std::max({now, span.wake, span.start}) : span.end;
        if (to - span.start >= discard) {
            LOG_INFO("Idle time from " << logTime(span.start) << " to " << logTime(to)
                                       << " was not answered before the restart: discarded");
            discardSpan(span.start, to, NotificationSource::IDLE);
            continue;
        }
        asked.push_back(span);
    }
    {
        LockGuard time(timeLock);
        idleSpans.insert(idleSpans.end(), asked.begin(), asked.end());
        while (idleSpans.size() > MaxIdleSpans) idleSpans.erase(idleSpans.begin());
    }
    saveWithIdleSpans({}, false, "The idle time asked again is not saved yet");
    const Project project = getActiveProject(now);
    const Task task = getActiveTask();
    for (const IdleSpan& span : asked) {
        LOG_INFO("Idle time from " << logTime(span.start) << " was not answered before the restart: asked again");
        askIdle(project, task, span.start, span.wake);
    }
}

} // namespace Kestrion
