// The tracking engine's owner of the current tracking: the active project, task, limit situation and work
// break; the running tracking, ticked on the tracker's sequence; the two times from which the unrecorded time is
// computed. It hands finished blocks to the backend, schedules the screenshot and end-of-slot work items and
// announces every change through the global notifications.
//
// Transitions (start, stop, break, restart, the restarts of the idle and resume answers) run as tasks on one
// sequence, the tracking's own: a caller there runs them at once, a caller elsewhere waits for them with a bound.
// The running tracking is a task on it that posts itself again a second later (the tick). A stop asked inside a
// tick is the next task, an answer given inside the ending tracking is queued behind its end. Readers get copies.
//
// Locks: stateLock guards activeProject, activeTask, limitInfo and breakInfo; timeLock guards trackingStart,
// lastActivityEnd, the mirrored client's last report and the copy of the running break's times that
// currentSessionDuration reads. stateLock is always taken first; both are held only for copies and assignments,
// never while a notification is emitted, the backend is called or a line is logged.
#pragma once
#include "core/RankedMutex.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/Task.h"
#include "core/Lifetime.h"
#include "core/Notifications.h"
#include "platform/Sequence.h"
#include "platform/WorkScheduler.h"
#include "tracker/AutomaticWindow.h"
#include "tracker/ClockPasses.h"
#include "tracker/RecordedSpans.h"
#include "tracker/SpinLock.h"
#include "tracker/TrackingBackend.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ImageHandling {
struct ImageData;
}

namespace core::tracker {
class Session;
}

namespace Kestrion {

struct TrackedActivity;
struct ScreenInfo;
struct RemoteTrackingState;

// Called with a time and NONE to advance the session, or with a reason to end it; true once it has ended.
using session_function_t = std::function<bool(const boost::posix_time::ptime&, NotificationSource)>;

// Screens whose images were saved and whose record was queued, counted by every tracker of the process (a capture
// that found no screen adds nothing).
extern std::atomic<uint64_t> screensQueued;
// Tracked seconds of the blocks handed to the backend as records, counted by every tracker of the process (what the
// ledger cut off as recorded already, or could not place, is not counted).
extern std::atomic<uint64_t> secondsRecorded;

// The state keys of the ledger: its spans (RecordedSpans' text), the end of recorded time, which a state of an
// older run keeps alone (every second before it counts as recorded then), and the passes of the clock (ClockPasses'
// text).
constexpr const char* RecordedSpansStateKey = "recorded_spans";
constexpr const char* RecordedUntilStateKey = "recorded_until";
constexpr const char* RecordedPassesStateKey = "recorded_passes";
// The state key of the idle spans not yet answered (an idle session that runs, a prompt that is out), each
// "start/wake/end/known" with the parts not known yet left empty, joined by ","; each time is followed by "@" and
// the pass of the clock it belongs to.
constexpr const char* IdleSpansStateKey = "idle_spans";

using ClockPass = ClockPasses::Pass;
// The pass of the clock that is current when an entry reaches the ledger.
constexpr ClockPass CurrentPass = ~ClockPass{0};
// The state key of the moment another client's tracking began while this client's trace was open (suspended):
// its open time ends there.
constexpr const char* TakenOverStateKey = "tracking_taken_over";

// The temporary project that stands for a running work break of the policy.
Project makeWorkBreakProject(const BreakPolicy& policy);

class ActivityTracker {
public:
    // Keeps the scheduler on which its work items and its sequence run; touches no file. Connects the
    // tracking notifications to the metrics bus (once per process).
    explicit ActivityTracker(WorkScheduler& scheduler);
    // Does not stop tracking; ends the sequence (waits for a task that runs on it).
    virtual ~ActivityTracker();
    ActivityTracker(const ActivityTracker&) = delete;
    ActivityTracker& operator=(const ActivityTracker&) = delete;

    // An idle span not yet answered: its start; the wake once the user came back (its prompt is out); its end once
    // a tracking began since the wake, here or on another client; for a prompt asked again after a restart, the last
    // moment the ended run is known to have tracked it (a keep records nothing past it). Each in its pass.
    using Moment = ClockPasses::Moment;
    struct IdleSpan {
        Moment start, wake, end, known;
    };

