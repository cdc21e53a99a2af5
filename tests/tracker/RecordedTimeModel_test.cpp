// Recorded time under random event sequences through the real tracker, both loops (see RecordedTimeModel.h).
// KESTRION_MODEL_SEED and KESTRION_MODEL_SEQUENCES choose the run; scripts/model-recorded-time runs thousands.
#include "RecordedTimeModel.h"
#include "common/Watchdog.h"

#include <cstddef>
#include <cstdlib>
#include <iostream>

using namespace tracker_testing;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

namespace {

unsigned long envNumber(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoul(text, nullptr, 10);
}

class RecordedTimeModelTest : public RecordedTimeModel {};

TEST_F(RecordedTimeModelTest, RandomSequencesKeepEverySecondOnce)
{
    const unsigned long seed = envNumber("KESTRION_MODEL_SEED", 61061);
    const unsigned long count = envNumber("KESTRION_MODEL_SEQUENCES", 200);
    std::cout << "seed " << seed << ", " << count << " sequences" << std::endl;
    testing_support::Watchdog watchdog("the model sequences", std::chrono::seconds(120));
    for (unsigned long n = 0; n < count; ++n) {
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed + n));
        const bool legacy = n % 2 == 1;
        // Begin anywhere in the day, often shortly before midnight.
        const long startSecond = n % 3 == 0 ? 86400 - 1800 + static_cast<long>(random() % 1800) : random() % 86400;
        const ptime begin = at("00:00:00") + seconds(startSecond);
        const ModelSequence sequence = randomSequence(random, 12 + static_cast<int>(random() % 30));
        const std::string failure = run(sequence, legacy, begin);
        watchdog.progress();
        if (failure.empty()) continue;
        const ModelSequence shortest = shrink(sequence, legacy, begin);
        ADD_FAILURE() << "seed " << (seed + n) << " (" << (legacy ? "legacy loop" : "session") << ", from " << begin
                      << "): " << failure << "\n  shrunk to: " << describe(shortest)
                      << "\n  which fails with: " << run(shortest, legacy, begin);
        return;
    }
}

} // namespace

