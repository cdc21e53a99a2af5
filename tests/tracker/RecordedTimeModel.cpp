#include "RecordedTimeModel.h"

#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "tracker/SessionFeatures.h"

#include <algorithm>
#include <list>
#include <map>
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

} // namespace

std::string ModelEvent::text() const
{
    std::ostringstream out;
    switch (kind) {
    case Start: out << "Start(" << a << ")"; break;
    case Work: out << "Work(" << a << ")"; break;
    case Away: out << "Away(" << a << ")"; break;
    case Sleep: out << "Sleep(" << a << (b ? ", wakes" : ", stop first") << ")"; break;
    case Back: out << "Back(" << a << (b ? ", also with only a prompt out" : "") << ")"; break;
    case Forward: out << "Forward(" << a << ")"; break;
    case Stop: out << "Stop(" << Kestrion::to_string(stopReasons[b]) << ")"; break;
    case Answer:
        out << "Answer(after " << a << (b & 1 ? ", keep" : ", discard") << (b & 2 ? ", stop" : "")
            << (b & 4 ? ", twice" : "") << ")";
        break;
    case Crash:
        out << "Crash(" << a << ((b & 1) ? ", resume" : "") << ((b & 2) ? ", keep" : ", discard")
            << ((b & 4) ? ", late" : "") << ((b & 8) ? ", twice" : "") << ")";
        break;
    case SignOutIn: out << "SignOutIn(" << a << ")"; break;
    case Limit: out << "Limit(" << a << ")"; break;
    }
    return out.str();
}