    // True from the start of a tracking (also before its first tick ran) until its end has run.
    virtual bool isTracking();
    // True while the watch of the prompts looks at the clock each second (a prompt is out, no tracking runs).
    bool watchingClock() const { return watching.load(); }
    // Starts a session on the project and task after the ordered checks; a refusal is announced
    // (trackingStartRefused), written as an audit line and answered false. start not-a-date-time: now.
    virtual bool StartTracking(const Project& project, const Task& task, NotificationSource source,
                               boost::posix_time::ptime start, const boost::posix_time::ptime& end);
    // True when not tracking or stopped; false only for the user's stop of a mirrored tracking. From another
    // thread than the sequence's it returns once the tracking has ended.
    virtual bool StopTracking(NotificationSource reason, const boost::posix_time::ptime& at);
    virtual bool StartBreak(const BreakPolicy& policy, const boost::posix_time::ptime& at);
    virtual bool RestartTracking(const boost::posix_time::ptime& at);
    virtual void ScheduleCapture(std::function<void()> capture);
    // Passes the block through the ledger of recorded time as one of the current pass of the clock (seconds this
    // pass recorded or settled already are cut off silently: the block is pushed again; the rest is split where it
    // would pass a block's 16-bit count), moves lastActivityEnd to the end of what was admitted, and hands the pieces
    // to the backend with the ledger's spans, saved in the same step. Seconds that cannot be placed, lived again at
    // labels at which an earlier pass recorded a block (not those at which it only announced time) or before the
    // ledger's floor, are announced as discarded. A block without a tracked second is dropped.
    virtual void PushActivity(const TrackedActivity& block);
    // The end of recorded time: the latest recorded or settled second plus one, here or by an earlier run;
    // not-a-date-time when nothing is known.
    boost::posix_time::ptime recordedUntil();
    // Announces the seconds of [from, to) that the pass has not settled yet as discarded for the reason (nothing
    // when there are none) and enters them in the ledger as the pass's announced seconds: no block of it records
    // them later, and another pass's may. Their length.
    boost::posix_time::time_duration discardSpan(const boost::posix_time::ptime& from,
                                                 const boost::posix_time::ptime& to, NotificationSource reason,
                                                 ClockPass pass = CurrentPass);
    // Enters [from, to) in the ledger as recorded (by another client), without an announcement, but for the labels
    // this client's time away holds (heldAway): their answer settles them.
    void settleSpan(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to);
    // Announces the idle span begun at `start` as discarded up to `to` (IDLE): it ended before the user came back,
    // so no answer keeps it.
    void discardIdleSpan(const boost::posix_time::ptime& start, const boost::posix_time::ptime& to);
    // The running tracking goes on from `from` after the clock was set back behind its latest tick: a new pass of the
    // clock begins there, saved with the trace's start `since` (none: the trace is not a work tracking's) and no
    // unsent block; its uncounted time (the limits, the session's duration) counts from `from`.
    void noteClockSetBack(const boost::posix_time::ptime& from, const boost::posix_time::ptime& since);
    // The same after the clock was set forward further than a tracking counts (loops::LongestTrackedGap): the pass
    // goes on, and the uncounted time counts from `from`.
    void noteClockSetForward(const boost::posix_time::ptime& from, const boost::posix_time::ptime& since);
    // A reading of the clock: one behind the latest reading of the current pass begins a new pass (when mayBegin;
    // the running tracking's ticks find their own steps back), saved at once. Answers the reading in whole seconds
    // and the pass it is of.
    Moment observeClock(const boost::posix_time::ptime& now, bool mayBegin);
    // The current pass of the clock, and a label in it.
    ClockPass currentPass();
    // The latest reading of the current pass (a look at the clock, or the end of what the pass entered);
    // not-a-date-time before the first.
    boost::posix_time::ptime latestReading();
    // Where the running tracking's own work on the sequence ended on the clock: that of its start, or of its latest
    // tick, with all they saved or waited for (a disk or a lock may hold either for minutes). The reading when the
    // work began plus what the steady clock counted while it ran (a suspend, or a clock set meanwhile, is no work),
    // never past the clock's reading at its end; not-a-date-time before the first. While a stop asked from elsewhere
    // ends the tracking, no later than where that work had reached when the stop was asked: the user stopped there.
    // Of the sequence only.
    boost::posix_time::ptime trackingWorkEnd() const;
    // Where the tracking's own work that runs now (a tick, a start) has reached on the clock, measured as its end is:
    // an end that a tick decides after its saves or waits comes there. Not-a-date-time before the first work. Of the
    // sequence only.
    boost::posix_time::ptime trackingWorkReached() const;
    Moment momentAt(const boost::posix_time::ptime& t);
    // A start as this clock has lived it, in the current pass: one dated past the second of the latest reading (another
    // client's clock, this one set back, a caller's time) at that reading. Only there does it end the time before it.
    // look: the reading is a look at the clock now (a tracking's own start was read by its start, whose ticks look
    // from there on).
    Moment livedStart(const boost::posix_time::ptime& start, bool look);
    // now: wake the uploader at once; else a one-shot "End of Slot Notify" after the stagger delay.
    virtual void ScheduleSlotNotify(bool now);
    // The session function of a tracking that starts now (the tracking session of the main set).
    virtual session_function_t setupTimeTracker(NotificationSource source, const boost::posix_time::ptime& start);
    // Calls the function once at now; unless that ended the tracking, ticks it once a second on the sequence.
    virtual bool startSession(session_function_t function, const boost::posix_time::ptime& now);