namespace {

using K = ModelEvent;

struct FaultRow {
    const char* name;
    ModelSequence events;
    int interval = 600;
    long maxRecorded = -1; // seconds, when the row bounds what is recorded
    long minRecorded = -1; // seconds, when the row holds what must be recorded (not announced as discarded)
};

// A row with the figures of the sound behaviour: the seconds recorded and those announced as discarded.
struct OwedRow {
    const char* name;
    ModelSequence events;
    long recorded;
    long announced;
    const char* begin = "10:03:27";
};

long recordedSeconds(const std::vector<Kestrion::TrackedActivity>& blocks)
{
    long recorded = 0;
    for (const auto& block : blocks) recorded += block.reading.tracked;
    return recorded;
}

ModelSequence repeat(int times, const ModelEvent& e) { return ModelSequence(static_cast<std::size_t>(times), e); }

ModelSequence operator+(ModelSequence a, const ModelSequence& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RecordedTimeFaultTest : public RecordedTimeModel, public ::testing::WithParamInterface<bool> {
protected:
    template <std::size_t N>
    void expectFigures(const OwedRow (&rows)[N])
    {
        testing_support::Watchdog watchdog("the fixed sequences", std::chrono::seconds(120));
        for (const OwedRow& row : rows) {
            SCOPED_TRACE(row.name);
            interval = 600;
            EXPECT_EQ(run(row.events, GetParam(), at(row.begin)), "") << describe(row.events);
            EXPECT_EQ(recordedSeconds(backend.recorded), row.recorded) << describe(row.events);
            EXPECT_EQ(announcedSeconds(), row.announced) << describe(row.events);
        }
    }

    template <std::size_t N>
    void expectEverySecondOnce(const FaultRow (&rows)[N])
    {
        testing_support::Watchdog watchdog("the fixed sequences", std::chrono::seconds(120));
        for (const FaultRow& row : rows) {
            SCOPED_TRACE(row.name);
            interval = row.interval;
            EXPECT_EQ(run(row.events, GetParam(), at("10:03:27")), "") << describe(row.events);
            const long recorded = recordedSeconds(backend.recorded);
            if (row.maxRecorded >= 0) {
                EXPECT_LE(recorded, row.maxRecorded) << describe(row.events);
            }
            if (row.minRecorded >= 0) {
                EXPECT_GE(recorded, row.minRecorded) << describe(row.events);
            }
        }
    }
};

// Each row is a sequence that once recorded a second twice, invented one, or lost one without a notice.
TEST_P(RecordedTimeFaultTest, FixedSequencesKeepEverySecondOnce)
{
    const ModelEvent start{K::Start, 7}, work{K::Work, 60}, away{K::Away, 300}, wake{K::Work, 1};
    const FaultRow rows[] = {
        {"idle kept after the user restarted by hand",
         ModelSequence{start, work, away, away, away, wake, {K::Work, 300}, start} + repeat(15, work) +
             ModelSequence{{K::Answer, 0, 1}, work, {K::Stop, 0, 0}}},
        // With idle detection on, the gap is idle time: of it nothing is recorded.
        {"a stop after a sleep before the next tick", ModelSequence{start, {K::Work, 30}, {K::Sleep, 33556, 0}}, 600,
         31},
        {"a stop after a forward jump before the next tick, then work",
         ModelSequence{start, {K::Work, 30}, {K::Sleep, 900, 0}, start} + repeat(3, work), 600, 31 + 180},
        {"a switch after the clock went back", ModelSequence{start} + repeat(9, work) +
                                                   ModelSequence{{K::Back, 300}, {K::Start, 8}} + repeat(8, work)},
        {"a restart after the clock went back",
         ModelSequence{start} + repeat(9, work) + ModelSequence{{K::Back, 300}, {K::Stop, 0, 0}, start} +
             repeat(8, work)},
        {"a limit reached inside a slot", ModelSequence{start, {K::Limit, 868}} + repeat(17, work)},
        {"a limit set inside a slot", ModelSequence{start} + repeat(3, work) + ModelSequence{{K::Limit, 57}} +
                                          repeat(5, work)},
        {"an idle answer given twice, kept", ModelSequence{start, work, away, away, wake, {K::Answer, 60, 1 | 4}, work}},
        {"an idle answer given twice, discarded",
         ModelSequence{start, work, away, away, wake, {K::Answer, 60, 4}, work}},
        {"a stop before the clock catches up", ModelSequence{start} + repeat(8, work) +
                                                   ModelSequence{{K::Back, 300}, {K::Work, 30}, {K::Stop, 0, 0}}},
        {"a restart with the clock behind the recorded blocks",
         ModelSequence{start} + repeat(20, work) +
             ModelSequence{{K::Stop, 0, 0}, {K::Crash, 1, 2}, {K::Back, 1200}, start} + repeat(25, work)},
        {"a late idle answer after the clock went back",
         ModelSequence{start, work, away, away, wake, {K::Back, 120, 1}, {K::Answer, 0, 0}}},
        {"a resume declined after a crash",
         ModelSequence{start} + repeat(3, work) + ModelSequence{{K::Crash, 600, 1}} + repeat(3, work)},
        {"a resume past the discard threshold after a crash",
         ModelSequence{start} + repeat(3, work) + ModelSequence{{K::Crash, 22000, 1 | 2}, start} + repeat(3, work)},
        {"a live session on an interval above 16 bits", ModelSequence{start} + repeat(745, {K::Work, 100}), 73800},
        // The older loop took the wake of an idle prompt at its reading's fraction, behind a start in that second:
        // the start did not end the prompt's span, and the restart asked it again.
        {"an idle prompt woken at a fraction of a second, a start and a restart",
         ModelSequence{start, {K::Fraction, 709, 3}, {K::Away, 222}, {K::Work, 7}, start, {K::SignOutIn, 15},
                       {K::Sleep, 8139, 0}, {K::Back, 71}}},
        // The tick a lookup held two minutes ended the tracking at the limit, and closed at its reading: the held
        // seconds were neither recorded nor announced.
        {"a limit reached in a tick a lookup holds",
         ModelSequence{start, {K::Away, 92}, {K::Limit, 14}, {K::Held, 123, 3}}},
        // The model held a record there, which came in the end's own work after the limit the tracking's copy still
        // had ended it: no tracked time, which the model counted as such.
        {"a record held after a limit was lifted that had seconds left at the start",
         ModelSequence{{K::Limit, 2}, start, {K::Limit, -36}, {K::Held, 25, 2}}},
    };
    expectEverySecondOnce(rows);
}

// Each row is a crash that once resumed time away as work, lost an idle prompt's time without a word, or lost the
// seconds after the last save on a clock set back.
TEST_P(RecordedTimeFaultTest, CrashesWhileAwayOrBehindTheClockKeepEverySecondOnce)
{
    const ModelEvent start{K::Start, 7}, work{K::Work, 60}, away{K::Away, 300}, wake{K::Work, 1};
    const FaultRow rows[] = {
        // The restart asks the idle time again; the resume records none of it as work.
        {"a crash while idle", ModelSequence{start, work, away, {K::Crash, 600, 1 | 2}, {K::Answer, 30, 0}, work}},
        {"a crash with the idle prompt out",
         ModelSequence{start, work, away, away, wake, {K::Crash, 120, 0}, {K::Answer, 60, 1}, work}},
        // The pending blocks are recorded, nothing is open, and tracking resumes: it records the seconds after the
        // last save once the clock passes them again.
        {"a crash with the clock behind the latest tick",
         ModelSequence{start} + repeat(3, work) + ModelSequence{{K::Work, 5}, {K::Back, 300}, {K::Crash, 100, 0}} +
             repeat(8, work),
         600, -1, 3 * 60 + 5 + 8 * 60 - 200},
    };
    testing_support::Watchdog watchdog("the fixed sequences", std::chrono::seconds(120));
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.name);
        interval = row.interval;
        EXPECT_EQ(run(row.events, GetParam(), at("10:03:27")), "") << describe(row.events);
        if (row.minRecorded >= 0) {
            EXPECT_GE(recordedSeconds(backend.recorded), row.minRecorded) << describe(row.events);
        }
    }
}

