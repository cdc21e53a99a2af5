#include "RecordedTimeModel.h"

#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/BreakPolicy.h"
#include "tracker/SessionFeatures.h"
#include "tracker/TrackingLoopSupport.h"

#include <algorithm>
#include <iomanip>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace tracker_testing {

using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using Kestrion::NotificationSource;

namespace {

const NotificationSource stopReasons[] = {NotificationSource::USER, NotificationSource::SHUTDOWN,
                                          NotificationSource::AUTHENTICATION, NotificationSource::LOGOUT,
                                          NotificationSource::CONFIGURATION};

long draw(std::mt19937& random, long low, long high) { return std::uniform_int_distribution<long>(low, high)(random); }

// The start of the idle session's span the store holds (the last one the user has not come back from), which a
// loop may begin before the idle it announces (where the recorded time ends); not-a-date-time when none.
ptime savedIdleStart(const std::map<std::string, std::string>& state)
{
    const auto text = state.find(Kestrion::IdleSpansStateKey);
    if (text == state.end()) return ptime();
    ptime start;
    std::istringstream entries(text->second);
    for (std::string entry; std::getline(entries, entry, ',');) {
        const std::size_t first = entry.find('/');
        if (first == std::string::npos || entry.find('/', first + 1) != first + 1) continue; // woken already
        start = Utility::ParseRFC3339(entry.substr(0, std::min(first, entry.find('@')))); // without its pass
    }
    return start;
}

using HeldCall = FakeTrackingBackend::Call;
const HeldCall heldCalls[] = {HeldCall::TraceSave, HeldCall::StateSave, HeldCall::Record, HeldCall::Lookup};

const char* heldCallName(long b)
{
    const char* const names[] = {"the unsent blocks' save", "the trace's keys", "a record", "a lookup"};
    return names[static_cast<std::size_t>(b) % std::size(names)];
}

// A few held ticks (a second to ten minutes, often past the minute after which a span without a tick is no tracked
// time), some of them just after a limit set with seconds left, which runs out at the held tick or inside the hold,
// and readings at fractions of a second, among the events drawn.
void addHeldTicksAndFractions(std::mt19937& random, ModelSequence& sequence)
{
    const long held = draw(random, 0, 3), fractions = draw(random, 0, 3);
    for (long n = 0; n < held + fractions; ++n) {
        const ModelEvent e = n < held
            ? ModelEvent{ModelEvent::Held, draw(random, 0, 1) == 0 ? draw(random, 1, 59) : draw(random, 60, 600),
                         draw(random, 0, 3)}
            : ModelEvent{ModelEvent::Fraction, draw(random, 1, 999),
                         draw(random, 0, 1) == 0 ? draw(random, 2, 5) : draw(random, 2, 400)};
        const auto at = draw(random, 1, static_cast<long>(sequence.size()));
        sequence.insert(sequence.begin() + at, e);
        if (n < held && draw(random, 0, 2) == 0)
            sequence.insert(sequence.begin() + at, ModelEvent{ModelEvent::Limit, draw(random, 0, 30)});
    }
}

} // namespace

std::string ModelEvent::text() const
{
    std::ostringstream out;
    switch (kind) {
    case Start: out << "Start(" << a << ")"; break;
    case Work: out << "Work(" << a << ")"; break;
    case Away: out << "Away(" << a << ")"; break;
    case Sleep: out << "Sleep(" << a << (b ? ", wakes" : ", stop first") << ")"; break;
    case Back: out << "Back(" << a << ")"; break;
    case Forward: out << "Forward(" << a << ")"; break;
    case Held: out << "Held(" << a << " s, " << heldCallName(b) << ")"; break;
    case Fraction: out << "Fraction(" << b << " s, ." << std::setw(3) << std::setfill('0') << a << ")"; break;
    case Stop: out << "Stop(" << Kestrion::to_string(stopReasons[b]) << ")"; break;
    case Answer:
        out << "Answer(after " << a << (b & 1 ? ", keep" : ", discard") << (b & 2 ? ", stop" : "")
            << (b & 4 ? ", twice" : "") << ")";
        break;
    case Crash:
        out << "Crash(" << a << ((b & 1) ? ", resume" : "") << ((b & 2) ? ", keep" : ", discard")
            << ((b & 4) ? ", late" : "") << ((b & 8) ? ", twice" : "") << ((b & 16) ? ", back" : "") << ")";
        break;
    case SignOutIn: out << "SignOutIn(" << a << ")"; break;
    case Limit: out << "Limit(" << a << ")"; break;
    case Ahead: out << "Ahead(" << a << " h)"; break;
    case SetRight: out << "SetRight"; break;
    case IntoGap: out << "IntoGap(" << a << " per mille)"; break;
    case IntoAnnounced: out << "IntoAnnounced(" << a << " per mille)"; break;
    case KillInRecord:
        out << "KillInRecord(" << ((b & 16) ? "at a stop, " : "at a slot's end, ") << a << ((b & 1) ? ", resume" : "")
            << ((b & 2) ? ", keep" : ", discard") << ((b & 4) ? ", late" : "") << ((b & 8) ? ", twice" : "") << ")";
        break;
    case Upload: out << "Upload"; break;
    case Break: out << "Break(" << a << " min)"; break;
    case Mirror: out << "Mirror(" << (a < 0 ? "" : "+") << a << " s, for " << b << " s)"; break;
    case SuspendedMirror:
        out << "SuspendedMirror(" << (a < 0 ? "" : "+") << a << " s" << (b > 0 ? ", again " : "")
            << (b > 0 ? std::to_string(b) + " s before" : "") << ")";
        break;
    case StartAhead: out << "StartAhead(" << b << ", +" << a << " s)"; break;
    }
    return out.str();
}

