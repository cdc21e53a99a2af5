// The ledger of recorded time: every block of every kind passes it on its way to the backend. It keeps the spans
// of seconds recorded or settled (by this run, or by an earlier one: the state keeps them, and a restart also
// takes the records still queued), cuts off the seconds they cover, splits the rest at a block's 16-bit count,
// and saves the spans in the same step of the store as the records that move them. Seconds before its floor
// cannot be told from recorded ones: a block or a discard that reaches them announces them as discarded.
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
#include <cstdint>
#include <limits>
#include <memory>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

constexpr long long MaxBlockSeconds = std::numeric_limits<uint16_t>::max();

// Seconds that cannot be placed (before the ledger's floor) are announced under this reason: the user texts have
// words for idle and limit time only, and like idle time they are tracked time that is not recorded.
constexpr NotificationSource UnplacedReason = NotificationSource::IDLE;

ptime readTime(const std::string& text, const char* what)
{
    if (text.empty()) return ptime();
    const ptime t = Utility::ParseRFC3339(text);
    if (t.is_special()) LOG_ERROR("The saved " << what << " is not readable: " << text);
    return t;
}

} // namespace

void ActivityTracker::loadLedger()
{
    {
        LockGuard ledgerGuard(ledgerLock);
        if (ledgerLoaded) return;
    }
    if (!TrackingBackend::Exists()) return; // read once there is one
    TrackingBackend& backend = TrackingBackend::Instance();
    const std::string spansText = backend.GetState(RecordedSpansStateKey, "");
    const ptime until = readTime(backend.GetState(RecordedUntilStateKey, ""), "end of recorded time");
    RecordedSpans loaded;
    bool spansRead = false;
    if (!spansText.empty()) {
        std::string error;
        if (std::optional<RecordedSpans> parsed = RecordedSpans::parse(spansText, error)) {
            loaded = std::move(*parsed);
            spansRead = true;
        } else {
            LOG_ERROR("The saved spans of recorded time are not readable (" << error
                                                                            << "): every second before the saved end "
                                                                               "of recorded time counts as recorded");
        }
    }
    if (!until.is_special()) {
        const ptime end = loaded.end();
        if (!spansRead || end.is_special()) {
            // A state of an older run keeps only the end: before it, any second may be recorded.
            loaded.raiseFloor(until);
        } else if (until > end) {
            // An older run since: it recorded only from the end it found on.
            loaded.enter(end, until);
        }
    }
    // A record whose spans a kill kept from the state is still queued (the queue sends nothing it has not saved).
    const auto queued = backend.QueuedActivitySpans();
    {
        LockGuard ledgerGuard(ledgerLock);
        if (ledgerLoaded) return;
        ledgerLoaded = true;
        if (!loaded.floor().is_special()) ledger.raiseFloor(loaded.floor());
        for (const auto& [from, to] : loaded.spans()) ledger.enter(from, to);
        for (const auto& [from, to] : queued) ledger.enter(from, to);
        if (ledger.text() == spansText) return;
        ++ledgerChanges;
    }
    // Saved at once: once the queued records are sent, only the state knows them.
    persistLedger();
}

ptime ActivityTracker::recordedUntil()
{
    loadLedger();
    LockGuard ledgerGuard(ledgerLock);
    return ledger.end();
}

TrackingBackend::StateValues ActivityTracker::ledgerState()
{
    LockGuard ledgerGuard(ledgerLock);
    ledgerSavedChanges = ledgerChanges;
    const ptime end = ledger.end();
    return {{RecordedSpansStateKey, ledger.text()},
            {RecordedUntilStateKey, end.is_special() ? std::string() : Utility::FormatRFC3339(end, false)}};
}

ActivityTracker::Entered ActivityTracker::enterOpen(const ptime& from, const ptime& to,
                                                    std::list<TrackedActivity>* pieces, const TrackedActivity* block)
{
    LockGuard ledgerGuard(ledgerLock);
    Entered entered{seconds(0), ledger.beforeFloor(from, to)};
    for (const auto& [openFrom, openTo] : ledger.open(from, to)) {
        entered.open += openTo - openFrom;
        ++ledgerChanges;
        for (ptime t = openFrom; pieces && block && t < openTo;) {
            const ptime pieceEnd = std::min(openTo, t + seconds(MaxBlockSeconds));
            TrackedActivity piece = *block;
            piece.start = t;
            piece.adjustTracked(static_cast<uint16_t>((pieceEnd - t).total_seconds()));
            pieces->push_back(std::move(piece));
            t = pieceEnd;
        }
        ledger.enter(openFrom, openTo);
    }
    return entered;
}

std::list<TrackedActivity> ActivityTracker::admitBlock(const TrackedActivity& block, time_duration& unplaced)
{
    std::list<TrackedActivity> pieces;
    unplaced = seconds(0);
    if (block.start.is_special() || block.reading.tracked == 0) return pieces;
    loadLedger();
    unplaced = enterOpen(block.start, block.start + seconds(block.reading.tracked), &pieces, &block).beforeFloor;
    const ptime admittedEnd = pieces.empty() ? ptime() : pieces.back().start + seconds(pieces.back().reading.tracked);
    LockGuard time(timeLock);
    if (!admittedEnd.is_special() && (lastActivityEnd.is_special() || admittedEnd > lastActivityEnd))
        lastActivityEnd = admittedEnd;
    return pieces;
}

void ActivityTracker::settleSpan(const ptime& from, const ptime& to)
{
    if (from.is_special() || to.is_special() || to <= from) return;
    loadLedger();
    enterOpen(from, to, nullptr, nullptr);
    persistLedger();
}

void ActivityTracker::discardSpan(const ptime& from, const ptime& to, NotificationSource reason)
{
    if (from.is_special() || to.is_special() || to <= from) return;
    loadLedger();
    // Only the seconds no settled span covers are this discard's: those covered were recorded or announced.
    const Entered entered = enterOpen(from, to, nullptr, nullptr);
    const time_duration announced = entered.open + entered.beforeFloor;
    if (announced < to - from)
        LOG_INFO("Of the " << (to - from).total_seconds() << " s discarded from " << logTime(from) << ", "
                           << announced.total_seconds() << " s were not settled yet");
    if (announced > seconds(0)) TimeDiscarded.notify(announced, reason);
    persistLedger();
}

void ActivityTracker::persistLedger()
{
    {
        LockGuard ledgerGuard(ledgerLock);
        if (ledgerChanges == ledgerSavedChanges) return;
    }
    if (!TrackingBackend::Instance().SetStatesKeptOf([this] { return ledgerState(); }))
        LOG_ERROR("The spans of recorded time are not saved yet");
}

void ActivityTracker::noteClockSetBack(const ptime& now)
{
    LockGuard time(timeLock);
    lastActivityEnd = now;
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
    time_duration unplaced;
    const std::list<TrackedActivity> pieces = admitBlock(block, unplaced);
    long long admitted = 0;
    for (const TrackedActivity& piece : pieces) admitted += piece.reading.tracked;
    if (admitted != block.reading.tracked)
        LOG_INFO("Recorded time is not recorded again: of the block at "
                 << logTime(block.start) << " of " << block.reading.tracked << " s, " << admitted << " s are new, "
                 << unplaced.total_seconds() << " s lie before the ledger's floor");
    if (unplaced > seconds(0)) TimeDiscarded.notify(unplaced, UnplacedReason);
    if (pieces.empty()) return;
    if (!TrackingBackend::Instance().RecordActivities(pieces, [this] { return ledgerState(); }))
        LOG_ERROR("The spans of recorded time are not saved yet");
}

} // namespace Kestrion
