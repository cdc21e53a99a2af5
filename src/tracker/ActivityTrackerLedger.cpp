// The ledger of recorded time: every block of every kind passes it on its way to the backend, and every discard of
// tracked time. It keeps the spans of seconds recorded or announced (by this run, or by an earlier one: the state
// keeps them, and a restart also takes the records still queued), each held by the passes of the clock that entered
// it, splits what is new at a block's 16-bit count, and saves the spans in the same step of the store as the records
// that move them.
//
// A block tells whether it is new by its pass: seconds its own pass holds are the same seconds again (a resume's
// pending blocks, a record a kill left queued, a discard over what was recorded), cut off silently. Seconds at which
// only other passes announced time (idle time discarded, time not counted) are free: no block was recorded there.
// Seconds at which another pass recorded a block were lived again after the clock was set back, and like those
// before the floor (which cannot be told from recorded ones) they cannot be placed: they are announced as discarded.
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

// Seconds that cannot be placed (lived again at a taken label, or before the ledger's floor) are announced under
// this reason: the user texts have words for idle and limit time only, and like idle time they are tracked time
// that is not recorded.
constexpr NotificationSource UnplacedReason = NotificationSource::IDLE;

ptime readTime(const std::string& text, const char* what)
{
    if (text.empty()) return ptime();
    const ptime t = Utility::ParseRFC3339(text);
    if (t.is_special()) LOG_ERROR("The saved " << what << " is not readable: " << text);
    return t;
}

} // namespace

std::atomic<uint64_t> secondsRecorded{0};

void ActivityTracker::loadLedger()
{
    {
        LockGuard ledgerGuard(ledgerLock);
        if (ledgerLoaded) return;
    }
    if (!TrackingBackend::Exists()) return; // read once there is one
    TrackingBackend& backend = TrackingBackend::Instance();
    const std::string spansText = backend.GetState(RecordedSpansStateKey, "");
    const std::string passesText = backend.GetState(RecordedPassesStateKey, "");
    const ptime until = readTime(backend.GetState(RecordedUntilStateKey, ""), "end of recorded time");
    // A state without passes is an older run's: its spans are pass 0, the one its pending blocks belong to.
    ClockPasses loadedPasses;
    if (!passesText.empty()) {
        std::string error;
        if (std::optional<ClockPasses> parsed = ClockPasses::parse(passesText, error))
            loadedPasses = std::move(*parsed);
        else
            LOG_ERROR("The saved passes of the clock are not readable (" << error << "): the saved spans count as one");
    }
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
            loaded.enter(end, until, loadedPasses.current());
        }
    }
    // A record whose spans a kill kept from the state is still queued (the queue sends nothing it has not saved).
    const auto queued = backend.QueuedActivitySpans();
    {
        LockGuard ledgerGuard(ledgerLock);
        if (ledgerLoaded) return;
        ledgerLoaded = true;
        passes = loadedPasses;
        ledger = std::move(loaded); // nothing is entered before the ledger is loaded
        // Of the ended run's last pass, as the blocks a restart pushes again: only where no block is recorded.
        for (const auto& [from, to] : queued) ledger.fill(from, to, passes.current());
        passes.observe(ledger.endOf(passes.current()), ptime(), false);
        const bool spansSaved = spansText.empty() ? ledger.empty() : ledger.text() == spansText;
        const bool passesSaved =
            passesText.empty() ? passes.text() == ClockPasses().text() : passes.text() == passesText;
        if (spansSaved && passesSaved) return;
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
            {RecordedUntilStateKey, end.is_special() ? std::string() : Utility::FormatRFC3339(end, false)},
            {RecordedPassesStateKey, passes.text()}};
}

ActivityTracker::Entered ActivityTracker::enterOpen(const ptime& from, const ptime& to,
                                                    std::list<TrackedActivity>* pieces, const TrackedActivity* block,
                                                    ClockPass pass, RecordedSpans::As as, bool ownClock)
{
    const std::vector<ClockPass> open = openPasses();
    LockGuard ledgerGuard(ledgerLock);
    const ClockPass entering = pass == CurrentPass ? passes.current() : pass;
    const RecordedSpans::Entered entered = ledger.enter(from, to, entering, as, open);
    // What the current pass enters on this client's clock it has reached, as a reading.
    if (ownClock && entering == passes.current()) passes.observe(to, ptime(), false);
    Entered lengths{seconds(0), seconds(0), entered.beforeFloor};
    for (const auto& [relivedFrom, relivedTo] : entered.relived) lengths.relived += relivedTo - relivedFrom;
    if (!entered.free.empty() || !entered.relived.empty()) ++ledgerChanges;
    for (const auto& [openFrom, openTo] : entered.free) {
        lengths.open += openTo - openFrom;
        for (ptime t = openFrom; pieces && block && t < openTo;) {
            const ptime pieceEnd = std::min(openTo, t + seconds(MaxBlockSeconds));
            TrackedActivity piece = *block;
            piece.start = t;
            piece.adjustTracked(static_cast<uint16_t>((pieceEnd - t).total_seconds()));
            pieces->push_back(std::move(piece));
            t = pieceEnd;
        }
    }
    return lengths;
}

std::vector<ClockPass> ActivityTracker::openPasses()
{
    std::vector<ClockPass> open;
    {
        LockGuard time(timeLock);
        for (const IdleSpan& span : idleSpans) open.push_back(span.start.pass);
    }
    LockGuard ledgerGuard(ledgerLock);
    open.push_back(passes.current());
    return open;
}