// Each row is a sequence of a corrected clock, or a kill inside a record, that once lost seconds without a notice,
// recorded them twice, or announced them twice or under a reason without words.
TEST_P(RecordedTimeFaultTest, CorrectedClocksAndKilledRecordsKeepEverySecondOnce)
{
    const ModelEvent start{K::Start, 7}, stop{K::Stop, 0, 0}, minute{K::Work, 60}, gap{K::Forward, 300};
    const ModelSequence hour = repeat(60, minute);
    const ModelSequence shortTracking{start, minute, stop, gap};
    ModelSequence tenShort, seventyShort;
    for (int i = 0; i < 10; ++i) tenShort = tenShort + shortTracking;
    for (int i = 0; i < 70; ++i) seventyShort = seventyShort + shortTracking;
    const FaultRow rows[] = {
        {"an hour on a clock a day ahead, the clock set right, another hour",
         ModelSequence{{K::Ahead, 24}, start} + hour + ModelSequence{stop, {K::SetRight}, start} + hour +
             ModelSequence{stop},
         600, -1, 7200},
        {"the same with a restart after the clock was set right",
         ModelSequence{{K::Ahead, 24}, start} + hour + ModelSequence{stop, {K::SetRight}, {K::Crash, 60, 0}, start} +
             hour + ModelSequence{stop},
         600, -1, 7200},
        {"the clock set right while tracking",
         ModelSequence{{K::Ahead, 24}, start} + hour + ModelSequence{{K::SetRight}} + hour + ModelSequence{stop}, 600,
         -1, 7200},
        // The true clock reaches the labels of the hour tracked ahead: they are not recorded again.
        {"three days ahead, set right, a restart, and the true clock reaching the hour tracked ahead",
         ModelSequence{{K::Ahead, 72}, start} + hour + ModelSequence{stop, {K::SetRight}, {K::Crash, 60, 0}, start} +
             hour + ModelSequence{stop, {K::Forward, 70 * 3600}, start} + hour + ModelSequence{stop},
         600, -1, 7200},
        {"the clock set back into a gap after ten short trackings",
         tenShort + ModelSequence{{K::Back, 1380}, start} + repeat(5, minute) + ModelSequence{stop}, 600, -1,
         10 * 60 + 300},
        {"the clock set back into a gap after seventy short trackings",
         seventyShort + ModelSequence{{K::Back, 1380}, start} + repeat(5, minute) + ModelSequence{stop}, 600, -1,
         70 * 60 + 300},
        {"a tracking whose clock is set back into a gap",
         tenShort + ModelSequence{start, minute, minute, {K::Back, 1500}, minute, minute, stop}, 600, -1,
         10 * 60 + 120 + 120},
        {"a limit reached before the clock is set back while tracking",
         ModelSequence{start, {K::Work, 49}, {K::Limit, 40}, {K::Back, 90}, stop}},
        // The second idle spell wakes on the first one's label: both prompts discard the same seconds.
        {"two idle prompts over the same seconds after the clock was set back",
         ModelSequence{start,
                       minute,
                       {K::Away, 300},
                       {K::Work, 1},
                       {K::Back, 400, 1},
                       start,
                       {K::Away, 399},
                       {K::Work, 1},
                       {K::Answer, 0, 0},
                       stop}},
        // The idle time kept after the step is of the pass before it: a tracking begun since goes idle from its own
        // labels, and that idle time, over labels the kept time holds, is announced.
        {"an idle prompt kept after the clock was set back and a tracking begun, which then goes idle",
         ModelSequence{{K::Start, 8}, {K::Ahead, 11}, {K::Work, 74}, {K::Back, 1437}, {K::Start, 8},
                       {K::Answer, 106, 1}, {K::Forward, 2541}}},
        {"a kill between the record of a slot and its save",
         ModelSequence{start} + repeat(3, minute) + ModelSequence{{K::KillInRecord, 30, 1 | 2}} + repeat(3, minute)},
        {"a kill between the record of a stop and its save",
         ModelSequence{start} + repeat(3, minute) + ModelSequence{{K::KillInRecord, 30, 16}, start} +
             repeat(3, minute)},
        // The run after the kill finds the record queued; it is sent before the next restart.
        {"a kill in a stop's record, its record sent, a restart, and the clock set back over it",
         ModelSequence{start} + repeat(3, minute) +
             ModelSequence{{K::KillInRecord, 30, 16}, {K::Upload}, {K::Crash, 60, 0}, {K::Back, 600}, start} +
             repeat(10, minute) + ModelSequence{stop},
         600, -1, 600},
    };
    expectEverySecondOnce(rows);
}