    // Selection without tracking. setActiveProject answers false for an inactive task.
    bool setActiveProject(const Project& project, const LimitInfo& limits, const Task& task, bool tellBackend);
    void updateActiveProject(const Project& project);
    void reset();
    // 0 allowed, 1 refused, 2 permission still to be asked.
    int checkPermission(bool required, bool consent, unsigned int feature);

    // Session builders: the main, break and idle sets.
    session_function_t setupWorkTracker(NotificationSource source, const boost::posix_time::ptime& start);
    session_function_t setupBreakTracker(NotificationSource source, const boost::posix_time::ptime& start);
    session_function_t setupIdleTracker(NotificationSource source, const boost::posix_time::ptime& start);
    session_function_t setupTracker(core::tracker::Session session);
    // Ends the running session with the reason at `now`, the moment the stop was asked; inside a tick the end is
    // the next task, at the tick's reading.
    void stopSession(const boost::posix_time::ptime& now, NotificationSource reason);

    // ---- The older single loops (ActivityTrackerLoops.cpp, LegacyTrackingLoop.cpp, SlaveTrackingLoop.cpp): each
    // is set up by the second call of its session function and runs one iteration a tick.
    // The session function of a mirrored tracking of another client (source SLAVE).
    session_function_t setupSlaveTracker(NotificationSource source, const boost::posix_time::ptime& start,
                                         const boost::posix_time::ptime& end);

    // Screenshots: one capture per project and sub-slot on the "capture" work item.
    void ScheduleScreenShot(unsigned int projectId, const boost::posix_time::ptime& slot,
                            const boost::posix_time::ptime& now, int blur);
    void CaptureScreenShot(unsigned int projectId, const boost::posix_time::ptime& slot,
                           const boost::posix_time::ptime& now, int blur);
    void PushScreenShot(unsigned int projectId, boost::posix_time::ptime slot, boost::posix_time::ptime now,
                        const ImageHandling::ImageData& image, const ScreenInfo& screen, float scale, int blur);

    // Copies of the current state; "now" is the caller's time in whole seconds.
    Project getActiveProject(const boost::posix_time::ptime& now);
    unsigned int getActiveProjectId();
    Task getActiveTask();
    unsigned int getActiveTaskId();
    LimitInfo getLimitInfo(const boost::posix_time::ptime& now);
    BreakInfo getBreakInfo();
    boost::posix_time::time_duration getProjectTrackedTime(const boost::posix_time::ptime& now);
    // The time not yet handed to the backend (0 when not tracking; break time counts only when paid).
    boost::posix_time::time_duration currentSessionDuration(const boost::posix_time::ptime& now);
    boost::posix_time::time_duration getTrackingElapsed(const boost::posix_time::ptime& now);
    boost::posix_time::ptime getTrackingStart();
    NotificationSource trackingSource() const { return trackingSource_.load(); }
    bool isTrackingOrIdle();

    // Replace a part of the state, then announce it.
    void updateActiveTask(const Task& task);
    void updateLimitInfo(const LimitInfo& info);
    // Takes the changed policy of the running break (same break id only); announces in every case.
    void updateBreakInfo(const BreakPolicy& policy);

    void NotifyNotAllowedOnSlave();
    void NotifyIdle(const Project& project, const Task& task, const boost::posix_time::ptime& idleStart);