ModelSequence randomSequence(std::mt19937& random, int length)
{
    ModelSequence sequence{{ModelEvent::Start, 7}};
    for (int i = 1; i < length; ++i) {
        const long roll = draw(random, 0, 125);
        ModelEvent e{ModelEvent::Work};
        if (roll < 10) e = {ModelEvent::Start, draw(random, 7, 9)};
        else if (roll < 40) e = {ModelEvent::Work, draw(random, 1, 90)};
        else if (roll < 52) e = {ModelEvent::Away, draw(random, 30, 400)};
        else if (roll < 57)
            // Now and then a day or more: a weekend's suspend.
            e = {ModelEvent::Sleep, draw(random, 0, 3) == 0 ? draw(random, 80000, 260000) : draw(random, 60, 40000),
                 draw(random, 0, 1)};
        else if (roll < 62) e = {ModelEvent::Back, draw(random, 5, 1500)};
        else if (roll < 67) e = {ModelEvent::Forward, draw(random, 30, 3000)};
        else if (roll < 74) e = {ModelEvent::Stop, 0, draw(random, 0, 4)};
        else if (roll < 90) e = {ModelEvent::Answer, draw(random, 0, 900), draw(random, 0, 7)};
        else if (roll < 93)
            // Now and then long enough for the resume to reach its discard threshold.
            e = {ModelEvent::Crash, draw(random, 0, 5) == 0 ? draw(random, 20000, 23000) : draw(random, 1, 900),
                 draw(random, 0, 31)};
        else if (roll < 96) e = {ModelEvent::SignOutIn, draw(random, 1, 900)};
        else if (roll < 100) e = {ModelEvent::Limit, draw(random, -300, 1800)};
        else if (roll < 103) e = {ModelEvent::Ahead, draw(random, 1, 72)};
        else if (roll < 106) e = {ModelEvent::SetRight};
        else if (roll < 109) {
            const bool announced = draw(random, 0, 1) == 1;
            e = {announced ? ModelEvent::IntoAnnounced : ModelEvent::IntoGap, draw(random, 0, 999)};
        }
        else if (roll < 112) e = {ModelEvent::KillInRecord, draw(random, 1, 900), draw(random, 0, 31)};
        else if (roll < 114) e = {ModelEvent::Upload};
        else if (roll < 118) e = {ModelEvent::Break, draw(random, 1, 30)};
        else {
            // Behind this clock, ahead within the tolerance of a tracking state, or hours ahead; now and then while
            // this client's tracking is suspended. Now and then a start here dated ahead of the clock.
            const long side = draw(random, 0, 4);
            if (side == 4)
                e = {ModelEvent::StartAhead, draw(random, 0, 1) == 0 ? draw(random, 1, 5) : draw(random, 6, 7200),
                     draw(random, 7, 9)};
            else if (side == 3)
                e = {ModelEvent::SuspendedMirror, draw(random, -900, 900),
                     draw(random, 0, 1) == 0 ? 0 : draw(random, 1, 900)};
            else
                e = {ModelEvent::Mirror,
                     side == 0 ? draw(random, -900, -1) : side == 1 ? draw(random, 0, 900) : draw(random, 901, 7200),
                     draw(random, 0, 900)};
        }
        sequence.push_back(e);
    }
    addHeldTicksAndFractions(random, sequence);
    return sequence;
}

std::string describe(const ModelSequence& sequence)
{
    std::string text;
    for (const ModelEvent& e : sequence) text += (text.empty() ? "" : ", ") + e.text();
    return text;
}

void RecordedTimeModel::SetUp()
{
    TrackerFixture::SetUp();
    stepper.install(true);
    platform.inputAt = [this](const ptime&) {
        std::lock_guard lock(mutex);
        return std::make_pair(input, false);
    };
    auto discards = Kestrion::TimeDiscarded.subscribe([this](const time_duration& d, NotificationSource reason) {
        std::lock_guard lock(mutex);
        if (ignoring) return;
        if (d < seconds(0)) negative += d;
        discarded += d;
        if (reason != NotificationSource::IDLE && reason != NotificationSource::LIMIT) unnamedReasons.insert(reason);
    });
    auto prompts = Kestrion::IdlePrompt.subscribe(
        [this](const ptime& idleStart, const Kestrion::Project&, const Kestrion::Task&, Kestrion::IdleAnswer a) {
            std::lock_guard lock(mutex);
            if (prompt) olderPrompts.push_back(std::move(prompt));
            prompt = std::move(a);
            promptStart = idleStart;
            promptWake = Kestrion::Clock::NowSeconds();
            promptIdleStarted = idleSince;
            idleSince = ptime();
            startedSincePrompt = false;
        });
    auto idles = Kestrion::IdleStarted.subscribe(
        [this](const ptime& idleStart, const Kestrion::Project&, const Kestrion::Task&) {
            std::lock_guard lock(mutex);
            idleSince = idleStart;
        });
    // A tracking that starts or ends is not idle (an idle session begins within the tracking it follows).
    auto states = Kestrion::TrackingStateChanged.subscribe(
        [this](bool started, const Kestrion::Project&, const Kestrion::Task&, const Kestrion::LimitInfo&,
               const Kestrion::BreakInfo&, NotificationSource) {
            std::lock_guard lock(mutex);
            idleSince = ptime();
            if (!started) resumedOnItsOwn = false;
        });
    auto resumes = Kestrion::ResumePrompt.subscribe(
        [this](const ptime&, const Kestrion::Project&, const Kestrion::Task&, Kestrion::IdleAnswer a) {
            std::lock_guard lock(mutex);
            resumePrompt = std::move(a);
        });
    unsubscribe = [discards, prompts, resumes, idles, states] {
        discards();
        prompts();
        resumes();
        idles();
        states();
    };
    project = website(7);
    project.metadata.idle_timeout = 120;
    backend.projects.insert(project);
    Kestrion::Project other = website(8);
    other.name = "Other";
    other.metadata.idle_timeout = 120;
    backend.projects.insert(other);
    Kestrion::Project unwatched = website(9);
    unwatched.name = "Unwatched";
    unwatched.metadata.idle_timeout = 0; // no idle detection
    backend.projects.insert(unwatched);
}

