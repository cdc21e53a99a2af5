// Time while the user is away, across a restart. The idle spans not yet answered (an idle session that runs, a
// prompt that is out) are saved with the trace, and the resume after a restart asks each again, keeping at most up
// to the last moment the ended run is known to have tracked it, or announces it discarded. An idle session saves how
// far it saw the idle time every 10 s: a run that ended in one left its span up to there, and the time after it is
// the resume's open time, as that of a tracking that ended without a stop. A start of another client's tracking ends
// them, and the open time of a suspended trace, as a start here does.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "settings/Configuration.h"
#include "tracker/LogTime.h"
#include "tracker/StateText.h"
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
// The longest saved text read: each span takes at most four times with their passes and four separators.
constexpr std::size_t MaxIdleSpansText = MaxIdleSpans * 4 * 52;

using Moment = ActivityTracker::Moment;

std::string timeText(const ptime& t) { return t.is_special() ? std::string() : Utility::FormatRFC3339(t, false); }

std::string momentText(const Moment& m)
{
    return m.at.is_special() ? std::string() : timeText(m.at) + "@" + std::to_string(m.pass);
}

// A saved time: empty for none; false when the text is not a time.
bool readTime(const std::string& text, ptime& t)
{
    t = ptime();
    if (text.empty()) return true;
    t = Utility::ParseRFC3339(text);
    return !t.is_special();
}

// A saved time with its pass ("TIME@PASS"); a time without one (an older run's) is of the pass given.
bool readMoment(const std::string& text, Moment& m, ClockPass otherwise)
{
    const std::size_t at = text.find('@');
    m.pass = otherwise;
    if (at != std::string::npos && !state_text::readPass(text.substr(at + 1), m.pass)) return false;
    return readTime(text.substr(0, at), m.at);
}

// The saved spans, oldest first (a time without its pass is of `otherwise`); a damaged entry is left out, a text
// past the bound is ignored (both logged).
std::vector<ActivityTracker::IdleSpan> readIdleSpans(const std::string& text, ClockPass otherwise)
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
        // "start/wake/end", and "/known" since the passes are saved.
        std::vector<std::string> parts;
        for (std::size_t at = 0; at <= entry.size() && parts.size() <= 4;) {
            const std::size_t slash = std::min(entry.find('/', at), entry.size());
            parts.push_back(entry.substr(at, slash - at));
            at = slash + 1;
        }
        ActivityTracker::IdleSpan span;
        if ((parts.size() != 3 && parts.size() != 4) || !readMoment(parts[0], span.start, otherwise) ||
            span.start.at.is_special() || !readMoment(parts[1], span.wake, otherwise) ||
            !readMoment(parts[2], span.end, otherwise) ||
            (parts.size() == 4 && !readMoment(parts[3], span.known, otherwise))) {
            LOG_ERROR("A saved idle span is not readable: " << entry.substr(0, 100));
            continue;
        }
        spans.push_back(span);
    }
    return spans;
}

// The open span begun at `start` whose user came back at `wake` (not-a-date-time: not yet; the latest such span);
// spans of one start differ by their wake, and those of the same labels (a clock set back) by the wake's pass.
std::vector<ActivityTracker::IdleSpan>::iterator findSpan(std::vector<ActivityTracker::IdleSpan>& spans,
                                                          const ptime& start, const Moment& wake)
{
    const auto found = std::find_if(spans.rbegin(), spans.rend(), [&](const ActivityTracker::IdleSpan& s) {
        return s.start.at == start &&
            (wake.at.is_special() ? s.wake.at.is_special() : s.wake.at == wake.at && s.wake.pass == wake.pass);
    });
    return found == spans.rend() ? spans.end() : std::prev(found.base());
}

} // namespace

std::string ActivityTracker::idleSpansText() const
{
    std::string text;
    for (const IdleSpan& span : idleSpans)
        text += (text.empty() ? "" : ",") + momentText(span.start) + "/" + momentText(span.wake) + "/" +
            momentText(span.end) + "/" + momentText(span.known);
    return text;
}

void ActivityTracker::saveWithIdleSpans(TrackingBackend::StateValues values, bool last, const char* failed,
                                        const TrackingStateData* report)
{
    // Each save writes the spans as they are when it is made, and saves come one at a time: the last one written
    // holds the latest spans. The passes they name are saved with them.
    loadLedger();
    LockGuard writer(idleSpansWriter);
    {
        LockGuard time(timeLock);
        values.emplace_back(IdleSpansStateKey, idleSpansText());
    }
    TrackingBackend& backend = TrackingBackend::Instance();
    bool saved = false;
    if (!last) {
        saved = backend.SetStatesKeptOf([this, &values] {
            TrackingBackend::StateValues all = ledgerState();
            all.insert(all.end(), values.begin(), values.end());
            return all;
        });
    } else if (!report) {
        saved = backend.SetStatesKept(values, true);
    } else {
        try {
            saved = backend.queueTrackingStateWith(*report, values, true);
        } catch (const std::exception& e) {
            // The end goes ahead without its report.
            LOG_ERROR_EX(e, "Unable to queue the end of the tracking for the service");
            saved = backend.SetStatesKept(values, true);
        }
    }
    if (!saved) LOG_ERROR(failed);
}

