// The persistent store of records and settings in the data folder: the folders of the selected server and of
// the open user profile, the thirteen pending-upload queues, the key-value state, the account token and the
// cached account data. One instance, built by the component factory.
#pragma once
#include "core/RankedMutex.h"
#include "model/ActivityData.h"
#include "model/LocationData.h"
#include "model/LocationFeatureState.h"
#include "model/NoteData.h"
#include "model/ScreenData.h"
#include "model/TaskNoteData.h"
#include "model/TaskRequests.h"
#include "model/TrackingFeatureState.h"
#include "model/TrackingStateData.h"
#include "model/UserInfo.h"
#include "storage/AccountToken.h"
#include "core/FileIO.h"
#include "storage/QueueRemovalLog.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace Kestrion {

class OrganizationMap;
class ProjectMap;
class TaskMap;
class SiteMap;
class ShiftPeriodMap;
class BreakPolicies;
class ProjectMRU;
class LimitGroupMap;
class LimitPeriodMap;
struct Rules;
struct LocationControllerState;
struct AutoStartStopControllerPersistentState;
struct TrackedActivity;

class Storage {
public:
    // An empty store; touches no file.
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Files of the store. A value of type Type (a record, a std::list of records, or a property tree) lives in
    // the storage file root + name + IO extension, relative to the platform's data folder; root ends in "/",
    // and an empty root disables both calls. Definitions: storage/StorageFiles_implementation.h.
    //
    // Save writes the whole value and replaces the file atomically and owner-only through the core file seam:
    // the name holds the old or the new content, whole, whatever happens. True when the new file is in place;
    // false when disabled or when the replace failed (logged; the old file stays). A value the writer cannot
    // write, or a folder that cannot be created, throws, with the old file untouched.
    template <class Type>
    static bool Save(const std::string& root, const Type& value, const std::string& name);

    // Replaces the value with the file's content. A usable side file ("NAME.new") left by an interrupted save of
    // an older version is promoted first (and reported); a damaged file is reported, with its copy (never for
    // the files that hold credentials), and set aside under a time-stamped ".corrupt" name until the report went
    // out. True when the value holds a file's content (also a signed file without digest) or when disabled
    // (value untouched); false when no usable file was found (the value is then value-initialised). Throws only
    // when a platform operation fails outside the reads.
    template <class Type>
    static bool Load(const std::string& root, Type& value, const std::string& name);

    // ---- Folders and profiles (no lock, no file access) ----

    // One profile folder: a server key and a profile id.
    struct ProfileKey {
        ProfileKey(const std::string& server, const std::string& profile) : server(server), profile(profile) {}
        // The profile of the user on the server: the SHA-1 of server + "-" + the decimal user id.
        static ProfileKey FromUser(const std::string& server, const UserInfo& user);
        // "data/" + server + "/" + profile + "/".
        std::string Directory() const;

        std::string server;
        std::string profile;
    };

    // Server keys are folder names: only [a-z0-9._-], not "." or "..". Profile ids: 40 lower-case hex digits.
    static bool IsValidServerKey(const std::string& key);
    static bool IsValidProfileId(const std::string& profile);

    // Selects the server folder "data/" + key + "/". A key that is not a valid folder name is refused with an
    // error line and the selection stays as it was.
    void selectServerFolder(const std::string& key);

    static std::string ServerDirectory(const std::string& server);
    static std::string ServerFilePathFor(const std::string& server, const std::string& name);
    static std::string WellKnownPathFor(const std::string& server, const std::string& name);
    std::string ServerQualifiedName(const std::string& name) const;
    std::string ServerFilePath(const std::string& name) const;
    std::string WellKnownPath(const std::string& name) const;
    // Whole seconds from 2000-01-01 00:00:00 UTC to t, towards zero, in 32 bits (0 for a special time).
    static unsigned int SecondsSince2000(const boost::posix_time::ptime& t);

    // ---- Profile start-up ----

    // A profile is open in one process at a time: the store holds an exclusive lock on "profile.lock" in the
    // profile's folder until it opens another profile or goes (stores of one process share it).

    // Opens the profile of a cached sign-in and returns its user; the default user when the profile is empty or
    // not a profile id, when it is open in another process, when the last real sign-in is older than
    // "offline.max_days", or without a user record. Throws as InitializeForUser when the disk refuses the profile.
    UserInfo Initialize(const std::string& profile);
    // Opens the profile of a user who has just signed in; returns its profile id. Exception::ProfileInUseError
    // (logged) when another process has it open; a boost::filesystem::filesystem_error naming the folder or the
    // lock file and the system's reason when the disk refuses either (logged). The store then stays as it was.
    std::string InitializeForUser(const UserInfo& user);