void RecordedTimeModel::TearDown()
{
    stepper.release();
    if (current) current->StopTracking(NotificationSource::USER, Kestrion::Clock::NowSeconds());
    current.reset();
    unsubscribe();
    TrackerFixture::TearDown();
}

bool RecordedTimeModel::tracking()
{
    std::lock_guard lock(mutex);
    return (prompt != nullptr && !startedSincePrompt) || (current && current->isTracking());
}

void RecordedTimeModel::count(const ptime& from, const ptime& to)
{
    if (to > from) tracked.emplace_back(from, to);
}

void RecordedTimeModel::noteUnticked(const ptime& from, const ptime& to)
{
    if (!current->isTracking() || current->getBreakInfo() != Kestrion::BreakInfo()) return;
    const uint32_t idleTimeout = current->getActiveProject(from).metadata.idle_timeout;
    // The idle rule takes a span from its threshold on (one of the older loop from a second more); without idle
    // detection a minute from one tick to the next is no tick late.
    const long longest = idleTimeout == 0 ? 60 : std::max<long>(idleTimeout, 60) + 2;
    if ((to - from).total_seconds() < longest) return;
    std::lock_guard lock(backend.mutex_);
    unticked.push_back({from, to, backend.recorded.size(), std::numeric_limits<std::size_t>::max()});
}

void RecordedTimeModel::closeUnticked(std::size_t kept)
{
    for (Unticked& span : unticked) span.lastBlock = std::min(span.lastBlock, kept);
}

void RecordedTimeModel::advanceTo(const ptime& to)
{
    const ptime from = Kestrion::Clock::NowSeconds();
    if (tracking()) count(from, to);
    if (current->isTracking()) {
        noteUnticked(from, to);
        // The loop's sleep ends on the clock: set to `to`, a tick due by then runs there.
        if (to > from) setClock(to);
        stepper.runTo(to + fraction, *current);
        lastTick = to;
    } else {
        promptClockTo(to);
    }
}

void RecordedTimeModel::promptClockTo(const ptime& to)
{
    // The watch of the prompts looks at the clock each second: it sees each second up to `to`.
    if (current->watchingClock()) {
        stepper.runTo(to + fraction, *current);
        return;
    }
    stepper.holdAt(to);
    setClock(to);
}

void RecordedTimeModel::answer(bool keep, bool stop, bool twice)
{
    Kestrion::IdleAnswer given;
    {
        std::lock_guard lock(mutex);
        given = prompt;
        prompt = nullptr;
    }
    if (!given) return;
    std::size_t recordedBefore = 0;
    {
        std::lock_guard lock(backend.mutex_);
        recordedBefore = backend.recorded.size();
    }
    ptime known;
    bool resumed = false;
    {
        std::lock_guard lock(mutex);
        if (!askedAgainStart.is_special() && promptStart == askedAgainStart) known = askedAgainKnown;
        askedAgainStart = askedAgainKnown = ptime();
        resumed = resumedOnItsOwn;
    }
    given(keep, stop, project.id, 0);
    if (twice) given(keep, stop, project.id, 0);
    // "Stop" to the prompt asked again ends the tracking the restart resumed on its own over it.
    if (stop && resumed && !known.is_special() && current->isTracking())
        awayFailure += "the prompt asked again was answered \"stop\" and the tracking the restart resumed goes on; ";
    if (!known.is_special()) {
        // Asked again after a crash: nothing past the last moment the ended run is known to have tracked is kept.
        std::lock_guard lock(backend.mutex_);
        for (std::size_t i = recordedBefore; i < backend.recorded.size(); ++i) {
            const Kestrion::TrackedActivity& block = backend.recorded[i];
            const ptime end = block.start + seconds(block.reading.tracked);
            if ((block.reading.flags & Kestrion::SessionFeatures::IdleTime) != 0 && end > known)
                awayFailure += "the prompt asked again kept " + Utility::FormatRFC3339(block.start, false) + "+" +
                    std::to_string(block.reading.tracked) + ", past the ended run's last known moment " +
                    Utility::FormatRFC3339(known, false) + "; ";
        }
    }
    if (current->isTracking()) stepper.runTo(Kestrion::Clock::Now(), *current);
}

RecordedTimeModel::Kept RecordedTimeModel::keptNow()
{
    Kept kept{backend.state, backend.saved, backend.recorded, backend.queued, seconds(0), ptime()};
    std::lock_guard lock(mutex);
    kept.discarded = discarded;
    kept.idleSince = idleSince;
    return kept;
}

std::pair<ptime, ptime> RecordedTimeModel::awaySince()
{
    const bool running = current->isTracking();
    std::lock_guard lock(mutex);
    if (running && !idleSince.is_special()) return {idleSince, ptime()};
    if (prompt && !startedSincePrompt) return {promptStart, promptWake};
    return {};
}