    // Idle answers, past time blocks, resume after a restart and the mirror of another client's tracking.
    // The answer of one prompt: its first call is carried out, later ones are logged and do nothing.
    static IdleAnswer answeredOnce(IdleAnswer answer, const char* prompt);
    // Records the idle duration and raises the idle prompt, whose answer goes to HandleIdleResponse.
    void NotifyIdleWake(const Project& project, const Task& task, const boost::posix_time::ptime& idleStart,
                        const boost::posix_time::ptime& wake);
    // Records the idle time (keep) or announces it as discarded, refreshes the limits and restarts tracking
    // unless stop was chosen, a limit cut the kept time or the named project may not take it.
    void HandleIdleResponse(unsigned int projectId, unsigned int taskId, int interval,
                            const boost::posix_time::ptime& idleStart, const boost::posix_time::ptime& wake,
                            const boost::posix_time::ptime& answerTime, bool keep, bool stop);
    // HandleIdleResponse for the prompt whose wake is of the pass (a prompt's own answer: after a clock set back,
    // another prompt may bear the same labels); HandleIdleResponse takes the latest prompt of the labels.
    void handleIdleAnswer(unsigned int projectId, unsigned int taskId, int interval,
                          const boost::posix_time::ptime& idleStart, const Moment& wake,
                          const boost::posix_time::ptime& answerTime, bool keep, bool stop);
    // Records [start, stop) slot by slot as ordinary blocks of the pass under the limits and the break; false when
    // part of it was discarded (announced through timeDiscarded).
    bool RecordTimeBlock(const boost::posix_time::ptime& start, const boost::posix_time::ptime& stop,
                         unsigned int projectId, unsigned int taskId, const BreakInfo& breakInfo, uint32_t flags,
                         int interval, ClockPass pass = CurrentPass);
    // PushActivity for a block of the pass.
    void pushActivity(const TrackedActivity& block, ClockPass pass);
    // The resume decision after a sign-in over the persisted trace; true only when HandleResumeResponse ran
    // to its end.
    bool ResumeTracking(const boost::posix_time::time_duration& keep, const boost::posix_time::time_duration& discard,
                        const boost::posix_time::ptime& now);
    // A kept open time is recorded up to knownUntil at most, the last moment the previous run is known to have
    // tracked (not-a-date-time: up to stop); the rest is announced discarded.
    bool HandleResumeResponse(const boost::posix_time::ptime& start, boost::posix_time::ptime stop, bool resume,
                              bool keep, unsigned int projectId, unsigned int taskId, const BreakInfo& breakInfo,
                              const boost::posix_time::ptime& knownUntil = boost::posix_time::ptime());
    // Rolls the time another client has tracked since the last roll into the cached totals (slave tracking).
    void ApplyRemoteTrackingState(const RemoteTrackingState& state);
    // Counts the mirrored client's time from lastActivityEnd up to `until` into the backend's cached totals as
    // blocks of the project and task, each within its 16-bit count, logged after `line`.
    void countMirrored(unsigned int projectId, unsigned int taskId, const boost::posix_time::ptime& until,
                       const char* line);
    // The saved moment up to which the cached totals count time recorded or mirrored here; not-a-date-time when
    // none is known or it lies ahead.
    boost::posix_time::ptime countedUntil();

    // The automatic start/stop window at a time for the project's organisation; kind 0 when none governs it.
    core::tracker::AutomaticWindow automaticWindow(const Project& project, const boost::posix_time::ptime& at);
    // A backend exists, finished its start-up and is not shutting down.
    static bool backendAvailable();

    // Limits: the time left under the project's limits at t (false when none applies), blocks cut at the
    // limits, and how far a block runs past the automatic-stop window that holds its start.
    bool GetLimitRemaining(const Project& project, const boost::posix_time::ptime& t,
                           boost::posix_time::time_duration& remaining);
    boost::posix_time::ptime AdjustForLimits(unsigned int projectId, const boost::posix_time::ptime& start,
                                             boost::posix_time::ptime end,
                                             boost::posix_time::time_duration& discarded);
    bool autoStopOverrun(const Project& project, const boost::posix_time::ptime& start,
                         const boost::posix_time::ptime& end, boost::posix_time::time_duration& overrun) const;
    boost::posix_time::ptime AdjustForAutoStopLimits(unsigned int projectId, const boost::posix_time::ptime& start,
                                                     boost::posix_time::ptime end,
                                                     boost::posix_time::time_duration& discarded,
                                                     bool* adjusted) const;

    // Session feature bits.
    uint32_t sessionFeatureFlags();
    uint32_t projectFeatureFlags(const Project& project);
    uint32_t projectFeatureFlagsById(unsigned int projectId);
    // Asks for the permissions of the project's required features that the platform supports.
    void requestFeaturePermissions(const Project& project);
    static uint32_t requiredFeatureMask(uint32_t flags);

    // Activity slots. start receives the start of the slot holding t (t itself when exact), next its end.
    static void CalculateActivitySlot(const boost::posix_time::ptime& t, int interval, boost::posix_time::ptime& start,
                                      boost::posix_time::ptime& next, bool exact);
    // The end of the slot holding t, without a line (for the slots a step of the clock passes over).
    static boost::posix_time::ptime activitySlotEnd(const boost::posix_time::ptime& t, int interval);
    // The screenshot sub-slot holding t (whole seconds) and a random moment between 10 % and 90 % of the rest
    // of it, drawn from the calling thread's engine.
    static void CalculateScreenSlot(const boost::posix_time::ptime& t, int interval, int frequency,
                                    boost::posix_time::ptime& slotStart, boost::posix_time::ptime& shotTime);
    // Length of a screenshot sub-slot: interval / frequency, rounded up.
    static int screenSubSlotSeconds(int interval, int frequency);