    // Member forms of Save and Load in the open profile's folder; no lock of their own.
    template <class T>
    bool SaveList(const std::list<T>& list, const std::string& name)
    {
        return Save(profileFolder(), list, name);
    }
    template <class T>
    bool LoadList(std::list<T>& list, const std::string& name)
    {
        return Load(profileFolder(), list, name);
    }
    bool LoadUser(UserInfo& user, const std::string& name);
    // The open profile's folder (empty before one opens), from any thread.
    std::string profileFolder() const;
    bool SaveTree(const boost::property_tree::ptree& tree, const std::string& name);
    bool LoadTree(boost::property_tree::ptree& tree, const std::string& name);

    // ---- Pending-upload queues ----
    //
    // An added record is never dropped: when its save fails it stays queued in memory (logged) and its queue is
    // written whole with the next change, the next SaveUnsaved or when the profile closes. Meanwhile every save
    // of the state carries the records a queue's file lacks (its tail), within the room kept for the state, and
    // of tracked time it cannot carry it counts the seconds, which the next start announces discarded unless
    // they were delivered: a crash loses no record the state took, and the next start loads those behind the
    // file's own. A record that leaves the front after its upload leaves memory even when its removal cannot be
    // saved, so it is never sent again: its queue is then marked the same way (logged), and the state's next
    // save counts that removal too. When KeepNewest cannot save, its change is undone and the failure reaches the
    // caller (Exception::StorageNotSavedError when the file could not be replaced, the write's own error
    // otherwise). Before a profile is open the queues live in memory only.
    // A record taken off the front is logged beside the queue file (QueueRemovalLog), which keeps room of its own
    // for it on a full disk; the file is written whole again once the log holds as many removals as records
    // remain queued, so a pop costs O(1) amortised.

    // Queues a copy of the record and saves its queue (not for FullScreenData, which the store queues itself). A
    // failed save keeps the record queued in memory (see above); nothing is thrown.
    template <class T>
    void Add(const T& record)
    {
        Append(record);
    }
    template <class T>
    void Append(const T& record);
    template <class T>
    bool IsEmpty();
    // The oldest record; the queue must not be empty. Valid until the record leaves the queue.
    template <class T>
    T& Front();
    // Runs the record's leave step (a screenshot queues its full-image copy; the files the record names are
    // removed, those that resist stay, logged), removes the oldest record and saves the queue. The queue must not
    // be empty. False when a save failed: the record is gone from memory all the same and the queues that missed
    // a change are saved with their next change or SaveUnsaved; nothing is thrown.
    template <class T>
    bool PopFront();
    // Drops all but the newest record (without their leave steps) and saves, when more than one is queued.
    template <class T>
    void KeepNewest();
    // Moves the oldest record, which cannot be sent, out of its queue without its leave step into a file of its
    // own beside the queue ("NAME.rejected-<time>.xml"); returns that file's storage name (empty when no profile
    // is open and the record is only dropped from memory). The queue must not be empty. Earlier files of the
    // queue's records set aside are bounded as damaged files are (storage_files::SetAside). When that file cannot
    // be written the record stays queued and the failure reaches the caller; when only the removal cannot be
    // saved, the record leaves memory as with PopFront and *saved (when given) is false.
    template <class T>
    std::string SetAsideFront(bool* saved = nullptr);
    // Writes the queues (and the state) whose last save failed; true when none is left unsaved. The last call (at
    // exit) may write the state over the reserve kept for it (see SetStatesKept), and then tries the queues again
    // in the room that frees; the store's close then tries again only what failed to save after it, so that what
    // the last call leaves unsaved is what is lost.
    bool SaveUnsaved(bool last = false);
    // What the disk lacks of what is held in memory: whether the state misses a change, and how many queued
    // records are not in their queue's file.
    bool StateUnsaved();
    // Whether the state on disk may hold another trace of the tracking (TraceSinceKey, TraceStopKey) than memory
    // does: a start then finds the tracking open, or its stop, as the disk last had them.
    bool TraceUnsaved();
    std::size_t UnsavedRecordCount();
    // What only memory holds of the queues, in detail: by queue (storage name), the records neither in their file
    // nor carried by the state on disk (TrackingFeatureState, sent fresh after each sign-in, is left out); of them,
    // the tracked seconds the state on disk counts instead (the next start announces them as not delivered); and
    // the end of the newest block of tracked time that the disk holds or that left its queue after its upload: the
    // next start counts the tracked time up to there (not-a-date-time when no block is known).
    struct MemoryOnly {
        std::map<std::string, std::size_t> records;
        long countedSeconds = 0;
        boost::posix_time::ptime trackedOnDiskUntil;
    };
    MemoryOnly MemoryOnlyRecords();
    // The queues whose records the state kept were found damaged, and dropped, when the profile was opened (by
    // storage name, in the order found).
    std::vector<std::string> DroppedTails();
    // The last write of a store file in this process, when it failed: the folder and the system's reason
    // (cleared by the next write that succeeds).
    struct WriteFailure {
        std::string folder;
        std::error_code error;
    };
    static std::optional<WriteFailure> LastWriteFailure();
    // Why the oldest record may not be sent yet. One on disk (in its queue's file, or taken by the state) waits
    // while a record that left the queue is still there (its removal failed to save): sending it could send both
    // again after a crash; and it waits while its removal could not be logged (no room for it, or a queue file a
    // failed write may have replaced). Asking readies the removal log (it may write it). One held only in memory
    // (its add could not be saved) goes at once, and its removal needs no disk; but a record of tracked time
    // (activity, applications, URLs) waits until the state was saved after it, with no change of the state left
    // unsaved: sent before, it could be lost to a crash that the time it covers survives, and a restart would
    // record that time again (the tracker saves the end of the recorded time right after a record). A report of a
    // stopped tracking, wherever it is, waits while the state on disk may hold the mark of a stop at or before the
    // report's time (TraceStopKey): a restart completes that stop and reports it, unless its report is still
    // queued. A queue waits while the state on disk still carries records its file holds now (a start could load
    // them twice), and a screenshot's full image while the removal of any thumbnail is unsaved.
    enum class FrontHold { None, RemovalUnsaved, NoRoomForRemoval, StateUnsaved };
    template <class T>
    FrontHold FrontHoldOf();