void RecordedTimeModel::afterRestart(const ptime& away, const ptime& awayWake, const ptime& since,
                                     std::size_t recordedBefore, const ptime& restart)
{
    {
        std::lock_guard lock(mutex);
        // The prompt asked again for the time the user was away at the crash goes on as the open one (unless the
        // restart discarded that time). The others were ended by a tracking begun since their wake. One the user had
        // not come back from ends at the ended run's last save: the time after it is the resume's.
        const bool goesOn = !away.is_special() && prompt && promptStart == away;
        startedSincePrompt = !goesOn || awayWake.is_special();
        if (goesOn) {
            // The ended run is known to have tracked it up to its wake, or only up to its start when the user had
            // not come back; asked again once more, it keeps the moment the first restart found.
            const bool again = askedAgainStart == away && !askedAgainKnown.is_special();
            askedAgainStart = away;
            if (!again) askedAgainKnown = awayWake.is_special() ? away : awayWake;
        }
    }
    if (away.is_special()) return;
    std::lock_guard lock(backend.mutex_);
    for (std::size_t i = recordedBefore; i < backend.recorded.size(); ++i) {
        const Kestrion::TrackedActivity& block = backend.recorded[i];
        const ptime end = block.start + seconds(block.reading.tracked);
        if ((block.reading.flags & Kestrion::SessionFeatures::ResumedTime) != 0 && block.start < restart && end > since)
            awayFailure += "resumed block " + Utility::FormatRFC3339(block.start, false) + "+" +
                std::to_string(block.reading.tracked) + " covers the time away since " +
                Utility::FormatRFC3339(since, false) + "; ";
    }
}

void RecordedTimeModel::crash(long downtime, long answer, const Kept* at, bool killedTracking)
{
    // A kill inside a record: the user is away as far as the store held the idle by then (killed between the
    // record of the block the idle cuts and the save of the idle, it knows nothing of it, as a crash a second
    // before the idle was detected).
    std::pair<ptime, ptime> awayAt;
    if (!at) {
        awayAt = awaySince();
    } else if (const auto spans = at->state.find(Kestrion::IdleSpansStateKey);
               spans != at->state.end() && !spans->second.empty()) {
        awayAt.first = at->idleSince;
    }
    const auto [announced, awayWake] = awayAt;
    // An open prompt goes on through the downtime: its answer after the restart ends it.
    const bool was = at ? killedTracking : tracking();
    Kept kept;
    {
        std::lock_guard lock(backend.mutex_);
        kept = at ? *at : keptNow();
    }
    ptime away = announced; // as the store holds it: the start of the prompt, or of the idle session's span
    if (!away.is_special() && awayWake.is_special()) {
        const ptime saved = savedIdleStart(kept.state);
        if (!saved.is_special()) away = saved;
    }
    {
        std::lock_guard lock(mutex);
        ignoring = true;
    }
    current->StopTracking(NotificationSource::SHUTDOWN, Kestrion::Clock::NowSeconds());
    current.reset();
    {
        std::lock_guard lock(backend.mutex_);
        backend.state = kept.state;
        backend.saved = kept.saved;
        backend.recorded = kept.recorded;
        backend.queued = kept.queued;
        closeUnticked(kept.recorded.size());
    }
    {
        std::lock_guard lock(mutex);
        ignoring = false;
        discarded = kept.discarded;
        // The prompts died with the process; the restart asks again what is still open (a prompt asked again before
        // keeps the moment its first restart found).
        if (askedAgainStart != away) askedAgainStart = askedAgainKnown = ptime();
        prompt = nullptr;
        olderPrompts.clear();
        idleSince = ptime();
    }
    std::size_t recordedBefore = 0;
    {
        std::lock_guard lock(backend.mutex_);
        recordedBefore = backend.recorded.size();
    }
    const ptime now = Kestrion::Clock::NowSeconds();
    const ptime restart = now + seconds(downtime);
    // The process died tracking (or with a prompt out): its downtime is tracked time the resume owes.
    if (was) count(now, restart);
    stepper.holdAt(restart);
    setClock(restart);
    current = std::make_unique<Kestrion::ActivityTracker>(scheduler);
    current->setActiveProject(project, Kestrion::LimitInfo(), Kestrion::Task(), false);
    current->ResumeTracking(minutes(2), hours(6), restart);
    Kestrion::IdleAnswer given;
    {
        std::lock_guard lock(mutex);
        given = std::move(resumePrompt);
        resumePrompt = nullptr;
        // Resumed without asking, while the prompts asked again are out (its end clears it).
        resumedOnItsOwn = !given && prompt && current->isTracking();
    }
    if (given) {
        // The prompt stays out a minute (and, set back, the clock passes its seconds again): the answer's time ends
        // the open time, the clock's steps taken into account.
        const auto outFor = [this](long secondsOut) {
            const ptime from = Kestrion::Clock::NowSeconds();
            count(from, from + seconds(secondsOut));
            promptClockTo(from + seconds(secondsOut));
        };
        if (answer & 4) outFor(60);
        if (answer & 16) {
            outFor(60);
            const ptime back = Kestrion::Clock::NowSeconds() - minutes(30);
            stepper.holdAt(back);
            setClock(back);
            outFor(60);
        }
        given((answer & 1) != 0, (answer & 2) != 0, project.id, 0);
        if (answer & 8) given((answer & 1) != 0, (answer & 2) != 0, project.id, 0);
    }
    afterRestart(away, awayWake, announced.is_special() ? away : std::min(away, announced), recordedBefore,
                 Kestrion::Clock::NowSeconds());
    // The tracking, or the watch of the prompts the restart asked, sleeps from the clock before the next event moves
    // it (a sleep begun after a step would count from a reading taken before it).
    if (current->isTracking() || current->watchingClock()) stepper.runTo(Kestrion::Clock::Now(), *current);
    lastTick = Kestrion::Clock::NowSeconds();
}