// Each row lives seconds again at labels recorded already (the clock set back) in one phase: their new seconds are
// announced as discarded, those of free labels (also those only announced) recorded, none twice.
TEST_P(RecordedTimeFaultTest, SecondsLivedAgainAtTakenLabelsAreAnnounced)
{
    const ModelEvent start{K::Start, 7}, stop{K::Stop, 0, 0}, minute{K::Work, 60}, gap{K::Forward, 300};
    const ModelEvent away{K::Away, 300}, wake{K::Work, 1};
    const ModelSequence hour = repeat(60, minute), halfHour = repeat(30, minute), tenMinutes = repeat(10, minute);
    const ModelSequence shortTracking{start, minute, stop, gap};
    ModelSequence tenShort;
    for (int i = 0; i < 10; ++i) tenShort = tenShort + shortTracking;
    // Ten minutes of work, an idle spell answered (kept or not), ten minutes more: 23:40 to past midnight.
    const auto idleAcrossMidnight = [&](long answer) {
        return ModelSequence{start} + tenMinutes + ModelSequence{away, away, wake, {K::Answer, 59, answer}} +
            tenMinutes + ModelSequence{stop, {K::Back, 1800}, start} + halfHour + ModelSequence{stop};
    };
    const OwedRow rows[] = {
        {"an hour ahead, tracked, stopped, the clock set right, another hour",
         ModelSequence{{K::Ahead, 1}, start} + hour + ModelSequence{stop, {K::SetRight}, start} + hour +
             ModelSequence{stop},
         3600, 3600},
        {"the same with a restart after the clock was set right",
         ModelSequence{{K::Ahead, 1}, start} + hour + ModelSequence{stop, {K::SetRight}, {K::Crash, 60, 0}, start} +
             hour + ModelSequence{stop},
         3660, 3540},
        {"the same with the clock set right while tracking",
         ModelSequence{{K::Ahead, 1}, start} + hour + ModelSequence{{K::SetRight}} + hour + ModelSequence{stop},
         3601, 3600},
        {"72 hours ahead, a restart, and the true clock reaching the hour tracked ahead",
         ModelSequence{{K::Ahead, 72}, start} + hour + ModelSequence{stop, {K::SetRight}, {K::Crash, 60, 0}, start} +
             hour + ModelSequence{stop, {K::Forward, 70 * 3600}, start} + hour + ModelSequence{stop},
         7260, 3540},
        {"the clock set back into a gap after ten short trackings, and past its end",
         tenShort + ModelSequence{{K::Back, 1410}, start} + repeat(5, minute) + ModelSequence{stop}, 600 + 270, 30},
        {"a crash while the clock is twenty minutes behind",
         ModelSequence{start} + repeat(40, minute) + ModelSequence{{K::Back, 1200}} + tenMinutes +
             ModelSequence{{K::Crash, 600, 1 | 2}} + tenMinutes + ModelSequence{stop},
         2400 + 600, 1 + 600 + 600},
        {"set back twenty minutes during a break", ModelSequence{start} + repeat(5, minute) + ModelSequence{{K::Break, 60}} +
                                                        repeat(20, minute) + ModelSequence{{K::Back, 1200}} +
                                                        repeat(20, minute) + ModelSequence{stop},
         300 + 1200 + 1, 1200},
        {"twice over recorded labels", ModelSequence{start} + halfHour + ModelSequence{{K::Back, 1800}} + halfHour +
                                           ModelSequence{{K::Back, 1800}} + halfHour + ModelSequence{stop},
         1802, 3600},
        {"across midnight with the idle time kept", idleAcrossMidnight(1), 601 + 659 + 600, 1800, "23:40:00"},
        // The discarded idle time's labels are free: the half hour set back records its 659 s there.
        {"across midnight with the idle time discarded", idleAcrossMidnight(0), 601 + 600 + 659, 659 + 1800 - 659,
         "23:40:00"},
    };
    expectFigures(rows);
}

// Each row sets the clock back over labels at which no block was recorded, only time announced as discarded (idle
// time, a resume's time not counted or declined), and works there: those labels are free, and the work is recorded.
// Work over labels that hold a recorded block is announced.
TEST_P(RecordedTimeFaultTest, LabelsOnlyAnnouncedAreFreeToALaterPass)
{
    const ModelEvent start{K::Start, 7}, stop{K::Stop, 0, 0}, minute{K::Work, 60}, away{K::Away, 300};
    const ModelEvent wake{K::Work, 1};
    const OwedRow rows[] = {
        // 10:03:27 to 10:08:28 recorded, idle to the wake at 10:18:28 discarded, two minutes recorded; set back to
        // 10:05:28: three minutes over recorded labels, seven over the discarded idle time.
        {"idle time discarded, the clock set back over it",
         ModelSequence{start} + repeat(5, minute) + ModelSequence{away, away, wake, {K::Answer, 0, 0}} +
             repeat(2, minute) + ModelSequence{stop, {K::Back, 900}, start} + repeat(10, minute) +
             ModelSequence{stop},
         301 + 120 + 420, 600 + 180},
        // Three minutes tracked, ten down; the resume is asked and answered at once, keep and resume: the time after
        // the last save is not counted. Two minutes more; set back to 10:08:27, five minutes inside that time.
        {"a resume's time not counted, the clock set back over it",
         ModelSequence{start} + repeat(3, minute) + ModelSequence{{K::Crash, 600, 1 | 2}} + repeat(2, minute) +
             ModelSequence{stop, {K::Back, 600}, start} + repeat(5, minute) + ModelSequence{stop},
         180 + 120 + 300, 600},
        {"a resume declined, the clock set back over its time",
         ModelSequence{start} + repeat(3, minute) + ModelSequence{{K::Crash, 600, 1}} + repeat(2, minute) +
             ModelSequence{stop, {K::Back, 600}, start} + repeat(5, minute) + ModelSequence{stop},
         180 + 120 + 300, 600},
    };
    expectFigures(rows);
}