    // Records in every queue but TrackingFeatureState.
    std::size_t PendingCount();
    bool IsEmpty() { return PendingCount() == 0; }
    // Tracked seconds of the queued blocks of the project starting in (from, to]; a special bound is open;
    // unpaid break time does not count.
    boost::posix_time::time_duration PendingActivityTime(int projectId, const boost::posix_time::ptime& from,
                                                         const boost::posix_time::ptime& to);
    // A copy of the queued activity blocks, oldest first.
    std::list<ActivityData> PendingActivities();
    // Queues the activity blocks and saves their queue, then stores the state values the function gives (called
    // under the store's lock) and saves the state, all in one hold of the lock: no upload takes one of the blocks
    // before the state saved with them. A failed save keeps what it missed in memory as Add and SetStateKept do;
    // false when the state's save failed. Nothing is thrown.
    using StateOf = std::function<std::vector<std::pair<std::string, std::string>>()>;
    bool AppendActivitiesWithState(const std::list<ActivityData>& blocks, const StateOf& values);
    // The same for a tracking-state report and the values, where last (the final save of a stop or an end) lets
    // the state's save go over the reserve as SetStatesKept does.
    bool AppendTrackingStateWithState(const TrackingStateData& report,
                                      const std::vector<std::pair<std::string, std::string>>& values, bool last);
    // A copy of the queued tracking-state reports, oldest first.
    std::list<TrackingStateData> PendingTrackingStates();
    std::list<TaskComplete> PendingTaskCompletions();
    std::list<TaskDelete> PendingTaskDeletions();

    // ---- State ----

    // Room kept in the profile folder for the state's last save on a full disk, and as much for the first save of
    // a stop (its mark), so that the stop and then its end each reach a full disk.
    static constexpr const char* StateReserveName = "state.reserve";
    static constexpr const char* StopReserveName = "state.reserve.stop";
    static constexpr std::uint64_t StateReserveBytes = 64 * 1024;
    // The tracker's trace in the state: the start of the time not yet recorded, and the time of a stop asked for
    // that has not ended (its mark); each empty when none.
    static constexpr const char* TraceSinceKey = "tracking_since";
    static constexpr const char* TraceStopKey = "tracking_stopped";
    // Why that room is not kept now, either of the two (the system's reason; empty while both are): without it a
    // stop on a full disk may not reach the disk. Tried again with every save of the state that succeeds.
    std::error_code StateReserveMissing();