ModelSequence randomSequence(std::mt19937& random, int length)
{
    ModelSequence sequence{{ModelEvent::Start, 7}};
    for (int i = 1; i < length; ++i) {
        const long roll = draw(random, 0, 99);
        ModelEvent e{ModelEvent::Work};
        if (roll < 10) e = {ModelEvent::Start, draw(random, 7, 8)};
        else if (roll < 40) e = {ModelEvent::Work, draw(random, 1, 90)};
        else if (roll < 52) e = {ModelEvent::Away, draw(random, 30, 400)};
        else if (roll < 57) e = {ModelEvent::Sleep, draw(random, 300, 40000), draw(random, 0, 1)};
        else if (roll < 62) e = {ModelEvent::Back, draw(random, 5, 1500)};
        else if (roll < 67) e = {ModelEvent::Forward, draw(random, 30, 3000)};
        else if (roll < 74) e = {ModelEvent::Stop, 0, draw(random, 0, 4)};
        else if (roll < 90) e = {ModelEvent::Answer, draw(random, 0, 900), draw(random, 0, 7)};
        else if (roll < 93)
            // Now and then long enough for the resume to reach its discard threshold.
            e = {ModelEvent::Crash, draw(random, 0, 5) == 0 ? draw(random, 20000, 23000) : draw(random, 1, 900),
                 draw(random, 0, 15)};
        else if (roll < 96) e = {ModelEvent::SignOutIn, draw(random, 1, 900)};
        else e = {ModelEvent::Limit, draw(random, -300, 1800)};
        sequence.push_back(e);
    }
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
    auto discards = Kestrion::TimeDiscarded.subscribe([this](const time_duration& d, NotificationSource) {
        std::lock_guard lock(mutex);
        if (ignoring) return;
        if (d < seconds(0)) negative += d;
        discarded += d;
    });
    auto prompts = Kestrion::IdlePrompt.subscribe(
        [this](const ptime& idleStart, const Kestrion::Project&, const Kestrion::Task&, Kestrion::IdleAnswer a) {
            std::lock_guard lock(mutex);
            if (prompt) olderPrompts.push_back(std::move(prompt));
            prompt = std::move(a);
            promptStart = idleStart;
            promptWake = Kestrion::Clock::NowSeconds();
            idleSince = ptime();
            startedSincePrompt = false;
        });
    auto idles = Kestrion::IdleStarted.subscribe([this](const ptime& idleStart, const Kestrion::Project&,
                                                        const Kestrion::Task&) {
        std::lock_guard lock(mutex);
        idleSince = idleStart;
    });
    // A tracking that starts or ends is not idle (an idle session begins within the tracking it follows).
    auto states = Kestrion::TrackingStateChanged.subscribe(
        [this](bool, const Kestrion::Project&, const Kestrion::Task&, const Kestrion::LimitInfo&,
               const Kestrion::BreakInfo&, NotificationSource) {
            std::lock_guard lock(mutex);
            idleSince = ptime();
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
    const ptime low = high.is_special() ? from : std::max(from, high);
    if (to <= low) return;
    high = to;
    // A second counted already (before a restart that knew less) counts once.
    std::vector<std::pair<ptime, ptime>> pieces{{low, to}};
    for (const auto& [countedFrom, countedTo] : tracked) {
        std::vector<std::pair<ptime, ptime>> left;
        for (const auto& [a, b] : pieces) {
            if (countedTo <= a || b <= countedFrom) {
                left.emplace_back(a, b);
                continue;
            }
            if (a < countedFrom) left.emplace_back(a, countedFrom);
            if (countedTo < b) left.emplace_back(countedTo, b);
        }
        pieces.swap(left);
    }
    tracked.insert(tracked.end(), pieces.begin(), pieces.end());
}

void RecordedTimeModel::advanceTo(const ptime& to)
{
    const ptime from = Kestrion::Clock::NowSeconds();
    if (tracking()) count(from, to);
    if (current->isTracking()) {
        // The loop's sleep ends on the clock: set to `to`, a tick due by then runs there.
        if (to > from) Kestrion::Clock::SetNow(to);
        stepper.runTo(to, *current);
    } else {
        stepper.holdAt(to);
        Kestrion::Clock::SetNow(to);
    }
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
    given(keep, stop, project.id, 0);
    if (twice) given(keep, stop, project.id, 0);
    if (current->isTracking()) stepper.runTo(Kestrion::Clock::Now(), *current);
}

ptime RecordedTimeModel::awaySince()
{
    const bool running = current->isTracking();
    std::lock_guard lock(mutex);
    if (running && !idleSince.is_special()) return idleSince;
    if (prompt && !startedSincePrompt) return promptStart;
    return ptime();
}

void RecordedTimeModel::afterRestart(bool away, const ptime& since, std::size_t recordedBefore, const ptime& restart)
{
    {
        std::lock_guard lock(mutex);
        // The prompt asked again for the time the user was away at the crash is open (unless the restart discarded
        // that time): the latest asked, begun no earlier than the idle was announced (a loop starts the idle span
        // at the second after the last input, or where time is counted already). The others were ended by a
        // tracking begun since their wake.
        const bool open = away && prompt && promptStart >= since;
        startedSincePrompt = !open;
        // Its time runs from its start, also when the clock is behind that.
        if (open && (high.is_special() || promptStart > high)) high = promptStart;
    }
    if (!away) return;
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

void RecordedTimeModel::crash(long downtime, long answer)
{
    const ptime away = awaySince();
    ptime awayWake; // the user's return, when the time away is a prompt's
    {
        std::lock_guard lock(mutex);
        if (prompt && !startedSincePrompt && away == promptStart) awayWake = promptWake;
    }
    // An open prompt goes on through the downtime: its answer after the restart ends it.
    const bool was = tracking();
    std::map<std::string, std::string> state;
    std::list<Kestrion::TrackedActivity> saved;
    std::vector<Kestrion::TrackedActivity> recorded;
    {
        std::lock_guard lock(backend.mutex_);
        state = backend.state;
        saved = backend.saved;
        recorded = backend.recorded;
    }
    {
        std::lock_guard lock(mutex);
        ignoring = true;
    }
    current->StopTracking(NotificationSource::SHUTDOWN, Kestrion::Clock::NowSeconds());
    current.reset();
    {
        std::lock_guard lock(backend.mutex_);
        backend.state = state;
        backend.saved = saved;
        backend.recorded = recorded;
    }
    {
        std::lock_guard lock(mutex);
        ignoring = false;
        // The prompts died with the process; the restart asks again what is still open.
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
    const bool behind = was && !high.is_special() && now < high;
    if (behind) {
        // What the dead process saved reaches its trace's start or its pending blocks' end; the time away it
        // saved, to the restart or to the user's return.
        ptime known;
        const auto since = state.find("tracking_since");
        if (since != state.end() && !since->second.empty()) known = Utility::ParseRFC3339(since->second);
        for (const auto& block : saved) {
            const ptime end = block.start + seconds(block.reading.tracked);
            if (known.is_special() || end > known) known = end;
        }
        if (!away.is_special()) {
            known = known.is_special() ? std::max(away, restart) : std::max({known, away, restart});
            if (!awayWake.is_special() && awayWake > known) known = awayWake;
        }
        // Of those seconds, the ones tracked.
        for (const auto& [from, to] : tracked) {
            const ptime a = std::max(from, known), b = std::min(to, high);
            if (!known.is_special() && a < b) unknowable.emplace_back(a, b);
        }
    }
    if (was) count(now, restart);
    stepper.holdAt(restart);
    Kestrion::Clock::SetNow(restart);
    current = std::make_unique<Kestrion::ActivityTracker>(scheduler);
    current->setActiveProject(project, Kestrion::LimitInfo(), Kestrion::Task(), false);
    current->ResumeTracking(minutes(2), hours(6), restart);
    if (!was || behind) {
        // A new process knows the seconds before the saved end of recorded time (with the pending blocks its
        // resume recorded), no others: not the latest tick of a process that died behind it.
        std::lock_guard lock(backend.mutex_);
        const auto saved = backend.state.find(Kestrion::RecordedUntilStateKey);
        high = saved == backend.state.end() || saved->second.empty() ? ptime() : Utility::ParseRFC3339(saved->second);
    }
    Kestrion::IdleAnswer given;
    {
        std::lock_guard lock(mutex);
        given = std::move(resumePrompt);
        resumePrompt = nullptr;
    }
    if (given) {
        if (answer & 4) {
            // The prompt stays out a minute: the answer's time ends the open time.
            const ptime late = restart + seconds(60);
            count(restart, late);
            stepper.holdAt(late);
            Kestrion::Clock::SetNow(late);
        }
        given((answer & 1) != 0, (answer & 2) != 0, project.id, 0);
        if (answer & 8) given((answer & 1) != 0, (answer & 2) != 0, project.id, 0);
    }
    afterRestart(!away.is_special(), away, recordedBefore, Kestrion::Clock::NowSeconds());
    if (current->isTracking()) stepper.runTo(Kestrion::Clock::Now(), *current);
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
    case K::Start: {
        const Kestrion::Project chosen = backend.GetProject(static_cast<unsigned int>(e.a));
        if (current->StartTracking(chosen, Kestrion::Task(), NotificationSource::USER, ptime(), ptime())) {
            std::lock_guard lock(mutex);
            startedSincePrompt = true;
        }
        if (current->isTracking()) stepper.runTo(Kestrion::Clock::Now(), *current);
        break;
    }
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
        } else {
            // The stop that reacts to the wake comes before the first tick.
            if (tracking()) count(now, now + seconds(e.a));
            stepper.holdAt(now + seconds(e.a));
            Kestrion::Clock::SetNow(now + seconds(e.a));
            current->StopTracking(NotificationSource::SHUTDOWN, Kestrion::Clock::NowSeconds());
        }
        break;
    case K::Back:
        if (e.b == 0 && !current->isTracking() && tracking()) {
            // Set back while only a prompt is out, the answer counts from the wake, not from the latest
            // second seen: only the row of a late answer right after the wake does this.
            break;
        }
        stepper.holdAt(now - seconds(e.a));
        Kestrion::Clock::SetNow(now - seconds(e.a));
        break;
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
    case K::Crash:
        crash(e.a, e.b);
        break;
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
    case K::SignOutIn: {
        if (!current->isTracking()) break;
        current->StopTracking(NotificationSource::RESUME_LATER, now);
        const ptime back = now + seconds(e.a);
        count(now, back);
        stepper.holdAt(back);
        Kestrion::Clock::SetNow(back);
        current->ResumeTracking(minutes(2), hours(6), back);
        Kestrion::IdleAnswer given;
        {
            std::lock_guard lock(mutex);
            given = std::move(resumePrompt);
            resumePrompt = nullptr;
        }
        if (given) given(true, true, project.id, 0);
        if (current->isTracking()) stepper.runTo(Kestrion::Clock::Now(), *current);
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

std::string RecordedTimeModel::check()
{
    std::vector<Kestrion::TrackedActivity> blocks;
    {
        std::lock_guard lock(backend.mutex_);
        blocks = backend.recorded;
    }
    time_duration lost, below;
    {
        std::lock_guard lock(mutex);
        lost = discarded;
        below = negative;
    }
    std::ostringstream out;
    if (below < seconds(0)) out << "negative discard notice of " << below << "; ";
    std::sort(blocks.begin(), blocks.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
    // The tracked time as joined spans.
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
    // Seconds no restart could know, as far as no block records them.
    for (const auto& [from, to] : unknowable) {
        time_duration covered = seconds(0);
        for (const auto& block : blocks) {
            const ptime start = std::max(block.start, from);
            const ptime end = std::min(block.start + seconds(block.reading.tracked), to);
            if (end > start) covered += end - start;
        }
        total -= (to - from) - covered;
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
    if (kept + lost != total)
        out << "recorded " << kept.total_seconds() << " s + discarded " << lost.total_seconds()
            << " s != tracked " << total.total_seconds() << " s; ";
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
        backend.state.clear();
        backend.saved.clear();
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
        idleSince = promptStart = promptWake = ptime();
        awayFailure.clear();
    }
    tracked.clear();
    unknowable.clear();
    high = ptime();
    stepper.holdAt(begin);
    Kestrion::Clock::SetNow(begin);
    current = std::make_unique<Kestrion::ActivityTracker>(scheduler);
    for (const ModelEvent& e : sequence) {
        apply(e);
        // A tracking that runs from here on counts from here at the earliest.
        const ptime now = Kestrion::Clock::NowSeconds();
        if (tracking() && (high.is_special() || now > high)) high = now;
    }
    settle();
    std::string failure = check();
    current.reset();
    return failure;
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