// Each row sleeps a day inside idle time (the sleep is announced at the wake, the prompt asks about the idle time
// before it) and, while the prompt is out, sets the clock back into the sleep's labels and works over them in four
// passes: the first records there, the others live its minute again. The answer, kept or discarded, leaves out what
// its own pass announced: the sleep is announced once, though more passes than a span keeps entered its labels.
TEST_P(RecordedTimeFaultTest, APromptOutAcrossPassesLeavesOutWhatItsPassSettled)
{
    const ModelEvent start{K::Start, 7}, stop{K::Stop, 0, 0}, minute{K::Work, 60};
    const ModelSequence again{{K::Back, 61}, minute};
    const ModelSequence overTheSleep =
        ModelSequence{start, minute, minute, {K::Away, 300}, {K::Sleep, 90000, 1}, {K::Back, 50000}, start, minute} +
        again + again + again + ModelSequence{stop};
    // Two minutes of work, the first minute over the sleep and two seconds free to the passes; 300 s idle before the
    // sleep; the three minutes and two seconds lived again.
    const OwedRow rows[] = {
        {"kept", overTheSleep + ModelSequence{{K::Answer, 0, 1}}, 120 + 60 + 2 + 300, 90000 + 180 + 2},
        {"discarded", overTheSleep + ModelSequence{{K::Answer, 0, 0}}, 120 + 60 + 2, 90000 + 300 + 180 + 2},
    };
    expectFigures(rows);
}

// Each row raises a second idle prompt at the labels of an earlier one (a tracking from 10:03:27 without input, back
// at 10:08:28; the clock set back, a tracking begun, which ends the first, and the same again), sets the clock back
// while it is out and answers it 100 s later: each prompt is its own, and the second's time is kept or discarded
// whole, the 101 s from the step with it; the first is discarded at the end. The loops begin an idle span a second
// apart after a start without input, so that the second tracking begins a second apart to meet the first's labels.
TEST_P(RecordedTimeFaultTest, TwoIdlePromptsOfTheSameLabelsAreEachItsOwn)
{
    const ModelEvent start{K::Start, 7}, stop{K::Stop, 0, 0}, away{K::Away, 300}, wake{K::Work, 1};
    const ModelSequence twoPrompts =
        ModelSequence{{K::Away, 1}, start, away, wake} +
        (GetParam() ? ModelSequence{{K::Back, 302}, start, away} : ModelSequence{{K::Back, 303}, start, {K::Away, 301}}) +
        ModelSequence{wake, {K::Back, 600}};
    // The older loop: a second recorded, the first prompt's 300 s and the second before the second tracking, that
    // tracking's second lived again; the second prompt's 300 s and 101 s. The session: the second tracking's
    // second, the first prompt's 301 s and 1 s, the second prompt's 301 s and 101 s.
    const OwedRow legacyRows[] = {
        {"the second prompt kept", twoPrompts + ModelSequence{{K::Answer, 100, 1}, stop}, 1 + 300 + 101, 300 + 1 + 1,
         "10:03:26"},
        {"the second prompt discarded", twoPrompts + ModelSequence{{K::Answer, 100, 0}, stop}, 1,
         300 + 1 + 1 + 300 + 101, "10:03:26"},
    };
    const OwedRow sessionRows[] = {
        {"the second prompt kept", twoPrompts + ModelSequence{{K::Answer, 100, 1}, stop}, 1 + 301 + 101, 301 + 1,
         "10:03:26"},
        {"the second prompt discarded", twoPrompts + ModelSequence{{K::Answer, 100, 0}, stop}, 1,
         301 + 1 + 301 + 101, "10:03:26"},
    };
    if (GetParam())
        expectFigures(legacyRows);
    else
        expectFigures(sessionRows);
}