void RecordedTimeModel::moveClock(const ModelEvent& e)
{
    using K = ModelEvent;
    const ptime now = Kestrion::Clock::NowSeconds();
    ptime to = now;
    if (e.kind == K::Ahead) {
        ahead += hours(e.a);
        {
            std::lock_guard lock(mutex);
            input = true;
        }
        advanceTo(now + hours(e.a));
        return;
    }
    if (e.kind == K::SetRight) {
        to = now - ahead;
        if (to > now) {
            // Behind the true time: set forward, as Forward is.
            ahead = seconds(0);
            {
                std::lock_guard lock(mutex);
                input = true;
            }
            advanceTo(to);
            return;
        }
    } else {
        // The gaps before now between the seconds tracked so far, or (IntoAnnounced) the labels tracked before now
        // that hold no recorded block.
        std::vector<std::pair<ptime, ptime>> spans = tracked, gaps;
        std::sort(spans.begin(), spans.end());
        ptime reached;
        for (const auto& [from, end] : spans) {
            if (!reached.is_special() && from > reached && from <= now) gaps.emplace_back(reached, from);
            if (reached.is_special() || end > reached) reached = end;
        }
        if (e.kind == K::IntoAnnounced) {
            // Only while nothing is open: then every second tracked is recorded or announced.
            {
                std::lock_guard lock(mutex);
                if (prompt || !olderPrompts.empty() || resumePrompt) return;
            }
            if (current->isTracking()) return;
            gaps = announcedBefore(now);
        }
        if (gaps.empty()) return;
        const auto& gap = gaps[static_cast<std::size_t>(e.a) * gaps.size() / 1000];
        to = gap.first + seconds((gap.second - gap.first).total_seconds() * (e.a % 100) / 100);
    }
    if (to >= now) return;
    ahead -= now - to;
    setClockBack(to);
}

std::vector<std::pair<ptime, ptime>> RecordedTimeModel::announcedBefore(const ptime& now)
{
    std::vector<std::pair<ptime, ptime>> blocks;
    {
        std::lock_guard lock(backend.mutex_);
        for (const Kestrion::TrackedActivity& block : backend.recorded)
            blocks.emplace_back(block.start, block.start + seconds(block.reading.tracked));
    }
    std::sort(blocks.begin(), blocks.end());
    std::vector<std::pair<ptime, ptime>> spans = tracked, announced;
    std::sort(spans.begin(), spans.end());
    // The labels tracked, joined, less those of the recorded blocks.
    std::vector<std::pair<ptime, ptime>> labels;
    for (const auto& span : spans) {
        if (!labels.empty() && span.first <= labels.back().second)
            labels.back().second = std::max(labels.back().second, span.second);
        else
            labels.push_back(span);
    }
    for (auto [from, to] : labels) {
        to = std::min(to, now);
        for (const auto& [blockFrom, blockTo] : blocks) {
            if (from >= to) break;
            if (blockTo <= from || blockFrom >= to) continue;
            if (blockFrom > from) announced.emplace_back(from, blockFrom);
            from = std::max(from, blockTo);
        }
        if (from < to) announced.emplace_back(from, to);
    }
    return announced;
}

void RecordedTimeModel::setClockBack(const ptime& to)
{
    {
        std::lock_guard lock(backend.mutex_);
        closeUnticked(backend.recorded.size());
    }
    stepper.holdAt(to);
    setClock(to);
    if (!current->isTracking()) {
        // The watch of a prompt out sees the clock a second later, as a tick would.
        if (tracking()) advanceTo(to + seconds(1));
        return;
    }
    // The running tracking sees the clock at its next tick, a second later.
    stepper.runTo(to + fraction, *current);
    {
        // An idle session discards its time up to the latest second seen and is idle from the clock on.
        std::lock_guard lock(mutex);
        if (!idleSince.is_special()) idleSince = to - seconds(1);
    }
    advanceTo(to + seconds(1));
}

ptime RecordedTimeModel::runBegin() const
{
    for (std::size_t i = tracked.size(); i-- > 0;)
        if (i == 0 || tracked[i].first < tracked[i - 1].second) return tracked[i].first;
    return ptime();
}

void RecordedTimeModel::uncountFrom(const ptime& from)
{
    for (std::size_t i = tracked.size(); i-- > 0;) {
        const bool runBegins = i == 0 || tracked[i].first < tracked[i - 1].second;
        const bool before = tracked[i].first < from;
        if (!before)
            tracked.erase(tracked.begin() + static_cast<long>(i));
        else if (tracked[i].second > from)
            tracked[i].second = from;
        if (runBegins || before) return;
    }
}

void RecordedTimeModel::mirror(const ModelEvent& e)
{
    ptime idleStart;
    {
        // The time of a prompt that a start here or an earlier report ended stays the prompt's, wherever this
        // report's start lies: the answer keeps or discards it whole.
        std::lock_guard lock(mutex);
        if (prompt && !startedSincePrompt) idleStart = promptStart;
        if (!idleStart.is_special() && !promptIdleStarted.is_special() && promptIdleStarted > idleStart)
            idleStart = promptIdleStarted;
    }
    const ptime now = Kestrion::Clock::NowSeconds();
    ptime start = now + seconds(e.a);
    if (!idleStart.is_special()) {
        if (e.a < 0) {
            // Behind the clock: the prompt's time is the other client's from its start on, which lies in the idle
            // time this run of the clock has lived (whichever pass the idle start is of), after any step forward
            // of more than a day in it (announced at the wake).
            ptime earliest = std::max(idleStart, runBegin());
            for (const auto& [from, to] : tracked)
                if (to > earliest && to - from > Kestrion::loops::LongestTrackedGap) earliest = to;
            start = earliest.is_special() || earliest > now ? now : std::max(start, earliest);
            uncountFrom(start);
        }
        std::lock_guard lock(mutex);
        startedSincePrompt = true;
    }
    mirrorUntil(start, now + seconds(e.b));
}

