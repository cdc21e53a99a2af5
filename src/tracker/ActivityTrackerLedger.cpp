// The ledger of recorded time: every block of every kind passes it on its way to the backend. It cuts off the
// seconds recorded already (by this run, or before the end of recorded time an earlier run saved), splits the
// rest at its slot ends and at a block's 16-bit count, and saves the end of recorded time after the records.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/TrackedActivity.h"
#include "tracker/LogTime.h"
#include "tracker/TrackingBackend.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdint>
#include <iterator>
#include <limits>

namespace Kestrion {

using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

namespace {

// Spans kept apart at most; older ones are folded into the floor (their gaps then count as recorded).
constexpr std::size_t MaxSpans = 64;
// A saved end of recorded time further ahead than this is a damaged value, not a clock set back.
const boost::posix_time::time_duration FloorAheadBound = hours(48);

constexpr long long MaxBlockSeconds = std::numeric_limits<uint16_t>::max();

} // namespace

void ActivityTracker::loadRecordedFloor()
{
    {
        LockGuard time(timeLock);
        if (recordedFloorLoaded) return;
    }
    if (!TrackingBackend::Exists()) return; // read once there is one
    const std::string text = TrackingBackend::Instance().GetState(RecordedUntilStateKey, "");
    ptime saved;
    if (!text.empty()) {
        try {
            saved = Utility::ParseRFC3339(text);
        } catch (const std::exception&) {
            LOG_ERROR("The saved end of recorded time is not readable: " << text);
        }
    }
    if (!saved.is_special() && saved > Clock::Now() + FloorAheadBound) {
        LOG_ERROR("The saved end of recorded time " << logTime(saved) << " lies too far ahead; ignored");
        saved = ptime();
    }
    LockGuard time(timeLock);
    if (recordedFloorLoaded) return;
    recordedFloorLoaded = true;
    if (saved.is_special()) return;
    if (recordedFloor.is_special() || saved > recordedFloor) recordedFloor = saved;
    recordedSaved = saved;
}

ptime ActivityTracker::recordedUntil()
{
    loadRecordedFloor();
    LockGuard time(timeLock);
    ptime until = recordedFloor;
    if (!recordedSpans.empty()) {
        const ptime last = std::prev(recordedSpans.end())->second;
        if (until.is_special() || last > until) until = last;
    }
    return until;
}

// Enters [from, to) as settled, joined with the spans it touches; the oldest spans fold into the floor. Under
// the time lock.
void ActivityTracker::enterSettled(const ptime& from, const ptime& to)
{
    ptime spanFrom = from, spanTo = to;
    auto next = recordedSpans.lower_bound(spanFrom);
    if (next != recordedSpans.begin() && std::prev(next)->second >= spanFrom) --next;
    while (next != recordedSpans.end() && next->first <= spanTo) {
        spanFrom = std::min(spanFrom, next->first);
        spanTo = std::max(spanTo, next->second);
        next = recordedSpans.erase(next);
    }
    recordedSpans.emplace(spanFrom, spanTo);
    while (recordedSpans.size() > MaxSpans) {
        const auto oldest = recordedSpans.begin();
        if (recordedFloor.is_special() || oldest->second > recordedFloor) recordedFloor = oldest->second;
        recordedSpans.erase(oldest);
    }
}

std::list<TrackedActivity> ActivityTracker::admitBlock(const TrackedActivity& block)
{
    std::list<TrackedActivity> pieces;
    if (block.start.is_special() || block.reading.tracked == 0) return pieces;
    loadRecordedFloor();
    const ptime end = block.start + seconds(block.reading.tracked);
    LockGuard time(timeLock);
    // The parts of [start, end) that no recorded second covers.
    std::list<std::pair<ptime, ptime>> open;
    ptime from = block.start;
    if (!recordedFloor.is_special() && from < recordedFloor) from = recordedFloor;
    auto it = recordedSpans.upper_bound(from);
    if (it != recordedSpans.begin()) {
        const auto before = std::prev(it);
        if (before->second > from) from = before->second;
    }
    while (from < end) {
        const ptime to = it == recordedSpans.end() ? end : std::min(end, it->first);
        if (from < to) open.emplace_back(from, to);
        if (it == recordedSpans.end()) break;
        from = std::max(from, it->second);
        ++it;
    }
    for (const auto& [openFrom, openTo] : open) {
        for (ptime t = openFrom; t < openTo;) {
            const ptime pieceEnd = std::min(openTo, t + seconds(MaxBlockSeconds));
            TrackedActivity piece = block;
            piece.start = t;
            piece.adjustTracked(static_cast<uint16_t>((pieceEnd - t).total_seconds()));
            pieces.push_back(std::move(piece));
            t = pieceEnd;
        }
        enterSettled(openFrom, openTo);
    }
    const ptime admittedEnd = pieces.empty() ? ptime() : pieces.back().start + seconds(pieces.back().reading.tracked);
    if (!admittedEnd.is_special() && (lastActivityEnd.is_special() || admittedEnd > lastActivityEnd))
        lastActivityEnd = admittedEnd;
    return pieces;
}

void ActivityTracker::settleSpan(const ptime& from, const ptime& to)
{
    if (from.is_special() || to.is_special() || to <= from) return;
    loadRecordedFloor();
    {
        LockGuard time(timeLock);
        enterSettled(from, to);
    }
    persistRecordedUntil();
}

void ActivityTracker::discardSpan(const ptime& from, const ptime& to, NotificationSource reason)
{
    if (from.is_special() || to.is_special() || to <= from) return;
    TimeDiscarded.notify(to - from, reason);
    settleSpan(from, to);
}

void ActivityTracker::persistRecordedUntil()
{
    TrackingBackend& backend = TrackingBackend::Instance();
    // Two threads may save at once: whoever saved last saves again until the saved value is the latest.
    for (int round = 0; round < 8; ++round) {
        const ptime until = recordedUntil();
        {
            LockGuard time(timeLock);
            if (until.is_special() || until == recordedSaved) return;
        }
        if (!backend.SetStateKept(RecordedUntilStateKey, Utility::FormatRFC3339(until, false)))
            LOG_ERROR("The end of recorded time is not saved yet");
        LockGuard time(timeLock);
        recordedSaved = until;
    }
}

void ActivityTracker::noteTrackingStart(const ptime& start)
{
    constexpr std::size_t kept = 16;
    LockGuard time(timeLock);
    trackingStart = lastActivityEnd = start;
    recentStarts.emplace_back(++startsNoted, start);
    if (recentStarts.size() > kept) recentStarts.pop_front();
    endIdleSpans(start);
}

void ActivityTracker::noteWake(const ptime& wake)
{
    constexpr std::size_t kept = 16;
    LockGuard time(timeLock);
    wakes[wake] = startsNoted;
    while (wakes.size() > kept) wakes.erase(wakes.begin());
}

ptime ActivityTracker::firstStartSince(const ptime& wake)
{
    LockGuard time(timeLock);
    const auto noted = wakes.find(wake);
    for (const auto& [number, start] : recentStarts) {
        // In the order they came: a clock set back may give a later start an earlier label.
        if (noted != wakes.end() ? number > noted->second : start >= wake) return start;
    }
    return ptime();
}

IdleAnswer ActivityTracker::answeredOnce(IdleAnswer answer, const char* prompt)
{
    auto spent = std::make_shared<std::atomic<bool>>(false);
    return [answer = std::move(answer), spent, prompt](bool first, bool second, unsigned int projectId,
                                                       unsigned int taskId) {
        if (spent->exchange(true)) {
            LOG_INFO("The " << prompt << " was answered already; this answer (" << first << ", " << second
                            << ") is ignored");
            return;
        }
        answer(first, second, projectId, taskId);
    };
}

void ActivityTracker::PushActivity(const TrackedActivity& block)
{
    if (block.reading.tracked == 0) {
        LOG_DEBUG("Dropping an activity block without a tracked second at " << block.start);
        return;
    }
    const std::list<TrackedActivity> pieces = admitBlock(block);
    long long admitted = 0;
    for (const TrackedActivity& piece : pieces) admitted += piece.reading.tracked;
    if (admitted != block.reading.tracked)
        LOG_INFO("Recorded time is not recorded again: of the block at " << logTime(block.start) << " of "
                                                                          << block.reading.tracked << " s, "
                                                                          << admitted << " s are new");
    if (pieces.empty()) return;
    TrackingBackend& backend = TrackingBackend::Instance();
    for (const TrackedActivity& piece : pieces) backend.RecordActivity(piece);
    persistRecordedUntil();
}

} // namespace Kestrion