// Each row is a prompt asked again after a crash, or a prompt out while the clock is set back: a keep records
// nothing past the last moment the ended run is known to have tracked, and an answer on a clock set back settles
// the time up to the latest reading seen, and the seconds after the step (recorded where kept and free).
TEST_P(RecordedTimeFaultTest, PromptsAcrossACrashOrAClockStepSettleEverySecond)
{
    const ModelEvent start{K::Start, 7}, stop{K::Stop, 0, 0}, minute{K::Work, 60}, away{K::Away, 300};
    const ModelEvent wake{K::Work, 1};
    const ModelSequence idle = ModelSequence{start} + repeat(5, minute) + ModelSequence{away, away, away, wake};
    const OwedRow rows[] = {
        // Work 301 s (to the second of the last input), idle 900 s to the wake, the prompt out a minute, an hour
        // down, kept a minute after the restart: the idle time up to the wake is kept, the rest announced.
        {"an idle prompt asked again after a crash, kept",
         idle + ModelSequence{minute, {K::Crash, 3600, 0}, {K::Answer, 60, 1}, minute, stop}, 301 + 900 + 60,
         60 + 3600 + 60},
        {"an idle prompt asked again after a crash, discarded",
         idle + ModelSequence{minute, {K::Crash, 3600, 0}, {K::Answer, 60, 0}, minute, stop}, 301 + 60,
         900 + 60 + 3600 + 60},
        // The prompt asked again ends at the ended run's last save, and the resume declined leaves nothing tracked
        // from the restart to the answer's tracking.
        {"an idle session when the process died, kept after the restart",
         ModelSequence{start} + repeat(5, minute) + ModelSequence{away, away, {K::Crash, 3600, 0}, wake,
                                                                  {K::Answer, 60, 1}, minute, stop},
         301 + 60, 599 + 3600},
        // Half a minute down: the tracking resumes on its own from the last save, and "stop" to the prompt asked
        // again ends it at the answer; the minute after it is not tracked.
        {"an idle session when the process died, the prompt asked again answered stop after the resume",
         ModelSequence{start} + repeat(5, minute) + ModelSequence{away, away, {K::Crash, 30, 0}, wake,
                                                                  {K::Answer, 60, 2}, minute, stop},
         301 + 1 + 60, 599 + 30},
        // The prompt out a minute, the clock set back half an hour (the watch sees it a second later), kept four
        // minutes later: all of it recorded, the labels after the step being free.
        {"an idle prompt kept after the clock was set back to free labels",
         idle + ModelSequence{minute, {K::Back, 1800}, minute, minute, minute, minute, {K::Answer, 0, 1},
                              minute, stop},
         301 + 900 + 60 + 1 + 240 + 60, 0},
        {"an idle prompt discarded after the clock was set back",
         idle + ModelSequence{minute, {K::Back, 1800}, minute, minute, minute, minute, {K::Answer, 0, 0}, minute, stop},
         301 + 60, 900 + 60 + 1 + 240},
        {"an idle prompt kept after the clock was set back into the tracked time",
         idle + ModelSequence{minute, {K::Back, 600}, minute, minute, minute, minute, {K::Answer, 0, 1}, minute, stop},
         301 + 900 + 60, 1 + 240 + 60},
        // A crash twenty seconds into a slot (its last save at the crash), the resume prompt out a minute after five
        // minutes down, the clock set back half an hour, a minute more, kept and resumed: what follows the last
        // save is announced, and the resumed tracking records its free labels.
        {"a resume prompt answered after the clock was set back",
         ModelSequence{start} + repeat(17, minute) + ModelSequence{{K::Work, 20}, {K::Crash, 300, 1 | 2 | 16}} +
             repeat(3, minute) + ModelSequence{stop},
         1040 + 180, 360 + 60},
    };
    expectFigures(rows);
}

// Each row answers an idle prompt after another client's tracking began (its start ahead of this clock, or behind
// it) and was mirrored a minute: idle from 10:03:27 (a second worked before), back at 10:18:27, the other client's
// start reported at 10:20:07. The answer keeps or discards the idle time up to that start where this clock has
// lived it, and never past the latest reading of its run of the clock: up to the report, 1,000 s, for a start
// ahead of it.
TEST_P(RecordedTimeFaultTest, AnIdleAnswerAfterAnotherClientsStartKeepsNoTimeTheClockHasNotReached)
{
    const ModelEvent start{K::Start, 7}, stop{K::Stop, 0, 0}, keep{K::Answer, 0, 1}, discard{K::Answer, 0, 0};
    const ModelSequence prompt{start, {K::Away, 900}, {K::Work, 1}, {K::Away, 100}};
    const auto startedAhead = [&](long ahead) { return prompt + ModelSequence{{K::Mirror, ahead, 60}}; };
    const OwedRow rows[] = {
        {"kept, the start 600 s ahead", startedAhead(600) + ModelSequence{keep, stop}, 1 + 1000, 0, "10:03:26"},
        {"discarded, the start 600 s ahead", startedAhead(600) + ModelSequence{discard, stop}, 1, 1000, "10:03:26"},
        {"kept, the start 7,200 s ahead", startedAhead(7200) + ModelSequence{keep, stop}, 1 + 1000, 0, "10:03:26"},
        {"discarded, the start 7,200 s ahead", startedAhead(7200) + ModelSequence{discard, stop}, 1, 1000, "10:03:26"},
        {"kept, the start 60 s behind", prompt + ModelSequence{{K::Mirror, -60, 60}, keep, stop}, 1 + 940, 0,
         "10:03:26"},
        // The start's pass is the one before the step: its time ends at the report there.
        {"kept, the start 600 s ahead, the clock set back before the answer",
         startedAhead(600) + ModelSequence{{K::Back, 1800}, keep, stop}, 1 + 1000, 0, "10:03:26"},
        // Set back to 10:10:07 and reported at 10:11:47 with a start at 10:16:47: the labels before the step reach
        // it, the run of the clock the report came in has not. Kept: 1,000 s before the step; the 100 s after it,
        // at labels the kept time holds, are announced.
        {"kept, the clock set back, then the start 300 s ahead",
         prompt + ModelSequence{{K::Back, 600}, {K::Away, 99}, {K::Mirror, 300, 60}, keep, stop}, 1 + 1000, 100,
         "10:03:26"},
        // Asked again after a minute down: kept up to the wake, the rest up to the start announced.
        {"asked again after a restart, then the start 600 s ahead, kept",
         prompt + ModelSequence{{K::Crash, 60, 0}, {K::Mirror, 600, 60}, keep, stop}, 1 + 900, 160, "10:03:26"},
        {"the start 600 s ahead, a restart, asked again, kept",
         startedAhead(600) + ModelSequence{{K::Crash, 60, 0}, keep, stop}, 1 + 900, 100, "10:03:26"},
        {"the start 600 s ahead, a restart, asked again, discarded",
         startedAhead(600) + ModelSequence{{K::Crash, 60, 0}, discard, stop}, 1, 1000, "10:03:26"},
    };
    expectFigures(rows);
}