    // T = bool, int, unsigned int, std::string. A missing key, or text that does not convert whole, gives the
    // default.
    template <class T>
    T GetState(const std::string& key, const T& defaultValue);
    // Stores the value at the dotted key and saves "state"; when the save fails the tree is restored and the
    // failure reaches the caller, as for the queues.
    template <class T>
    void SetState(const std::string& key, const T& value);
    void SetState(const std::string& key, const char* value) { SetState<std::string>(key, value); }
    // Stores the value and saves "state"; when the save fails the value is kept in memory and saved with the next
    // change or SaveUnsaved (logged), and false is returned. Nothing is thrown.
    bool SetStateKept(const std::string& key, const std::string& value);
    // Stores the values and saves "state" once. When that fails and last is true (the final save of a stop, an
    // end or an exit), the state is written over the reserve file kept beside it, which needs no new room on a
    // full disk; the reserve is made again by the next save that succeeds. Otherwise as SetStateKept.
    using StateValues = std::vector<std::pair<std::string, std::string>>;
    bool SetStatesKept(const StateValues& values, bool last = false);
    // The same for the first save of a stop (the mark a restart completes the stop by): when the save fails, the
    // state is written over the stop's own reserve, which leaves the last save's to the stop's end.
    bool SetStopStatesKept(const StateValues& values);
    // The same for the values the function gives, called under the store's lock: of two saves at once, the later
    // holds the later values.
    bool SetStatesKeptOf(const StateOf& values);
    // "%Y-%m-%dT%H:%M:%SZ"; a special time stores the empty text.
    void SetStateTime(const std::string& key, const boost::posix_time::ptime& time);
    // The default for a missing, empty or unreadable text.
    boost::posix_time::ptime GetStateTime(const std::string& key, const boost::posix_time::ptime& defaultValue);
    // Stores the count of the current second under "last-update".
    void UpdateLastUpdate();
    void SetLastCommand(const std::string& etag);
    bool GetLastCommand(std::string& etag);
    void SetPrimaryDevice(bool primary);
    void IsPrimaryDevice(bool& primary);

    // ---- Account token and cached account data (no store lock; the callers own the containers) ----

    static AccountToken ReadApiToken(const boost::property_tree::ptree& tree);
    // The token of a profile that need not be open. Without an account file, a token still kept in the
    // configuration file "settings.json" is moved into the profile (once).
    AccountToken LoadProfileApiToken(const ProfileKey& key);
    void SaveApiToken(const AccountToken& token);
    AccountToken LoadApiToken();
    void SaveUser(const UserInfo& user);
    void SaveConfigFile(const boost::property_tree::ptree& tree);
    bool LoadConfigFile(boost::property_tree::ptree& tree);
    void SaveAnalyticsConfig(const boost::property_tree::ptree& tree);
    bool LoadAnalyticsConfig(boost::property_tree::ptree& tree);

    void UpdateOrganizations(const OrganizationMap& organizations);
    void UpdateProjects(const ProjectMap& projects);
    void UpdateTasks(const TaskMap& tasks);
    void UpdateSites(const SiteMap& sites);
    void UpdateShiftPeriods(const ShiftPeriodMap& shifts);
    void UpdateBreakPolicies(const BreakPolicies& policies);
    void UpdateProjectMRU(const ProjectMRU& projects);
    void UpdateLimits(const LimitGroupMap& groups, const LimitPeriodMap& periods);
    void UpdateRules(const Rules& rules);
    void SaveLocationState(const LocationControllerState& state);
    void SaveAutoStartStopState(const AutoStartStopControllerPersistentState& state);
    void SaveTrackedActivities(const std::list<TrackedActivity>& activities);

    bool LoadOrganizations(OrganizationMap& organizations);
    bool LoadProjects(ProjectMap& projects);
    bool LoadTasks(TaskMap& tasks);
    bool LoadSites(SiteMap& sites);
    bool LoadShiftPeriods(ShiftPeriodMap& shifts);
    bool LoadBreakPolicies(BreakPolicies& policies);
    bool LoadProjectMRU(ProjectMRU& projects);
    bool LoadLimits(LimitGroupMap& groups, LimitPeriodMap& periods);
    bool LoadRules(Rules& rules);
    bool LoadLocationState(LocationControllerState& state);
    bool LoadAutoStartStopState(AutoStartStopControllerPersistentState& state);
    bool LoadTrackedActivities(std::list<TrackedActivity>& activities);