void RecordedTimeModel::mirrorUntil(const ptime& start, const ptime& stops)
{
    const ptime now = Kestrion::Clock::NowSeconds();
    // A tracking here ends at the clock; the mirror counts into the totals only.
    current->StartTracking(current->getActiveProject(now), current->getActiveTask(), NotificationSource::SLAVE, start,
                           ptime());
    if (current->isTracking()) {
        if (stops > now) setClock(stops);
        stepper.runTo(stops, *current);
    } else {
        promptClockTo(stops);
    }
    current->StopTracking(NotificationSource::SLAVE, Kestrion::Clock::NowSeconds());
    lastTick = Kestrion::Clock::NowSeconds();
}

void RecordedTimeModel::startHere(unsigned int projectId, const ptime& start)
{
    const Kestrion::Project chosen = backend.GetProject(projectId);
    if (current->StartTracking(chosen, Kestrion::Task(), NotificationSource::USER, start, ptime())) {
        std::lock_guard lock(mutex);
        startedSincePrompt = true;
    }
    if (current->isTracking()) stepper.runTo(Kestrion::Clock::Now(), *current);
    lastTick = Kestrion::Clock::NowSeconds();
}

void RecordedTimeModel::resumeKept(const ptime& back)
{
    current->ResumeTracking(minutes(2), hours(6), back);
    Kestrion::IdleAnswer given;
    {
        std::lock_guard lock(mutex);
        given = std::move(resumePrompt);
        resumePrompt = nullptr;
    }
    if (given) given(true, true, project.id, 0);
    if (current->isTracking()) stepper.runTo(Kestrion::Clock::Now(), *current);
}

void RecordedTimeModel::mirrorSuspended(const ModelEvent& e)
{
    {
        std::lock_guard lock(mutex);
        if (prompt || !olderPrompts.empty() || !idleSince.is_special()) return; // the time away is the prompts'
    }
    if (!current->isTracking() || current->trackingSource() == NotificationSource::SLAVE) return;
    const ptime suspended = Kestrion::Clock::NowSeconds();
    current->StopTracking(NotificationSource::RESUME_LATER, suspended);
    {
        // A limit reached in the closing block ends the tracking there: nothing is left to resume.
        std::lock_guard lock(backend.mutex_);
        if (backend.state["tracking_since"].empty()) return;
    }
    const ptime reported = suspended + minutes(5);
    promptClockTo(reported);
    const ptime start = reported + seconds(e.a);
    // The suspended time up to the first report's start, as this clock lived it, is this client's.
    count(suspended, std::clamp(start, suspended, reported));
    mirrorUntil(start, reported + minutes(1));
    if (e.b > 0) mirrorUntil(start - seconds(e.b), Kestrion::Clock::NowSeconds() + minutes(1));
    resumeKept(Kestrion::Clock::NowSeconds());
    lastTick = Kestrion::Clock::NowSeconds();
}

void RecordedTimeModel::killInRecord(const ModelEvent& e)
{
    {
        std::lock_guard lock(mutex);
        if (prompt || !olderPrompts.empty()) return; // an unanswered prompt dies with the process: not modelled
    }
    if (!current->isTracking() || Kestrion::Clock::NowSeconds() < lastTick) return;
    std::optional<Kept> kept;
    {
        std::lock_guard lock(backend.mutex_);
        backend.afterRecord = [this, &kept] {
            if (!kept) kept = keptNow();
        };
    }
    const auto recordedYet = [&] {
        std::lock_guard lock(backend.mutex_);
        return kept.has_value();
    };
    if (e.b & 16) {
        current->StopTracking(NotificationSource::USER, Kestrion::Clock::NowSeconds());
    } else {
        {
            std::lock_guard lock(mutex);
            input = true;
        }
        // A slot's end closes its block; the first tick after it records.
        for (int slot = 0; slot < 2 && !recordedYet() && current->isTracking(); ++slot)
            advanceTo(Utility::FloorToInterval(Kestrion::Clock::NowSeconds(), interval) + seconds(interval + 1));
    }
    {
        std::lock_guard lock(backend.mutex_);
        backend.afterRecord = nullptr;
    }
    bool promptOut = false;
    {
        std::lock_guard lock(mutex);
        promptOut = prompt || !olderPrompts.empty();
    }
    // Killed inside the record of a running tracking (a stop of its own, at a limit, too) or of the user's stop.
    if (kept && !promptOut) crash(e.a, e.b, &*kept, (e.b & 16) == 0);
}