    // The persisted trace of the running tracking in the store's key-value state: one save per transition, each
    // kept by the store when the disk refuses it (logged) and saved with a later change; nothing is thrown.
    // "tracking_since" with "tracking_stopped" holding the mark of a stop asked for and not ended yet (empty when
    // none), so that a restart after a crash inside the stop completes it. The save that ends the trace of a stop
    // a restart found (since not-a-date-time) also reports that stop, dated at its mark, unless the newest queued
    // report is of it already.
    void saveTrackingSince(const boost::posix_time::ptime& since);
    // A start: "tracking_since", the empty "tracking_stopped" and the selection ("last_project", ...).
    void saveTrackingStarted(const boost::posix_time::ptime& since);
    // An end: "tracking_since" (empty, or where a later resume begins) with the empty "tracking_stopped", and the
    // end's report queued in the same step of the store (no upload takes it before the save); the final save of a
    // tracking, which may use the room the store keeps for it on a full disk.
    void saveTrackingEnded(const boost::posix_time::ptime& since, const TrackingStateData& report);
    // The user went idle at idleStart: no work is open from there (the empty "tracking_since"), and the idle span
    // is open until it is answered.
    // `seen`: the reading at which the idle was found, saved with it (not-a-date-time: none).
    void saveTrackingIdle(const boost::posix_time::ptime& idleStart,
                          const boost::posix_time::ptime& seen = boost::posix_time::ptime());
    // The user is still away at the reading: one is saved every 10 s while away, so that a restart knows up to when
    // the ended run saw the idle time.
    void noteStillAway(const boost::posix_time::ptime& at);
    void saveTrackingStopped(const boost::posix_time::ptime& at);
    bool loadTrackingStopped(boost::posix_time::ptime& at);
    // A restart found the mark of a stop that did not end: the trace's saves keep it up to the one that ends the
    // trace, which reports the stop.
    void noteUnendedStop(const boost::posix_time::ptime& at);
    // Saves the blocks not yet recorded plus the running block cut at now (when it has started).
    void notifyPendingActivity(const std::list<TrackedActivity>& blocks, const TrackedActivity& running,
                               const boost::posix_time::ptime& now);

protected:
    // The ledger: the pieces of the block of the pass that cover no settled second, each within a block's 16-bit
    // count, entered as recorded; `unplaced` receives the block's seconds that cannot be placed: lived again at
    // labels at which another pass recorded a block, or before the floor. Loads the ledger first.
    std::list<TrackedActivity> admitBlock(const TrackedActivity& block, ClockPass pass,
                                          boost::posix_time::time_duration& unplaced);
    // Enters [from, to) as the pass's, recorded or announced (its open parts as pieces of the block, when given): the
    // length of its open parts (free to it), of those that hold another pass's recorded block, and of its part
    // before the floor. ownClock: the span's labels are this client's clock's, whose latest reading its end reaches.
    struct Entered {
        boost::posix_time::time_duration open;
        boost::posix_time::time_duration relived;
        boost::posix_time::time_duration beforeFloor;
    };
    Entered enterOpen(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to,
                      std::list<TrackedActivity>* pieces, const TrackedActivity* block, ClockPass pass,
                      RecordedSpans::As as, bool ownClock = true);
    // The passes that may still enter seconds they hold: the current one, and those of the open idle spans' starts
    // (a prompt's keep or discard leaves out what its pass settled inside it). Takes timeLock, then ledgerLock.
    std::vector<ClockPass> openPasses();
    // The pieces of time between two moments, pass by pass (ClockPasses::pieces).
    std::vector<ClockPasses::Piece> piecesBetween(const Moment& from, const Moment& to);
    // The parts of the pieces that their own pass has not settled yet (a span without a tick inside them was
    // announced): what a record of them would add.
    std::vector<ClockPasses::Piece> unsettledParts(const std::vector<ClockPasses::Piece>& pieces);
    // Discards each piece for the reason.
    void discardPieces(const std::vector<ClockPasses::Piece>& pieces, NotificationSource reason);
    // Keeps the pieces: records each as a past time block of its pass (false when one was not recorded whole).
    bool recordPieces(const std::vector<ClockPasses::Piece>& pieces, unsigned int projectId, unsigned int taskId,
                      const BreakInfo& breakInfo, uint32_t flags, int interval);
    // Saves the ledger with the values, in one save (under the store's lock: the latest spans).
    void persistLedgerWith(TrackingBackend::StateValues values);
    // noteClockSetBack (a new pass) or noteClockSetForward.
    void noteClockStep(const boost::posix_time::ptime& from, const boost::posix_time::ptime& since, bool newPass);
    // The watch of the prompts: while a prompt is out and no tracking runs, a look at the clock each second on the
    // sequence, so that an answer on a clock set back knows the latest reading before the step.
    void watchPrompts();
    void watchTick();
    bool promptsOut();
    // The state values of the ledger as it is, for a save (called under the store's lock).
    TrackingBackend::StateValues ledgerState();
    // Saves the ledger when it changed since the last save.
    void persistLedger();
    // Reads the saved spans (or an older run's end of recorded time) and the records still queued, once.
    void loadLedger();