    // The queue of record type T. Unguarded: for the store's own operations and tests. A queue changed here and
    // saved with SaveList bypasses its removal log: removals logged before then no longer apply on a load.
    template <class T>
    std::list<T>& pending()
    {
        return std::get<std::list<T>>(queues_);
    }

private:
    void InternalInitialize(const std::string& profile);
    // Makes the folder, whose lock is held, the open profile and loads it (under mutex_).
    void openProfile(const std::string& folder, std::shared_ptr<File::FileLock> held);
    // Replaces the storage file atomically and owner-only with the text (the write of Save); *replaced, when
    // given, tells whether a failed write took the name all the same (only the folder's flush failed).
    static bool WriteText(const std::string& storageName, const std::string& text, bool* replaced = nullptr);
    // The queue files: loaded with their removal logs applied; written whole (the removal log restarts).
    template <class T>
    void LoadQueue();
    template <class T>
    bool SaveQueue(const std::list<T>& queue);
    // Puts the removal of the front record, already taken off the queue, on disk.
    template <class T>
    void SaveRemoval(const std::list<T>& queue);
    // Whether the removal of the front record can be logged now, the log readied for it.
    template <class T>
    bool removalLoggable();
    // Whether the queue's file holds the content its log names (read again after a failed whole write).
    template <class T>
    bool fileKnown();
    template <class T>
    QueueRemovalLog& removalLog();
    template <class T>
    void retrySave(const std::list<T>& queue);
    // Saves a queue that grew; on failure the queue is marked unsaved (logged) and false returned.
    template <class T>
    bool saveGrown(const std::list<T>& queue);
    // Saves the removal of the record that left the front; on failure the queue is marked unsaved (logged) and
    // false returned. A record that only memory held needs nothing saved.
    template <class T>
    bool saveLeaving(const std::list<T>& queue, bool onDisk);
    // Of the queue's newest records, those its file lacks (the tail), and of them the oldest the state on disk
    // carries and, after those, the ones whose seconds it counts; under mutex_.
    struct TailCounts {
        std::size_t tail = 0;
        std::size_t carried = 0;
        std::size_t counted = 0;
    };
    template <class T>
    TailCounts tailCounts(const std::list<T>& queue);
    // Whether the front record is in its queue's file; under mutex_.
    template <class T>
    bool frontInFile();
    // Whether it is on disk: in the file, or carried or counted by the state on disk.
    template <class T>
    bool frontOnDisk();
    // The tails the state's next save holds (under "queue_tails"), fitted into the room the state may take; what
    // each entry carries becomes tailsOnDisk_ once that save reached the disk. StorageTails.cpp.
    struct TailOnDisk {
        std::size_t carried = 0; // of the oldest records of the queue's tail, those the entry carries (still queued)
        std::size_t counted = 0; // after them, those whose tracked seconds it counts (still queued)
        std::string after; // the content of the queue file the entry follows; empty: no entry
        bool holds = false; // the entry carried or counted records when saved
        bool covers() const { return carried + counted > 0; }
    };
    using TailPlan = std::map<std::string, TailOnDisk>;
    TailPlan putTails(std::size_t room);
    // Writes the state tree as "state.json" (the write of SaveTree); *replaced as for WriteText.
    bool writeState(bool* replaced);
    // Takes the records the state carries for the queue just loaded from its file (its first `inFile` records)
    // and drops those removed already, with the removal log; announces the counted seconds not delivered.
    template <class T>
    void takeTail(std::size_t inFile);
    void SweepLeftovers();
    // Readies the queue's removal log, with its room, while the disk takes it (under mutex_); a failure is only
    // logged.
    template <class T>
    void keepRemovalRoom();
    // Throws StorageNotSavedError for a save that failed while a profile is open.
    void RequireSaved(bool saved, const std::string& name) const;
    std::string GetStateText(const std::string& key, bool& found);
    // SaveUnsaved under mutex_.
    bool saveUnsaved(bool last);
    // The room a save of the state may go over when the disk refuses it: none, the stop's, or the last save's.
    enum class Room { None, Stop, Last };
    // SetStatesKept under mutex_, held by the caller.
    bool keepStates(const StateValues& values, Room room);
    // Queues the records and saves their queue (as an Add of each), then keeps the values and saves the state;
    // under mutex_.
    template <class T>
    bool appendWithState(const std::list<T>& records, const StateValues& values, bool last);
    // Saves the state tree (under mutex_), over the room's reserve when the normal save failed; true when on
    // disk. Keeps the reserves in place after a save that succeeded. A failed save marks the state unsaved unless
    // nothing but the queues' tails changed (`changed` false).
    bool saveState(Room room, bool changed = true);
    void keepReserve();
    // The leave steps; false when a queue they changed could not be saved.
    template <class T>
    bool OnUploaded(const T&)
    {
        return true;
    }
    bool OnUploaded(const ScreenData& screen) { return OnScreenUploaded(screen); }
    bool OnUploaded(const FullScreenData& screen) { return OnFullScreenUploaded(screen); }
    bool OnUploaded(const TaskNoteData& note) { return OnTaskNoteUploaded(note); }
    bool OnScreenUploaded(const ScreenData& screen);
    bool OnFullScreenUploaded(const FullScreenData& screen);
    bool OnTaskNoteUploaded(const TaskNoteData& note);