void RecordedTimeModel::apply(const ModelEvent& e)
{
    using K = ModelEvent;
    const ptime now = Kestrion::Clock::NowSeconds();
    const auto setInput = [this](bool on) {
        std::lock_guard lock(mutex);
        input = on;
    };
    switch (e.kind) {
    case K::Start: startHere(static_cast<unsigned int>(e.a), ptime()); break;
    case K::Work:
        setInput(true);
        advanceTo(now + seconds(e.a));
        break;
    case K::Away:
        setInput(false);
        advanceTo(now + seconds(e.a));
        break;
    case K::Forward:
    case K::Sleep:
        if (e.kind == K::Forward || e.b == 1) {
            setInput(true);
            advanceTo(now + seconds(e.a));
        } else if (!current->isTracking()) {
            // Only a prompt is out (or nothing): its watch looks at the clock as it passes, and the stop finds
            // nothing to stop.
            advanceTo(now + seconds(e.a));
            current->StopTracking(NotificationSource::SHUTDOWN, Kestrion::Clock::NowSeconds());
        } else {
            // The stop that reacts to the wake comes before the first tick.
            if (tracking()) count(now, now + seconds(e.a));
            noteUnticked(now, now + seconds(e.a));
            stepper.holdAt(now + seconds(e.a));
            setClock(now + seconds(e.a));
            current->StopTracking(NotificationSource::SHUTDOWN, Kestrion::Clock::NowSeconds());
        }
        break;
    case K::Back: setClockBack(now - seconds(e.a)); break;
    case K::Held: holdTick(e); break;
    case K::Fraction: readAtFraction(e); break;
    case K::Stop:
        current->StopTracking(stopReasons[e.b], now);
        break;
    case K::Answer: {
        bool out = false;
        {
            std::lock_guard lock(mutex);
            out = prompt != nullptr;
        }
        if (!out) break;
        if (e.a > 0) advanceTo(now + seconds(e.a));
        answer((e.b & 1) != 0, (e.b & 2) != 0, (e.b & 4) != 0);
        break;
    }
    case K::Crash: crash(e.a, e.b); break;
    case K::Limit: {
        std::lock_guard lock(backend.mutex_);
        backend.recordedCountsIntoLimits = e.a >= 0;
        backend.limits = Kestrion::LimitInfo();
        if (e.a < 0) break;
        time_duration used = seconds(0);
        for (const auto& block : backend.recorded) used += seconds(block.reading.tracked);
        Kestrion::LimitPeriod& daily = backend.limits.dailyPeriod;
        daily.period_id = "daily";
        daily.start_time = ptime(now.date() - boost::gregorian::days(7));
        daily.used = used;
        daily.allowed = used + seconds(e.a);
        break;
    }
    case K::Ahead:
    case K::SetRight:
    case K::IntoGap:
    case K::IntoAnnounced: moveClock(e); break;
    case K::KillInRecord: killInRecord(e); break;
    case K::Mirror: mirror(e); break;
    case K::SuspendedMirror: mirrorSuspended(e); break;
    case K::StartAhead: startHere(static_cast<unsigned int>(e.b), now + seconds(e.a)); break;
    case K::Upload: {
        std::lock_guard lock(backend.mutex_);
        backend.queued.clear();
        break;
    }
    case K::Break: {
        Kestrion::BreakPolicy pause;
        pause.break_id = 5;
        pause.break_project_id = 70;
        pause.organization_id = 3;
        pause.name = "Lunch";
        pause.paid = true;
        pause.duration = minutes(e.a);
        backend.breakPolicies[5] = pause;
        current->StartBreak(pause, now);
        if (current->isTracking()) stepper.runTo(Kestrion::Clock::Now(), *current);
        lastTick = Kestrion::Clock::NowSeconds();
        break;
    }
    case K::SignOutIn: {
        if (!current->isTracking()) break;
        current->StopTracking(NotificationSource::RESUME_LATER, now);
        const ptime back = now + seconds(e.a);
        bool suspended = false;
        {
            // A limit reached in the closing block ends the tracking there: nothing is left to resume.
            std::lock_guard lock(backend.mutex_);
            suspended = !backend.state["tracking_since"].empty();
        }
        if (suspended) count(now, back);
        stepper.holdAt(back);
        setClock(back);
        resumeKept(back);
        break;
    }
    }
}

void RecordedTimeModel::settle()
{
    std::vector<Kestrion::IdleAnswer> older;
    {
        std::lock_guard lock(mutex);
        older.swap(olderPrompts);
    }
    for (const Kestrion::IdleAnswer& given : older) given(false, true, project.id, 0);
    answer(false, true, false);
    current->StopTracking(NotificationSource::USER, Kestrion::Clock::NowSeconds());
    answer(false, true, false);
}

void RecordedTimeModel::holdTick(const ModelEvent& e)
{
    if (!current->isTracking()) return;
    // Under a limit, or in a break (abandoned two hours after it began), the tick the hold holds may end the tracking
    // after the hold, which then is tracked time up to the end. A lookup comes first in every tick, before anything
    // that may end it; any other call may come in the end's own work, after the end, which is no tracked time: there
    // the hold is a lookup's. A limit the backend no longer has still ends the tracking by the copy it took.
    bool mayEnd = current->getBreakInfo() != Kestrion::BreakInfo() ||
        current->getLimitInfo(Kestrion::Clock::NowSeconds()) != Kestrion::LimitInfo();
    {
        std::lock_guard lock(backend.mutex_);
        mayEnd = mayEnd || backend.limits != Kestrion::LimitInfo();
    }
    {
        std::lock_guard lock(mutex);
        input = true;
    }
    const HeldCall call = mayEnd ? HeldCall::Lookup : heldCalls[static_cast<std::size_t>(e.b) % std::size(heldCalls)];
    backend.holdNext(call, Kestrion::Clock::NowSeconds(), seconds(e.a));
    // The call comes within the next ticks (a save of the unsent blocks every ten seconds), or not at all: a record
    // comes at a slot's end, the trace's keys when the trace changes.
    for (int tick = 0; tick < 12 && !backend.holdTaken() && current->isTracking(); ++tick)
        advanceTo(Kestrion::Clock::NowSeconds() + seconds(1));
    if (!backend.holdTaken()) {
        backend.dropHold();
        return;
    }
    // The tracking ran all through the hold (also when the tick ended it after): its seconds are tracked time, and no
    // span without a tick.
    const ptime heldFrom = lastTick, heldTo = Kestrion::Clock::NowSeconds();
    count(heldFrom, heldTo);
    lastTick = heldTo;
}

void RecordedTimeModel::setClock(const ptime& label) { Kestrion::Clock::SetNow(label + fraction); }

void RecordedTimeModel::readAtFraction(const ModelEvent& e)
{
    // The clock moves on to the label as every other move does, at the new fraction, which the tick there reads
    // (it comes two seconds or more after the one before, at whatever fraction): the ticks after it, and the
    // prompts' watch when the tracking ends, read that fraction too. The watch's looks keep theirs.
    if (current->isTracking()) fraction = boost::posix_time::milliseconds(e.a);
    advanceTo(Kestrion::Clock::NowSeconds() + seconds(e.b));
}