    // The times of a running break that currentSessionDuration needs, kept beside breakInfo under timeLock.
    struct BreakTimes {
        bool running = false;
        bool paid = false;
        boost::posix_time::ptime start;
        boost::posix_time::time_duration duration;
    };

    // Assigns breakInfo (stateLock held by the caller) and its times copy.
    void assignBreakInfo(const BreakInfo& info);
    // currentSessionDuration for a known tracking state; takes timeLock only.
    boost::posix_time::time_duration sessionDuration(const boost::posix_time::ptime& now, bool tracking);
    // The end of a tracking: persisted trace, refreshed selection, notifications, report, audit line.
    void endTracking(const core::tracker::Session& session, const boost::posix_time::ptime& now);
    // The refusal of a start: notification, audit line.
    bool refuseStart(const Project& project, const Task& task, const LimitInfo& limits, NotificationSource reason,
                     const std::string& text);
    // The start checks that follow the selection and the limits; a refusal is announced (notification, audit
    // line) and its reason answered, NONE when the start may go on. lockedAt is the time the timesheet lock
    // is tested against.
    NotificationSource startRefusal(const Project& project, const Task& task, const LimitInfo& limits,
                                    NotificationSource source, const boost::posix_time::ptime& lockedAt);
    // The same checks for time recorded after the fact for the named project and task from the first piece's start
    // on; the refused pieces are announced as discarded with the reason. NONE when they may be recorded.
    NotificationSource timeBlockRefusal(unsigned int projectId, unsigned int taskId, NotificationSource source,
                                        const std::vector<ClockPasses::Piece>& pieces);
    // Sets the start of a tracking (its clamped start): trackingStart, lastActivityEnd and the starts a kept idle
    // span ends at.
    void noteTrackingStart(const boost::posix_time::ptime& start);
    // Notes a return from idle at the wake: the starts that follow it end its kept span.
    void noteWake(const Moment& wake);
    // The start of the first tracking begun after the wake was noted (by its label when it was not); not-a-date-
    // time when none.
    Moment firstStartSince(const Moment& wake);

    // ---- Time while the user is away, across a restart (ActivityTrackerAway.cpp).
    // The user came back at the wake from the idle span begun at idleStart: the starts that follow end it. A prompt's
    // span is told by its labels and the pass of its wake: after a clock set back, another prompt may bear the same
    // labels.
    void noteIdleWake(const boost::posix_time::ptime& idleStart, const Moment& wake);
    // Raises the idle prompt of the span, whose answer goes to HandleIdleResponse.
    void askIdle(const Project& project, const Task& task, const boost::posix_time::ptime& idleStart,
                 const Moment& wake);
    // The open idle span begun at idleStart and woken at wake (not-a-date-time: not yet), as it is; false when there
    // is none.
    bool findIdleSpan(const boost::posix_time::ptime& idleStart, const Moment& wake, IdleSpan& span);
    // Carries out an idle answer read at readAt whose time ends at the moment answered (see HandleIdleResponse).
    void answerIdle(unsigned int projectId, unsigned int taskId, int interval, const boost::posix_time::ptime& idleStart,
                    const Moment& wake, const Moment& answered, const Moment& readAt, bool keep, bool stop);
    // The idle span begun at idleStart and woken at wake was answered: it is no longer open.
    void closeIdleSpan(const boost::posix_time::ptime& idleStart, const Moment& wake);
    // A start here at `start` ends every idle span whose prompt is out (timeLock held by the caller).
    void endIdleSpans(const Moment& start);
    // The persisted form of the open idle spans (timeLock held by the caller).
    std::string idleSpansText() const;
    // Saves the open idle spans with the other values, as one save; a refused save is kept (logged with `failed`).
    // With a report (only with last), the report is queued in the same step of the store.
    void saveWithIdleSpans(std::vector<std::pair<std::string, std::string>> values, bool last, const char* failed,
                           const TrackingStateData* report = nullptr);
    // Another client's tracking began at `start` (a mirror starts): it ends the idle spans whose prompt is out, and
    // the open time of this client's suspended trace, as a start here does.
    void noteMirrorStart(const boost::posix_time::ptime& start);
    // The labels of the current pass that this client's time away holds until it is answered, in order and joined:
    // the open idle spans' (up to their end, else the latest reading) and the open time of a trace left open without
    // a tracking (up to where another client took over, else the latest reading).
    std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>> heldAway();
    // Where another client's tracking ended this client's trace; not-a-date-time when none did.
    boost::posix_time::ptime takenOverAt();
    // The open time of a trace from `since` to `stop`: it starts after what is counted here already (up to where
    // another client took over), and ends at the stop or where another client took over (never before it starts).
    boost::posix_time::ptime openTimeStart(const boost::posix_time::ptime& since);
    boost::posix_time::ptime openTimeEnd(const boost::posix_time::ptime& start, const boost::posix_time::ptime& stop);
    // The resume of the idle spans an earlier run left open: each is asked again, or announced discarded when it
    // reaches the discard threshold or a stop ended it. A span the user had not come back from ends at the ended
    // run's last saved reading (lastSeen), from which the trace is open, unless a stop ended it.
    void resumeIdleSpans(const boost::posix_time::time_duration& discard, const boost::posix_time::ptime& now,
                         const boost::posix_time::ptime& lastSeen);
    // Takes the active project and its limits fresh from the backend into the state and answers them.
    std::pair<Project, LimitInfo> reloadSelection();
    // The same, then announces them.
    void refreshSelection();
    // Emits projectLimitsChanged and activeProjectChanged with the accessors' values at the time.
    void notifyLimitsAndProject();
    void notifyActiveProject();

