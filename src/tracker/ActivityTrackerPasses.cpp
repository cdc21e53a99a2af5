// The passes of the clock: a reading behind the latest one seen is a step back, and the seconds from there are new
// ones whatever their labels (the ledger tells them apart by their pass). The running tracking's ticks find their
// own steps back; while only prompts are out, their watch looks at the clock each second, so that an answer knows
// the time it was out for in each pass.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/TimeUtil.h"
#include "model/TrackedActivity.h"
#include "tracker/LogTime.h"
#include "tracker/TrackingBackend.h"

#include <algorithm>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

ClockPass ActivityTracker::currentPass()
{
    loadLedger();
    LockGuard ledgerGuard(ledgerLock);
    return passes.current();
}

ptime ActivityTracker::latestReading()
{
    loadLedger();
    LockGuard ledgerGuard(ledgerLock);
    return passes.latest();
}

ActivityTracker::Moment ActivityTracker::momentAt(const ptime& t) { return Moment{t, currentPass()}; }

ActivityTracker::Moment ActivityTracker::livedStart(const ptime& start, bool look)
{
    Moment read;
    if (look) {
        read = observeClock(Clock::NowSeconds(), !isTracking());
    } else {
        loadLedger();
        LockGuard ledgerGuard(ledgerLock);
        read = passes.at(passes.latest());
    }
    if (read.at.is_special()) return Moment{start, read.pass};
    // Readings are whole seconds: a start inside the reading's own second is no start ahead of it.
    if (start.is_special() || ptime(start.date(), seconds(start.time_of_day().total_seconds())) > read.at) return read;
    return Moment{start, read.pass};
}

std::vector<ClockPasses::Piece> ActivityTracker::piecesBetween(const Moment& from, const Moment& to)
{
    loadLedger();
    LockGuard ledgerGuard(ledgerLock);
    return passes.pieces(from, to);
}

std::vector<ClockPasses::Piece> ActivityTracker::unsettledParts(const std::vector<ClockPasses::Piece>& pieces)
{
    loadLedger();
    LockGuard ledgerGuard(ledgerLock);
    std::vector<ClockPasses::Piece> parts;
    const auto& spans = ledger.spans();
    for (const ClockPasses::Piece& piece : pieces) {
        ptime at = piece.from;
        auto span = spans.upper_bound(piece.from);
        if (span != spans.begin()) --span;
        for (; span != spans.end() && span->first < piece.to; ++span) {
            if (span->second.to <= at || !span->second.holds(piece.pass)) continue;
            if (span->first > at) parts.push_back({at, span->first, piece.pass});
            at = span->second.to;
        }
        if (at < piece.to) parts.push_back({at, piece.to, piece.pass});
    }
    return parts;
}

ActivityTracker::Moment ActivityTracker::observeClock(const ptime& now, bool mayBegin)
{
    if (now.is_special()) return momentAt(now);
    const ptime reading(now.date(), seconds(now.time_of_day().total_seconds()));
    loadLedger();
    ptime latest;
    bool began = false;
    Moment read{reading, 0};
    {
        // The reading and the pass it is of are one: a look elsewhere cannot begin a pass between them.
        LockGuard ledgerGuard(ledgerLock);
        latest = passes.latest();
        // Looks come a second apart: the step came within the second before this one.
        began = passes.observe(reading, reading - seconds(1), mayBegin);
        if (began) ++ledgerChanges;
        read.pass = passes.current();
    }
    if (!began) return read;
    LOG_INFO("The clock was set back from " << logTime(latest) << " to " << logTime(reading)
                                            << ": the seconds from here on are new ones");
    persistLedger();
    return read;
}

void ActivityTracker::noteClockSetBack(const ptime& from, const ptime& since) { noteClockStep(from, since, true); }

void ActivityTracker::noteClockSetForward(const ptime& from, const ptime& since) { noteClockStep(from, since, false); }

void ActivityTracker::noteClockStep(const ptime& from, const ptime& since, bool newPass)
{
    {
        LockGuard time(timeLock);
        lastActivityEnd = from;
    }
    // No block of the time before is left unsent for a restart to push again (as one of the new pass, after a step
    // back); the pass and the trace's start from which the tracking is open are saved in one step.
    TrackingBackend::Instance().SaveTrackingState({});
    loadLedger();
    if (newPass) {
        LockGuard ledgerGuard(ledgerLock);
        passes.begin(from);
        ++ledgerChanges;
    }
    TrackingBackend::StateValues values;
    if (!since.is_special())
        values = {{"tracking_since", Utility::FormatRFC3339(since, false)}, {"tracking_stopped", ""}};
    persistLedgerWith(std::move(values));
}

void ActivityTracker::discardPieces(const std::vector<ClockPasses::Piece>& pieces, NotificationSource reason)
{
    for (const ClockPasses::Piece& piece : pieces) discardSpan(piece.from, piece.to, reason, piece.pass);
}

bool ActivityTracker::recordPieces(const std::vector<ClockPasses::Piece>& pieces, unsigned int projectId,
                                   unsigned int taskId, const BreakInfo& breakInfo, uint32_t flags, int interval)
{
    bool whole = true;
    for (const ClockPasses::Piece& piece : pieces)
        whole =
            RecordTimeBlock(piece.from, piece.to, projectId, taskId, breakInfo, flags, interval, piece.pass) && whole;
    return whole;
}

bool ActivityTracker::promptsOut()
{
    if (resumePromptsOut.load() > 0) return true;
    LockGuard time(timeLock);
    return std::any_of(idleSpans.begin(), idleSpans.end(),
                       [](const IdleSpan& span) { return !span.wake.at.is_special() && span.end.at.is_special(); });
}

void ActivityTracker::watchPrompts()
{
    // Where a sleep moves the clock, a watch would drive the clock it looks at: it looks only where time passes by
    // itself.
    if (Clock::SleepsMoveTheClock()) return;
    if (watching.exchange(true)) return;
    if (sequence.postAt([this] { watchTick(); }, Clock::Now() + seconds(1)) == 0) watching = false;
}

void ActivityTracker::watchTick()
{
    // A running tracking looks at the clock in its ticks; a prompt answered needs no look.
    if (tracking_ != Tracking::Stopped || !promptsOut()) {
        watching = false;
        // A prompt raised meanwhile found the watch still on.
        if (tracking_ == Tracking::Stopped && promptsOut()) watchPrompts();
        return;
    }
    const ptime now = Clock::Now();
    observeClock(now, true);
    // A second after this look began, or after the clock when it was set back meanwhile.
    if (sequence.postWithin([this] { watchTick(); }, now + seconds(1), seconds(1)) == 0) watching = false;
}

} // namespace Kestrion