// Each row reports another client's tracking begun behind this clock after this client had decided the time it was
// away: an idle prompt out from 10:03:27 (a second worked before), back at 10:18:27, whose time a start here at
// 10:20:07 or the other client's first report ended; or a tracking suspended at 10:05:26 whose open time the first
// report ended. The late report takes none of that time: the prompt's answer keeps or discards it whole, and the
// resume settles the suspended time up to the first report's start (kept, it is announced: the trace's start is the
// last moment the suspended tracking is known to have tracked).
TEST_P(RecordedTimeFaultTest, AReportBehindTheClockTakesNoTimeAwayThisClientDecided)
{
    const ModelEvent start{K::Start, 7}, stop{K::Stop, 0, 0}, keep{K::Answer, 0, 1}, discard{K::Answer, 0, 0};
    const ModelSequence prompt{start, {K::Away, 900}, {K::Work, 1}, {K::Away, 100}};
    // A minute worked from the start here; the report at 10:21:07.
    const ModelSequence startedHere = prompt + ModelSequence{start, {K::Work, 60}};
    const OwedRow rows[] = {
        {"a start here, then a report begun before the idle time, kept",
         startedHere + ModelSequence{{K::Mirror, -1200, 60}, keep, stop}, 1 + 1000 + 60, 0, "10:03:26"},
        {"a start here, then a report begun before the idle time, discarded",
         startedHere + ModelSequence{{K::Mirror, -1200, 60}, discard, stop}, 1 + 60, 1000, "10:03:26"},
        {"a start here, then a report begun inside the idle time, kept",
         startedHere + ModelSequence{{K::Mirror, -600, 60}, keep, stop}, 1 + 1000 + 60, 0, "10:03:26"},
        // The first report ends the prompt's time at its start, 10:19:07; the second (at 10:21:07) is dated 10:11:07.
        {"a report, then a second begun before the first's start, kept",
         prompt + ModelSequence{{K::Mirror, -60, 60}, {K::Mirror, -600, 60}, keep, stop}, 1 + 940, 0, "10:03:26"},
        // Two minutes worked; suspended at 10:05:26, reported at 10:10:26 begun at 10:08:26, reported again at
        // 10:11:26 begun 600 s before that.
        {"a suspend, a report, then a second begun before the first's start",
         ModelSequence{start, {K::Work, 60}, {K::Work, 60}, {K::SuspendedMirror, -120, 600}}, 120, 180, "10:03:26"},
        // The first report takes 23:20:12 to 23:33:15; the clock set back to 23:33:02 lives them again, and the
        // block before the idle time, 23:33:02 to its start at 23:33:04, is announced. The prompt begins at 23:33:02
        // all the same; the second report, begun at 23:32:07, takes the prompt's time from 23:33:04 on.
        {"a report, the clock set back into it, idle time, a report begun before it",
         ModelSequence{start, {K::Mirror, -783, 551}, {K::Start, 8}, {K::Back, 564}, {K::Away, 292}, {K::Work, 30},
                       {K::Mirror, -378, 228}},
         0, 2, "23:33:15"},
    };
    expectFigures(rows);
}

// Each row mirrors another client's tracking after this clock's labels ran ahead of it (another client's start
// reported an hour ahead, or this clock tracked an hour ahead and was set right), and then tracks here: the mirror
// takes no labels the clock has not lived, so the work here over them is recorded (where a block of the run ahead
// holds them, announced).
TEST_P(RecordedTimeFaultTest, AMirrorTakesNoLabelsTheClockHasNotLived)
{
    const ModelEvent start{K::Start, 7}, stop{K::Stop, 0, 0}, minute{K::Work, 60};
    const OwedRow rows[] = {
        // Ten minutes here, the other client's start reported an hour ahead (it ends this tracking), a minute later
        // its start reported a minute behind, ten minutes here.
        {"a start an hour ahead, then one behind the clock",
         ModelSequence{start} + repeat(10, minute) + ModelSequence{{K::Mirror, 3600, 60}, {K::Mirror, -60, 60}, start} +
             repeat(10, minute) + ModelSequence{stop},
         1200, 0},
        // Half an hour an hour ahead, set right, mirrored a minute, half an hour: its last minute over the labels
        // the run ahead began at.
        {"half an hour an hour ahead, the clock set right",
         ModelSequence{{K::Ahead, 1}, start} + repeat(30, minute) +
             ModelSequence{stop, {K::SetRight}, {K::Mirror, 0, 60}, start} + repeat(30, minute) + ModelSequence{stop},
         3540, 60},
    };
    expectFigures(rows);
}