    // The tracking as readers see it: Starting from the start until its first tick ran.
    enum class Tracking : int { Stopped, Starting, Running };
    // What the sequence runs of the tracking's session function: its first call (inside the start), a tick, or
    // its end.
    enum class Phase { None, FirstCall, Tick, Ending };
    // Runs the transition on the sequence: at once when called there, else waits for it with the bound (false
    // when the bound passed).
    bool transition(const std::function<bool()>& function);
    // The transitions themselves, on the sequence.
    bool startNow(const Project& project, const Task& task, NotificationSource source, boost::posix_time::ptime start,
                  const boost::posix_time::ptime& end);
    bool stopNow(NotificationSource reason, const boost::posix_time::ptime& at);
    bool startSessionNow(session_function_t function, const boost::posix_time::ptime& now);
    // Announces the open time of a resume that is not kept as discarded, from the end of recorded time on.
    void discardOpenTime(const Moment& since, const Moment& stop);
    // A resume on a clock that reads `now`, behind the last moment the ended run is known to have tracked: the time
    // after that moment, not recorded, is announced as far as the ended run's readings measure it, and said to be
    // of a length that could not be measured.
    void announceUnmeasured(const Moment& knownUntil, const boost::posix_time::ptime& now);
    // Records the kept open time from start to stop up to the last moment known tracked and announces the rest as
    // discarded; false when the part to record could not be recorded whole.
    bool keepOpenTime(const Moment& start, const Moment& stop, const Moment& knownUntil, unsigned int projectId,
                      unsigned int taskId, const BreakInfo& breakInfo);
    // HandleResumeResponse over moments: the open time runs from start to stop (not-a-date-time: the answer's
    // time), and nothing past knownUntil (not-a-date-time: none) is recorded. behindAt: the reading of a restart
    // that asked on a clock behind knownUntil (not-a-date-time: none), from which the answer's time is measured.
    bool resumeResponse(const Moment& start, Moment stop, bool resume, bool keep, unsigned int projectId,
                        unsigned int taskId, const BreakInfo& breakInfo, const Moment& knownUntil,
                        const Moment& behindAt = Moment{});
    bool restartAfterResume(unsigned int projectId, unsigned int taskId, const BreakInfo& breakInfo, bool keep,
                            const boost::posix_time::ptime& stop);
    // "Stop" answered to an idle prompt a restart asked again, at `at`: the tracking that restart resumed on its own
    // meanwhile ends, unless it has ended or another began since (the user's own); one it is still deciding does not
    // begin.
    void stopAskedAgainResume(const boost::posix_time::ptime& at);
    // StopTracking, when `still` (run on the sequence; empty: always) finds the tracking to stop running.
    bool stopWhen(NotificationSource reason, const boost::posix_time::ptime& at, const std::function<bool()>& still);
    // Calls the session function with NONE as a tick; true when the tracking ended in it.
    bool runTick(const boost::posix_time::ptime& now);
    // The tracking's own work on the sequence (a start, a tick) begins at the reading of the clock, or ends: its end
    // is trackingWorkEnd, which the clock's pass has seen.
    void beginWork(const boost::posix_time::ptime& reading);
    void endWork();
    // The task of a tick of the tracking of the generation, which posts the next one a second later.
    void tick(uint64_t ofTracking);
    // Ends the running tracking with the reason (its first tick runs before, when it has not yet).
    void endRunning(const boost::posix_time::ptime& now, NotificationSource reason);
    // The tracking has ended: no tick of it runs any more.
    void trackingEnded();
    // Ends the session whose tick threw, at once, and announces its end.
    void endFailedTick(const boost::posix_time::ptime& now);
    void endSession(const boost::posix_time::ptime& now, NotificationSource reason);
    // Inside the running tracking's calls of its session function (a tick or its end).
    bool insideTracking() const { return phase == Phase::Tick || phase == Phase::Ending; }