void ActivityTracker::saveTrackingIdle(const ptime& idleStart, const ptime& seen)
{
    const Moment start = momentAt(idleStart);
    const ptime reading = seen.is_special() ? seen : ptime(seen.date(), seconds(seen.time_of_day().total_seconds()));
    if (!reading.is_special()) {
        // The tick that found the idle reads the clock as it ends: the save holds this reading already.
        LockGuard ledgerGuard(ledgerLock);
        passes.observe(reading, ptime(), false);
    }
    {
        LockGuard time(timeLock);
        idleSpans.push_back({start, {}, {}, {}});
        if (idleSpans.size() > MaxIdleSpans) idleSpans.erase(idleSpans.begin());
        awaySavedAt = reading;
    }
    saveWithIdleSpans({{"tracking_since", ""}, {"tracking_stopped", ""}}, false, "The idle start is not saved yet");
}

void ActivityTracker::noteStillAway(const ptime& at)
{
    if (at.is_special()) return;
    const ptime reading(at.date(), seconds(at.time_of_day().total_seconds()));
    {
        LockGuard time(timeLock);
        if (!awaySavedAt.is_special() && reading >= awaySavedAt && reading - awaySavedAt < seconds(10)) return;
        awaySavedAt = reading;
    }
    loadLedger();
    {
        LockGuard ledgerGuard(ledgerLock);
        passes.observe(reading, ptime(), false);
    }
    persistLedgerWith({});
}

void ActivityTracker::noteIdleWake(const ptime& idleStart, const Moment& wake)
{
    noteWake(wake);
    LockGuard time(timeLock);
    if (findSpan(idleSpans, idleStart, wake) != idleSpans.end()) return; // asked again
    const auto span = findSpan(idleSpans, idleStart, Moment{});
    if (span != idleSpans.end()) {
        span->wake = wake;
        return;
    }
    idleSpans.push_back({{idleStart, wake.pass}, wake, {}, {}});
    if (idleSpans.size() > MaxIdleSpans) idleSpans.erase(idleSpans.begin());
}

void ActivityTracker::endIdleSpans(const Moment& start)
{
    for (IdleSpan& span : idleSpans)
        if (!span.wake.at.is_special() && span.end.at.is_special())
            span.end = start.pass == span.start.pass && start.at < span.start.at ? span.start : start;
}

bool ActivityTracker::findIdleSpan(const ptime& idleStart, const Moment& wake, IdleSpan& found)
{
    LockGuard time(timeLock);
    const auto span = findSpan(idleSpans, idleStart, wake);
    if (span == idleSpans.end()) return false;
    found = *span;
    return true;
}

void ActivityTracker::closeIdleSpan(const ptime& idleStart, const Moment& wake)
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
    // In the span's own pass (an idle session's span begins anew at each step back of the clock).
    IdleSpan span;
    const ClockPass pass = findIdleSpan(start, Moment{}, span) ? span.start.pass : CurrentPass;
    discardSpan(start, to, NotificationSource::IDLE, pass);
    // Saved with the end of the tracking that follows.
    LockGuard time(timeLock);
    const auto found = findSpan(idleSpans, start, Moment{});
    if (found != idleSpans.end()) idleSpans.erase(found);
}

void ActivityTracker::noteMirrorStart(const ptime& start)
{
    // The other client's clock may run ahead of this one's: its start ends this client's time where this clock has
    // lived it.
    const Moment started = livedStart(start, true);
    {
        LockGuard time(timeLock);
        endIdleSpans(started);
    }
    TrackingBackend& backend = TrackingBackend::Instance();
    TrackingBackend::StateValues values;
    // A trace left open without a tracking (a suspend, a resume not answered yet) ends where the other client took
    // over, the first time it did.
    if (!backend.GetState("tracking_since", "").empty() && backend.GetState(TakenOverStateKey, "").empty()) {
        LOG_INFO("Another client's tracking began at " << logTime(started.at)
                                                       << ": the open time of this client ends there");
        values.emplace_back(TakenOverStateKey, timeText(started.at));
    }
    saveWithIdleSpans(std::move(values), false, "The start of another client's tracking is not saved yet");
}