// Each row is a paid break of 15 minutes from 10:00 whose clock is set back while it runs and that ends past its
// end: the break lasts its 15 minutes whatever the clock says (its paid seconds), the seconds after it are recorded
// as the break project's unpaid time up to the stop, and those lived again at the break's labels are announced.
TEST_P(RecordedTimeFaultTest, ABreakEndedPastItsEndAfterAClockStepKeepsItsOverrun)
{
    const ModelEvent start{K::Start, 7}, stop{K::Stop, 0, 0}, minute{K::Work, 60};
    const ModelSequence fiveMinutes = repeat(5, minute);
    const ModelSequence toTheBreak = ModelSequence{start} + fiveMinutes + ModelSequence{{K::Break, 15}} + fiveMinutes;
    struct BreakRow {
        OwedRow owed;
        long paid; // seconds recorded as paid break time
    };
    const BreakRow rows[] = {
        // Set back a minute at 10:05, stopped at 10:17 on the clock: 1,080 s of the break's own, 60 of them at labels
        // the break recorded before the step; the break ends at 10:14 on the clock.
        {{"set back a minute, stopped at 10:17",
          toTheBreak + ModelSequence{{K::Back, 60}} + repeat(12, minute) + ModelSequence{{K::Work, 59}, stop},
          300 + 1020, 60, "09:55:00"},
         840},
        {{"set back a minute, stopped at 10:19:30",
          toTheBreak + ModelSequence{{K::Back, 60}} + repeat(15, minute) + ModelSequence{{K::Work, 29}, stop},
          300 + 1170, 60, "09:55:00"},
         840},
        {{"set back five seconds, stopped at 10:18",
          toTheBreak + ModelSequence{{K::Back, 5}} + repeat(12, minute) + ModelSequence{{K::Work, 4}, minute, stop},
          300 + 1080, 5, "09:55:00"},
         895},
        {{"set back a minute, stopped a second past the moved end",
          toTheBreak + ModelSequence{{K::Back, 60}} + repeat(9, minute) +
              ModelSequence{{K::Work, 59}, {K::Work, 1}, stop},
          300 + 841, 60, "09:55:00"},
         840},
    };
    testing_support::Watchdog watchdog("the fixed sequences", std::chrono::seconds(120));
    for (const BreakRow& row : rows) {
        SCOPED_TRACE(row.owed.name);
        interval = 600;
        EXPECT_EQ(run(row.owed.events, GetParam(), at(row.owed.begin)), "") << describe(row.owed.events);
        EXPECT_EQ(recordedSeconds(backend.recorded), row.owed.recorded);
        EXPECT_EQ(announcedSeconds(), row.owed.announced);
        long paid = 0;
        for (const auto& block : backend.recorded)
            if (block.break_paid) paid += block.reading.tracked;
        EXPECT_EQ(paid, row.paid);
    }
}

// Each row is a break not ended within two hours of its start: it is abandoned there, and the time past that point
// is announced as discarded, whether a tick or a stop after a sleep finds it.
TEST_P(RecordedTimeFaultTest, ABreakAbandonedAfterTwoHoursAnnouncesTheTimePastIt)
{
    const ModelEvent start{K::Start, 8}, minute{K::Work, 60}, lunch{K::Break, 15};
    const OwedRow rows[] = {
        {"a tick a minute past the two hours", ModelSequence{start, lunch} + repeat(121, minute), 7200, 60},
        {"a stop after the machine slept through them", ModelSequence{start, lunch, {K::Sleep, 33869, 0}}, 7200,
         33869 - 7200},
    };
    expectFigures(rows);
}

// A break whose clock was set back behind its start cannot resume after a kill: the time after the last save, the
// downtime with it, is announced.
TEST_P(RecordedTimeFaultTest, ABreakThatCannotResumeAnnouncesItsOpenTime)
{
    const OwedRow rows[] = {
        // From 16:41:25, set back to 16:22:33: 447 s recorded up to the slot's end, then 1 + 470 s announced.
        {"set back behind the break's start, killed in the record of a slot",
         ModelSequence{{K::Start, 7}, {K::Break, 28}, {K::Back, 1132}, {K::KillInRecord, 470, 1 | 2 | 8}}, 447, 471,
         "16:41:25"},
    };
    expectFigures(rows);
}

INSTANTIATE_TEST_SUITE_P(BothLoops, RecordedTimeFaultTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "LegacyLoop" : "Session";
                         });

} // namespace
