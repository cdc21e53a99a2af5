// A model-based check of recorded time: seeded random event sequences (starts, switches, stops with each reason,
// work, idle spells, idle prompts answered each way, late and twice, a user who restarts by hand while a prompt is
// out, the machine asleep for minutes to days, on projects with idle detection and without, the clock set back and
// forward across slot ends and midnight, also while only a prompt is out, a clock run ahead and set right or set back
// into a gap of the time tracked or into time only announced as discarded, a crash and restart with the resume
// answer, given before or after a clock set back, a kill inside a record, the queued records sent, paid work breaks)
// run through the real tracker on the fake clock, one loop or the other, and after each sequence: no second recorded
// twice, no block outside its slot, no recorded second outside tracked time, recorded + discarded = tracked, no
// negative notice, and nothing recorded as work that no tick counted: no block but kept idle or resumed time covers a
// span without a tick of a work tracking longer than its idle rule takes (a minute without idle detection), in the
// run of the clock it passed in.
//
// Tracked time is counted by the model from the clock: while tracking runs or an idle prompt is out, every second
// the clock passes counts, each time it passes it: a clock set back passes seconds again, and a second lived again
// is owed as much as a new one (recorded where its label is free, also where only discarded time was announced,
// else announced as discarded). A crash counts its downtime, and the open resume prompt's, as tracked: the resume
// records that time or announces it as discarded. Every discard names a reason the user texts have words for
// (idle or limit).
//
// A crash while the user is away (an idle session, or an idle prompt out) leaves the time away to the prompts the
// restart asks again: the resume records none of it as work, and the prompt asked again for the open time away
// goes on as the one that died; one the user had not come back from (an idle session) ends at the ended run's last
// save, and the time from there is the resume's, as after a crash while tracking. Kept, it records no second past
// the last moment the ended run is known to have tracked: the wake of its prompt, or the idle start when the user
// had not come back.
#pragma once
#include "LoopStepper.h"
#include "TrackerFixture.h"
#include "core/Notifications.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tracker_testing {

struct ModelEvent {
    enum Kind {
        Start,     // a: project 7 or 8, or 9 without idle detection (a switch while tracking)
        Work,      // a seconds with input, one tick at the end
        Away,      // a seconds without input, one tick at the end
        Sleep,     // the machine sleeps a seconds (minutes to days); b: 1 the next tick sees input, 0 the stop comes first
        Back,      // the clock is set back a seconds, a tick (or a look of the prompts' watch) a second later
        Forward,   // the clock is set forward a seconds, then a tick with input
        // A tick's own work holds it a seconds (seconds to minutes) while the user works: the first call of the kind
        // b picks (the unsent blocks' save, the trace's keys, a record, a lookup under the backend's lock) within
        // the next ticks waits that long for the disk or the lock; under a limit or in a break, which may end the
        // tracking in the held tick, a lookup.
        Held,
        // The clock moves on b (2 or more) seconds, and the running tracking's next tick reads it a ms into its
        // second: the readings carry that fraction from then on.
        Fraction,
        Stop,      // b: the reason's index
        Answer,    // a: seconds of delay; b: bits keep 1, stop 2, twice 4
        Crash,     // a: seconds of downtime; b: bits resume 1, keep 2, late 4 (a minute), twice 8, back 16 (the
                   // prompt out a minute, the clock set back half an hour, a minute more)
        SignOutIn, // a suspend (stop to resume later), a seconds, the sign-in's resume
        Limit,     // a daily limit with a seconds left from now on (a < 0: none)
        // The clock corrected:
        Ahead,    // the clock runs a hours ahead: set forward, then a tick with input
        SetRight, // the clock is set right: back by what it ran ahead
        IntoGap,  // the clock is set back into a gap of the time tracked so far; a (per mille) picks where
        // While nothing is open, the clock is set back into time tracked so far at which no block was recorded, only
        // time announced as discarded (idle time, a resume's time not counted or declined, a limit's cut); a (per
        // mille) picks where.
        IntoAnnounced,
        // The process killed between a record and the save of what it records: work goes on until the next
        // slot's end (b bit 16: the user stops) and the process is killed in its record; a: seconds of downtime,
        // b: the resume answer's bits as for Crash.
        KillInRecord,
        Upload, // the queued records are delivered: a restart no longer finds them queued
        Break,  // a paid work break of a minutes begins (while tracking)
        // Another client's tracking begins a seconds ahead of this clock (a < 0: behind it) and is mirrored here b
        // seconds, then ends; a tracking here ends at the clock. While an idle prompt is out, its time ends at that
        // start as this clock lived it (behind the clock: not before the idle start, nor the end of the block the
        // tracking closed there, the clock's latest step back or a step forward of more than a day), and from there
        // on it is the other client's. The time of a prompt a start here or an earlier report ended already stays
        // the prompt's.
        Mirror,
        // The tracking here is suspended to resume later (a sign-out); five minutes on, another client's tracking is
        // reported begun a seconds ahead of this clock (a < 0: behind it), mirrored a minute and ended; b > 0: then
        // reported again begun b seconds before that start, mirrored a minute and ended; then the sign-in's resume,
        // answered "keep". The suspended time is this client's up to the first report's start as this clock lived it
        // (not before the suspend), and the other client's from there.
        SuspendedMirror,
        // A start of project b (7, 8 or 9) dated a seconds ahead of this clock: a caller's time read before the
        // clock was set back. It begins at the clock's reading.
        StartAhead,
    };
    Kind kind;
    long a = 0;
    long b = 0;
    std::string text() const;
};