    std::string serverKey_;
    std::string serverFolder_;
    std::string profileFolder_; // written under folderMutex_ (and mutex_); read through profileFolder()
    mutable RankedMutex<> folderMutex_{LockRank::StorageFolder};
    std::shared_ptr<File::FileLock> profileLock_; // of profileFolder_
    std::tuple<std::list<ActivityData>, std::list<ApplicationData>, std::list<UrlData>, std::list<TaskNoteData>,
               std::list<NoteData>, std::list<ScreenData>, std::list<FullScreenData>, std::list<TaskComplete>,
               std::list<TaskDelete>, std::list<LocationData>, std::list<LocationFeatureState>,
               std::list<TrackingStateData>, std::list<TrackingFeatureState>>
        queues_;
    std::map<std::string, QueueRemovalLog> removalLogs_; // by queue name, for the open profile
    // Marks the queue (or "state") as lacking on disk what memory holds.
    void markUnsaved(const std::string& name);

    std::set<std::string> unsaved_; // queues whose file lacks records held in memory ("state" for the state)
    bool lastSaveTried_ = false; // SaveUnsaved(true) ran, and nothing failed to save since
    TailPlan tailsOnDisk_; // by queue: what the state on disk holds of its tail
    bool tailsUnsaved_ = false; // the state on disk lacks what it should hold of the queues' tails
    bool tailsUncertain_ = false; // a failed save of the state may be on disk: what it holds of them is not known
    std::map<std::string, std::size_t> missedMarks_; // by queue: removals of records on disk not logged
    std::map<std::string, std::size_t> fileRecords_; // by queue: the records its file's content holds
    long undeliveredAtOpen_ = 0; // tracked seconds the state counted and the last run did not deliver
    std::vector<std::string> droppedTails_; // queues whose carried records were damaged at the profile's opening
    boost::posix_time::ptime activitySentUntil_; // the end of the newest activity block that left after its upload
    bool undeliveredSaved_ = false; // the state without them reached the disk: they are to be announced
    // Announces those seconds discarded once the state without them is on disk (not under mutex_).
    void announceUndelivered();
    std::set<std::string> uncertainFiles_; // queue files a failed whole write may have replaced
    std::set<std::string> unsavedRemovals_; // queues whose file still holds a record that left them
    // By queue, one entry per record added since its file was last written (the newest records), oldest first:
    // the count of the state's saves at its add.
    std::map<std::string, std::deque<std::uint64_t>> unsavedAdds_;
    std::uint64_t stateSaves_ = 0; // saves of the state that reached the disk
    // The trace as a state tree holds it; of a trace on disk, also the time of its stop's mark (not-a-date-time when
    // none or unreadable).
    struct Trace {
        std::string since;
        std::string stop;
        boost::posix_time::ptime stopAt;
        bool operator==(const Trace& other) const { return since == other.since && stop == other.stop; }
    };
    static Trace traceOf(const boost::property_tree::ptree& tree);
    // The traces the state on disk may hold: the one of the last save that reached it (or of the file the profile
    // opened), and those of the saves since that failed but may have replaced the file.
    std::vector<Trace> tracesOnDisk_;
    // The state tree is on disk (only), or may be (a failed write that may have replaced the file); under mutex_.
    void noteStateOnDisk(bool only);
    bool reserveMissing_ = false; // a reserve of the state was used or could not be made
    std::error_code reserveError_; // why one could not be made
    boost::property_tree::ptree stateTree_;
    RankedMutex<> mutex_{LockRank::StorageState};
};

} // namespace Kestrion