    // Stops asked from elsewhere so far: an answer queued behind the end of a tracking that sees a later one does
    // not restart tracking (the stop, queued behind the answer, would find nothing).
    std::atomic<unsigned> stopsAsked{0};
    std::atomic<Tracking> tracking_{Tracking::Stopped};
    WorkScheduler& scheduler;
    // Of the sequence only.
    Phase phase = Phase::None;
    uint64_t generation = 0;             // trackings started; a queued tick or end of an earlier one does nothing
    Sequence::TaskId nextTick = 0;       // the running tracking's next tick
    boost::posix_time::ptime tickNow;    // the time of the running tick
    // Where the tracking's latest work began: the clock's reading and the steady clock's; and where it ended.
    boost::posix_time::ptime workBegan;
    boost::posix_time::time_duration workBeganSteady;
    boost::posix_time::ptime workEnd;
    boost::posix_time::time_duration workEndSteady; // the steady clock's reading there
    boost::posix_time::ptime workEndFrom;           // where the work that ended there began
    // The steady clock's reading when the stop that runs now was asked from elsewhere; not-a-date-time without one.
    boost::posix_time::time_duration stopAskedSteady{boost::posix_time::not_a_date_time};
    bool stopPending = false;            // a stop was asked in the running call of the session function
    NotificationSource stopReason = NotificationSource::NONE; // its reason (the last one asked)
    WorkScheduler::Work captureWork;
    WorkScheduler::Definition workDefinition;
    RankedMutex<SpinLock> stateLock{LockRank::TrackerState};
    RankedMutex<SpinLock> timeLock{LockRank::TrackerTime};
    Project activeProject;
    Task activeTask;
    LimitInfo limitInfo;
    BreakInfo breakInfo;
    std::atomic<NotificationSource> trackingSource_{NotificationSource::NONE};
    boost::posix_time::ptime trackingStart;
    std::atomic<int64_t> idleSeconds{0}; // the last idle prompt's wake time minus idle start
    boost::posix_time::ptime lastActivityEnd;
    boost::posix_time::ptime mirroredReport; // the last report of the client a mirror follows; under timeLock
    // The mark of a stop asked for and not ended yet, and whether it is one a restart found; under timeLock.
    struct StopMark {
        boost::posix_time::ptime at;
        bool found = false;
    } stopMark;
    // The ledger, under ledgerLock (taken last, also under the store's lock while its text is saved): the spans
    // recorded or settled; whether the saved state was read; its changes, and how many of them the last save holds.
    RankedMutex<SpinLock> ledgerLock{LockRank::TrackerLedger};
    RecordedSpans ledger;
    ClockPasses passes;
    bool ledgerLoaded = false;
    uint64_t ledgerChanges = 0;
    uint64_t ledgerSavedChanges = 0;
    std::list<std::pair<uint64_t, Moment>> recentStarts; // the last starts by number, oldest first
    uint64_t startsNoted = 0;
    // The last wakes, each a label and its pass, with the starts noted before each.
    std::map<std::pair<boost::posix_time::ptime, ClockPass>, uint64_t> wakes;
    std::vector<IdleSpan> idleSpans;                    // open, oldest first; under timeLock
    // The restart's own resume while the idle prompts it asked again are out: whether it is being decided, whether one
    // of them was answered "stop" meanwhile, and the generation of the tracking it resumed (0: none); under timeLock.
    struct AskedAgainResume {
        bool deciding = false;
        bool stopped = false;
        uint64_t tracking = 0;
    } askedAgainResume;
    boost::posix_time::ptime awaySavedAt;               // the reading last saved while away; under timeLock
    // One writer of the saved idle spans at a time: each save writes the spans as they are when it is made.
    RankedMutex<> idleSpansWriter{LockRank::TrackerIdleSpans};
    BreakTimes breakTimes; // under timeLock
    std::map<unsigned int, boost::posix_time::ptime> lastScreenSlots;
    std::atomic<uint64_t> screenSequence{0}; // keeps screenshot file names of one second and display apart
    std::atomic<bool> watching{false};       // the watch of the prompts has a look queued on the sequence
    std::atomic<int> resumePromptsOut{0};    // resume prompts not answered yet
    session_function_t sessionFunction; // of the sequence only

    // The older single loops.
    friend class TrackingLoopSupport;
    friend class LegacyTrackingLoop;
    friend class SlaveTrackingLoop;

    // Its tasks end before the members they use go.
    Sequence sequence;
    // Last, ended first: a prompt's answer that comes after the tracker went returns without touching it.
    Lifetime lifetime;
};

} // namespace Kestrion