std::vector<std::pair<ptime, ptime>> ActivityTracker::heldAway()
{
    const ClockPass pass = currentPass();
    const Moment latest{latestReading(), pass};
    std::vector<IdleSpan> spans;
    {
        LockGuard time(timeLock);
        spans = idleSpans;
    }
    std::vector<std::pair<ptime, ptime>> held;
    for (const IdleSpan& span : spans)
        for (const ClockPasses::Piece& piece : piecesBetween(span.start, span.end.at.is_special() ? latest : span.end))
            if (piece.pass == pass) held.emplace_back(piece.from, piece.to);
    // A trace without a tracking: its open time, from its start.
    if (!isTracking() || trackingSource() == NotificationSource::SLAVE) {
        ptime since;
        if (readTime(TrackingBackend::Instance().GetState("tracking_since", ""), since) && !since.is_special()) {
            const ptime takenOver = takenOverAt();
            const ptime until = takenOver.is_special() ? latest.at : takenOver;
            if (!until.is_special() && since < until) held.emplace_back(since, until);
        }
    }
    std::sort(held.begin(), held.end());
    std::vector<std::pair<ptime, ptime>> joined;
    for (const auto& span : held) {
        if (!joined.empty() && span.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, span.second);
        else
            joined.push_back(span);
    }
    return joined;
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
    // ledger tells the seconds its pass recorded or settled from new ones (the record passes through it, a discard
    // announces only the rest), also below a clock set back: only a count past the ledger's end (a mirrored
    // client's) moves the start.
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

void ActivityTracker::resumeIdleSpans(const time_duration& discard, const ptime& now, const ptime& lastSeen)
{
    TrackingBackend& backend = TrackingBackend::Instance();
    // The ended run's spans are of its passes; the restart has not looked at the clock yet.
    const ClockPass ended = currentPass();
    const std::vector<IdleSpan> saved = readIdleSpans(backend.GetState(IdleSpansStateKey, ""), ended);
    if (saved.empty()) return;
    ptime stoppedAt;
    const bool stopped = loadTrackingStopped(stoppedAt);
    std::vector<IdleSpan> asked;
    // Where the ended run last saw the user away: its trace is open from there.
    ptime openFrom;
    for (IdleSpan span : saved) {
        {
            // A span this process knows is still answered by its own prompt.
            LockGuard time(timeLock);
            if (std::any_of(idleSpans.begin(), idleSpans.end(), [&](const IdleSpan& live) {
                    return live.start.at == span.start.at &&
                        (span.wake.at.is_special() ||
                         (live.wake.at == span.wake.at && live.wake.pass == span.wake.pass));
                }))
                continue;
        }
        // The ended run is known to have tracked the span up to its wake, or only to its start when the user had not
        // come back: a keep records nothing past that (an earlier restart may have set it already).
        if (span.known.at.is_special()) span.known = span.wake.at.is_special() ? span.start : span.wake;
        if (span.wake.at.is_special()) {
            // The user had not come back when the process ended. A stop asked meanwhile ended the span, as it
            // does an idle session.
            if (stopped) {
                LOG_INFO("Idle time from " << logTime(span.start.at) << " ended by a stop before the restart");
                discardPieces(piecesBetween(span.start, {std::max(span.start.at, stoppedAt), span.start.pass}),
                              NotificationSource::IDLE);
                continue;
            }
            // Its idle time is what it saw up to its last saved reading; no run saw the time after it, which the
            // resume counts as the open time of a tracking that ended without a stop.
            const bool seenSince = !lastSeen.is_special() && (span.start.pass != ended || lastSeen > span.start.at);
            span.wake = span.end = seenSince ? Moment{lastSeen, ended} : span.start;
            if (span.end.pass == ended && (openFrom.is_special() || span.end.at > openFrom)) openFrom = span.end.at;
        }
        // As an answer now would: up to now, never before the wake (a clock set back), or to its end.
        const Moment to = !span.end.at.is_special() ? span.end
            : span.wake.pass == ended              ? Moment{std::max({now, span.wake.at, span.start.at}), ended}
                                                   : Moment{now, ended};
        const std::vector<ClockPasses::Piece> pieces = piecesBetween(span.start, to);
        time_duration away = seconds(0);
        for (const ClockPasses::Piece& piece : pieces) away += piece.to - piece.from;
        if (away >= discard) {
            LOG_INFO("Idle time from " << logTime(span.start.at) << " to " << logTime(to.at)
                                       << " was not answered before the restart: discarded");
            discardPieces(pieces, NotificationSource::IDLE);
            continue;
        }
        asked.push_back(span);
    }
    {
        LockGuard time(timeLock);
        idleSpans.insert(idleSpans.end(), asked.begin(), asked.end());
        while (idleSpans.size() > MaxIdleSpans) idleSpans.erase(idleSpans.begin());
        // A "stop" answered to them from here on is the user's word on the resume too.
        if (!asked.empty()) askedAgainResume = {true, false, 0};
    }
    // Saved with the spans: a restart before the resume is decided finds both.
    TrackingBackend::StateValues values;
    if (!openFrom.is_special() && backend.GetState("tracking_since", "").empty()) {
        LOG_INFO("The ended run saw the user away up to " << logTime(openFrom) << ": its trace is open from there");
        values.emplace_back("tracking_since", Utility::FormatRFC3339(openFrom, false));
    }
    saveWithIdleSpans(std::move(values), false, "The idle time asked again is not saved yet");
    const Project project = getActiveProject(now);
    const Task task = getActiveTask();
    for (const IdleSpan& span : asked) {
        LOG_INFO("Idle time from " << logTime(span.start.at) << " was not answered before the restart: asked again,"
                                   << " kept at most to " << logTime(span.known.at));
        askIdle(project, task, span.start.at, span.wake);
    }
}

} // namespace Kestrion