std::string RecordedTimeModel::check(bool settled)
{
    std::vector<Kestrion::TrackedActivity> blocks;
    {
        std::lock_guard lock(backend.mutex_);
        blocks = backend.recorded;
    }
    time_duration lost, below;
    std::set<NotificationSource> unnamed;
    {
        std::lock_guard lock(mutex);
        lost = discarded;
        below = negative;
        unnamed = unnamedReasons;
    }
    std::ostringstream out;
    if (below < seconds(0)) out << "negative discard notice of " << below << "; ";
    for (const NotificationSource reason : unnamed)
        out << "a discard under reason " << Kestrion::to_string(reason) << ", which the user texts have no words for; ";
    // Nothing recorded as work that no tick counted, in the run of the clock the span without a tick passed in.
    for (const Unticked& span : unticked) {
        for (std::size_t i = span.firstBlock; i < std::min(span.lastBlock, blocks.size()); ++i) {
            const Kestrion::TrackedActivity& block = blocks[i];
            constexpr uint32_t notWork = Kestrion::SessionFeatures::IdleTime | Kestrion::SessionFeatures::ResumedTime;
            if ((block.reading.flags & notWork) != 0 || block.break_id != 0) continue;
            const ptime end = block.start + seconds(block.reading.tracked);
            // The tick before the span counted its second; the second before the next tick is the next block's.
            if (block.start < span.to - seconds(1) && end > span.from + seconds(1))
                out << "block " << block.start << "+" << block.reading.tracked << " covers the span without a tick from "
                    << span.from << " to " << span.to << "; ";
        }
    }
    std::sort(blocks.begin(), blocks.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
    // The tracked time: every second as often as the clock passed it while tracking. Its labels, as joined spans,
    // hold every recorded second.
    std::vector<std::pair<ptime, ptime>> spans = tracked;
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<ptime, ptime>> joined;
    time_duration total = seconds(0);
    for (const auto& span : spans) {
        total += span.second - span.first;
        if (!joined.empty() && span.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, span.second);
        else
            joined.push_back(span);
    }
    time_duration kept = seconds(0);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        const ptime end = block.start + seconds(block.reading.tracked);
        kept += seconds(block.reading.tracked);
        if (block.reading.tracked == 0) out << "empty block at " << block.start << "; ";
        if (end > Utility::FloorToInterval(block.start, interval) + seconds(interval))
            out << "block " << block.start << "+" << block.reading.tracked << " outside its slot; ";
        if (i + 1 < blocks.size() && end > blocks[i + 1].start)
            out << "block " << block.start << "+" << block.reading.tracked << " overlaps the next at "
                << blocks[i + 1].start << "; ";
        const bool inside = std::any_of(joined.begin(), joined.end(), [&](const auto& span) {
            return span.first <= block.start && end <= span.second;
        });
        if (!inside) out << "block " << block.start << "+" << block.reading.tracked << " outside tracked time; ";
    }
    if (settled ? kept + lost != total : kept + lost > total)
        out << "recorded " << kept.total_seconds() << " s + discarded " << lost.total_seconds()
            << (settled ? " s != tracked " : " s > tracked ") << total.total_seconds() << " s; ";
    {
        std::lock_guard lock(mutex);
        out << awayFailure;
    }
    return out.str();
}

std::string RecordedTimeModel::run(const ModelSequence& sequence, bool legacy, const ptime& begin)
{
    if (current) {
        current->StopTracking(NotificationSource::USER, Kestrion::Clock::NowSeconds());
        current.reset();
    }
    {
        std::lock_guard lock(backend.mutex_);
        backend.recorded.clear();
        backend.forgetStore();
        backend.saved.clear();
        backend.afterRecord = nullptr;
        backend.limits = Kestrion::LimitInfo();
        backend.recordedCountsIntoLimits = false;
    }
    backend.legacyLoop = legacy;
    Kestrion::Configuration::Set<int>("activity.report_interval", interval);
    {
        std::lock_guard lock(mutex);
        discarded = negative = seconds(0);
        prompt = resumePrompt = nullptr;
        olderPrompts.clear();
        input = true;
        ignoring = false;
        unnamedReasons.clear();
        idleSince = promptIdleStarted = promptStart = promptWake = askedAgainStart = askedAgainKnown = ptime();
        awayFailure.clear();
    }
    fraction = seconds(0);
    tracked.clear();
    unticked.clear();
    lastTick = ptime();
    ahead = seconds(0);
    stepper.holdAt(begin);
    setClock(begin);
    current = std::make_unique<Kestrion::ActivityTracker>(scheduler);
    // Checked after each event, the first failure kept.
    std::string failure;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        apply(sequence[i]);
        if (failure.empty()) {
            const std::string found = check(false);
            if (!found.empty())
                failure = "after event " + std::to_string(i + 1) + " (" + sequence[i].text() + "): " + found;
        }
    }
    settle();
    if (failure.empty()) failure = check();
    current.reset();
    return failure;
}

long RecordedTimeModel::announcedSeconds()
{
    std::lock_guard lock(mutex);
    return discarded.total_seconds();
}

ModelSequence RecordedTimeModel::shrink(ModelSequence sequence, bool legacy, const ptime& begin)
{
    int budget = 300;
    for (bool dropped = true; dropped && budget > 0;) {
        dropped = false;
        for (std::size_t i = 0; i < sequence.size() && budget > 0; --budget) {
            ModelSequence shorter = sequence;
            shorter.erase(shorter.begin() + static_cast<long>(i));
            if (!run(shorter, legacy, begin).empty()) {
                sequence = std::move(shorter);
                dropped = true;
            } else {
                ++i;
            }
        }
    }
    return sequence;
}

} // namespace tracker_testing