using ModelSequence = std::vector<ModelEvent>;

// A random sequence of the given length.
ModelSequence randomSequence(std::mt19937& random, int length);
std::string describe(const ModelSequence& sequence);

class RecordedTimeModel : public TrackerFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The report interval of the next run (the setting, and the slots the blocks are checked against).
    int interval = 600;
    // Runs the sequence on a fresh store and tracker from `begin`; the failed invariant, or empty.
    std::string run(const ModelSequence& sequence, bool legacy, const boost::posix_time::ptime& begin);
    // The shortest failing sequence found by dropping events one at a time (bounded).
    ModelSequence shrink(ModelSequence sequence, bool legacy, const boost::posix_time::ptime& begin);
    // The seconds announced as discarded in the last run.
    long announcedSeconds();

private:
    void apply(const ModelEvent& event);
    void advanceTo(const boost::posix_time::ptime& to); // counts the move, ticks there when tracking
    void count(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to);
    // The running tracking has no tick from `from` to its next one at `to`: a span of work without a tick when it is
    // longer than the tracked project's idle rule takes and no break runs.
    void noteUnticked(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to);
    // The clock is set back, or the process dies keeping `kept` blocks: the blocks recorded from here on may hold the
    // labels of the spans without a tick noted so far (a later run of the clock, a restart's resumed blocks).
    void closeUnticked(std::size_t kept);
    void settle(); // answers and stops what is open
    // What the store holds at a moment, and the discards announced by then: what a kill there leaves.
    struct Kept {
        std::map<std::string, std::string> state;
        std::list<Kestrion::TrackedActivity> saved;
        std::vector<Kestrion::TrackedActivity> recorded;
        std::vector<Kestrion::TrackedActivity> queued;
        boost::posix_time::time_duration discarded;
        boost::posix_time::ptime idleSince; // an idle announced by then
    };
    Kept keptNow(); // under the backend's lock
    // The process dies (with what `kept` holds, else what the store holds now) and restarts after the downtime,
    // which counts as tracked when the process died tracking (a kill inside a record: unless the user stopped).
    void crash(long downtime, long answer, const Kept* kept = nullptr, bool killedTracking = false);
    // Where the user is away at a crash (an idle session, or the latest prompt out): not-a-date-time when not; with
    // the user's return when it is a prompt's.
    std::pair<boost::posix_time::ptime, boost::posix_time::ptime> awaySince();
    // After the resume of a crash: the prompts the restart asked again replace those of the process that died (the
    // one begun at `away`, woken at `awayWake` if the user had come back, goes on), and no resumed block the resume
    // recorded covers the time away from `since` on.
    void afterRestart(const boost::posix_time::ptime& away, const boost::posix_time::ptime& awayWake,
                      const boost::posix_time::ptime& since, std::size_t recordedBefore,
                      const boost::posix_time::ptime& restart);
    // The clock shapes and the kill inside a record.
    void moveClock(const ModelEvent& event);
    void killInRecord(const ModelEvent& event);
    void setClockBack(const boost::posix_time::ptime& to); // and a tick a second later while tracking
    // The labels tracked before now at which no block is recorded, in order.
    std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>>
    announcedBefore(const boost::posix_time::ptime& now);
    void answer(bool keep, bool stop, bool twice);
    // Another client's tracking begun, mirrored and ended.
    void mirror(const ModelEvent& event);
    // The same while this client's tracking is suspended (SuspendedMirror).
    void mirrorSuspended(const ModelEvent& event);
    // A start here of the project at `start` (not-a-date-time: the clock's reading; StartAhead: ahead of it).
    void startHere(unsigned int projectId, const boost::posix_time::ptime& start);
    // The sign-in's resume on a clock that reads `back`, answered "keep".
    void resumeKept(const boost::posix_time::ptime& back);
    // Another client's tracking begun at `start`, mirrored until the clock reads `stops`, and ended.
    void mirrorUntil(const boost::posix_time::ptime& start, const boost::posix_time::ptime& stops);
    // The first label tracked since the clock was last set back (a run of the clock: tracked labels that only go
    // forward); not-a-date-time when nothing was tracked.
    boost::posix_time::ptime runBegin() const;
    // The labels from `from` on that the current run of the clock tracked are no longer tracked here.
    void uncountFrom(const boost::posix_time::ptime& from);
    // Lets the clock reach `to` while only prompts are out: their watch looks at it each second up to `to`.
    void promptClockTo(const boost::posix_time::ptime& to);
    bool tracking();
    // settled: after the sequence, once nothing is open; else, after an event, what holds at any moment (no second
    // twice, none outside tracked time, recorded + discarded no more than tracked).
    std::string check(bool settled = true);
    // The held tick and the reading at a fraction of a second.
    void holdTick(const ModelEvent& event);
    void readAtFraction(const ModelEvent& event);
    // Every move of the clock sets it to a whole second, its label, and the readings' fraction.
    void setClock(const boost::posix_time::ptime& label);
    boost::posix_time::time_duration fraction{0, 0, 0};

    LoopStepper stepper;
    std::mutex mutex;
    bool input = true;
    bool ignoring = false; // discards of a tracker that a crash took away
    boost::posix_time::time_duration discarded;
    boost::posix_time::time_duration negative;
    Kestrion::IdleAnswer prompt; // the latest
    boost::posix_time::ptime promptStart; // its idle start
    boost::posix_time::ptime promptWake;  // the clock when it was asked
    boost::posix_time::ptime idleSince;   // an idle start not yet answered by a prompt
    // The idle start the tracking announced before the prompt, where the block before it ended: the prompt's own start
    // may lie inside that block when none of it was recorded, and those labels were settled as the block's.
    boost::posix_time::ptime promptIdleStarted;
    std::string awayFailure;              // what a resume after a crash while away recorded as work
    // The prompt asked again after a crash (its idle start), and the last moment the ended run was known to have
    // tracked it: a keep records nothing past it.
    boost::posix_time::ptime askedAgainStart, askedAgainKnown;
    std::vector<Kestrion::IdleAnswer> olderPrompts; // out still, each ended by a tracking begun since
    bool startedSincePrompt = false; // a tracking begun since the prompt owns the time from there
    bool resumedOnItsOwn = false; // the tracking the restart resumed without asking, over a prompt asked again, runs
    Kestrion::IdleAnswer resumePrompt;
    std::function<void()> unsubscribe;
    std::unique_ptr<Kestrion::ActivityTracker> current;
    Kestrion::Project project;
    std::set<Kestrion::NotificationSource> unnamedReasons; // discards under a reason without words
    boost::posix_time::ptime lastTick; // the clock when the running tracking last ticked
    boost::posix_time::time_duration ahead; // how far the clock runs ahead of the true time
    std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>> tracked;
    // Spans of work without a tick, and the blocks (by their index among those recorded) that must not cover them.
    struct Unticked {
        boost::posix_time::ptime from, to;
        std::size_t firstBlock, lastBlock;
    };
    std::vector<Unticked> unticked;
};

} // namespace tracker_testing