std::list<TrackedActivity> ActivityTracker::admitBlock(const TrackedActivity& block, ClockPass pass,
                                                       time_duration& unplaced)
{
    std::list<TrackedActivity> pieces;
    unplaced = seconds(0);
    if (block.start.is_special() || block.reading.tracked == 0) return pieces;
    loadLedger();
    const Entered entered = enterOpen(block.start, block.start + seconds(block.reading.tracked), &pieces, &block, pass,
                                      RecordedSpans::As::Recorded);
    unplaced = entered.relived + entered.beforeFloor;
    // The end of the current pass's own time: a block of an earlier pass (time kept from before a step back) has
    // labels of another run of the clock.
    const bool current = pass == CurrentPass || pass == currentPass();
    const ptime admittedEnd =
        pieces.empty() || !current ? ptime() : pieces.back().start + seconds(pieces.back().reading.tracked);
    LockGuard time(timeLock);
    if (!admittedEnd.is_special() && (lastActivityEnd.is_special() || admittedEnd > lastActivityEnd))
        lastActivityEnd = admittedEnd;
    return pieces;
}

void ActivityTracker::settleSpan(const ptime& from, const ptime& to)
{
    if (from.is_special() || to.is_special() || to <= from) return;
    loadLedger();
    // Another client's seconds, recorded by it on its clock: they are no reading of this one's.
    enterOpen(from, to, nullptr, nullptr, CurrentPass, RecordedSpans::As::Recorded, false);
    persistLedger();
}

time_duration ActivityTracker::discardSpan(const ptime& from, const ptime& to, NotificationSource reason,
                                           ClockPass pass)
{
    if (from.is_special() || to.is_special() || to <= from) return seconds(0);
    loadLedger();
    // Only the seconds the pass has not settled are this discard's: those it settled were recorded or announced. No
    // block is recorded at the rest: another pass's block there is.
    const Entered entered = enterOpen(from, to, nullptr, nullptr, pass, RecordedSpans::As::Announced);
    const time_duration announced = entered.open + entered.relived + entered.beforeFloor;
    if (announced < to - from)
        LOG_INFO("Of the " << (to - from).total_seconds() << " s discarded from " << logTime(from) << ", "
                           << announced.total_seconds() << " s were not settled yet");
    if (announced > seconds(0)) TimeDiscarded.notify(announced, reason);
    persistLedger();
    return announced;
}

void ActivityTracker::persistLedger()
{
    {
        LockGuard ledgerGuard(ledgerLock);
        if (ledgerChanges == ledgerSavedChanges) return;
    }
    persistLedgerWith({});
}

void ActivityTracker::persistLedgerWith(TrackingBackend::StateValues values)
{
    if (!TrackingBackend::Instance().SetStatesKeptOf([this, values = std::move(values)] {
            TrackingBackend::StateValues all = ledgerState();
            all.insert(all.end(), values.begin(), values.end());
            return all;
        }))
        LOG_ERROR("The spans of recorded time are not saved yet");
}

void ActivityTracker::noteTrackingStart(const ptime& start)
{
    constexpr std::size_t kept = 16;
    const Moment started = livedStart(start, false);
    LockGuard time(timeLock);
    trackingStart = lastActivityEnd = start;
    recentStarts.emplace_back(++startsNoted, started);
    if (recentStarts.size() > kept) recentStarts.pop_front();
    endIdleSpans(started);
}

void ActivityTracker::noteWake(const Moment& wake)
{
    constexpr std::size_t kept = 16;
    LockGuard time(timeLock);
    wakes[{wake.at, wake.pass}] = startsNoted;
    while (wakes.size() > kept) wakes.erase(wakes.begin());
}

ActivityTracker::Moment ActivityTracker::firstStartSince(const Moment& wake)
{
    LockGuard time(timeLock);
    const auto noted = wakes.find({wake.at, wake.pass});
    for (const auto& [number, start] : recentStarts) {
        // In the order they came: a clock set back may give a later start an earlier label.
        if (noted != wakes.end() ? number > noted->second : start.at >= wake.at) return start;
    }
    return Moment{ptime(), 0};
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

void ActivityTracker::PushActivity(const TrackedActivity& block) { pushActivity(block, CurrentPass); }

void ActivityTracker::pushActivity(const TrackedActivity& block, ClockPass pass)
{
    if (block.reading.tracked == 0) {
        LOG_DEBUG("Dropping an activity block without a tracked second at " << block.start);
        return;
    }
    time_duration unplaced;
    const std::list<TrackedActivity> pieces = admitBlock(block, pass, unplaced);
    long long admitted = 0;
    for (const TrackedActivity& piece : pieces) admitted += piece.reading.tracked;
    secondsRecorded += static_cast<uint64_t>(admitted);
    if (admitted != block.reading.tracked)
        LOG_INFO("Recorded time is not recorded again: of the block at "
                 << logTime(block.start) << " of " << block.reading.tracked << " s, " << admitted << " s are new, "
                 << unplaced.total_seconds()
                 << " s were lived again at labels recorded already, or lie before the ledger's floor");
    // Announced once the step that saves them as settled is done: a restart after a kill inside it finds them
    // unsettled and announces them itself.
    if (pieces.empty()) {
        persistLedger();
    } else if (!TrackingBackend::Instance().RecordActivities(pieces, [this] { return ledgerState(); })) {
        LOG_ERROR("The spans of recorded time are not saved yet");
    }
    if (unplaced > seconds(0)) TimeDiscarded.notify(unplaced, UnplacedReason);
}

} // namespace Kestrion
