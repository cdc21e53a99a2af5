// What the tracking engine needs of the backend controller: cached account data, the recording of blocks and
// records, scheduling, and the store's key-value state. The backend controller implements it and installs
// itself while it lives; the tracker reaches it only through Instance().
#pragma once
#include "platform/WorkScheduler.h"
#include "tracker/AutoStartStopStateType.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <variant>

namespace Kestrion {

struct Project;
struct Task;
struct LimitInfo;
struct BreakPolicy;
class ProjectMap;
class LocationController;
class TaskMap;
struct TrackedActivity;
struct TrackingStateData;
struct ScreenData;
struct LocationData;
struct LocationControllerState;
struct AutoStartStopControllerPersistentState;
struct Organization;
struct ActivityData;
enum class NotificationSource : int32_t;
enum class OperationStatus : int32_t;

class TrackingBackend {
public:
    // The installed backend; throws Exception::NoBackendError when none is installed.
    static TrackingBackend& Instance();
    static bool Exists();
    // The backend controller installs itself when it is built and removes itself before it goes; removing
    // another backend than the installed one does nothing.
    static void Install(TrackingBackend* backend);
    static void Uninstall(TrackingBackend* backend);

    virtual ~TrackingBackend() = default;

    // State of the backend: start-up finished (running or shutting down), and shutting down.
    virtual bool IsStarted() = 0;
    virtual bool IsShuttingDown() = 0;

    // Cached data, as copies; an unknown id gives the empty record.
    virtual Project GetProject(unsigned int id) = 0;
    virtual const ProjectMap GetProjects() = 0;
    virtual Task GetTask(unsigned int id) = 0;
    virtual const TaskMap GetTasks() = 0;
    virtual LimitInfo GetLimitInfo(const Project& project, const boost::posix_time::ptime& at) = 0;
    virtual BreakPolicy GetBreakPolicy(unsigned int breakId) = 0;
    virtual Project GetBreakProject(unsigned int projectId) = 0;
    virtual Project GetLastProject() = 0;
    virtual Task GetLastTask() = 0;
    // A copy of the automatic start/stop controller's installed rule. (Not GetAutoStartStopState: the host's
    // interface has an operation of that name that answers the controller's persisted record.)
    virtual AutoStartStopState GetAutoStartStopRule() = 0;
    virtual bool HasOrganizationFeature(const std::string& name) = 0;
    // The display name of the platform of the user's other client that tracks (its remote tracking state);
    // empty when unknown.
    virtual std::string GetRemotePlatformName() = 0;
    virtual std::string GetDataFilePath(const std::string& name) = 0;

    // Tracking and recording.
    virtual bool StartTracking(unsigned int projectId, unsigned int taskId, NotificationSource source,
                               const boost::posix_time::ptime& start, const boost::posix_time::ptime& end) = 0;
    virtual void stopTrackingWithSource(NotificationSource reason, const boost::posix_time::ptime& at) = 0;
    virtual bool IsTracking() = 0;
    virtual void RecordActivity(const TrackedActivity& block) = 0;
    virtual void queueTrackingState(const TrackingStateData& state) = 0;
    virtual void AddScreenData(const ScreenData& screen) = 0;
    virtual bool AddLocationData(const LocationData& location) = 0;
    virtual void AddProjectToMRU(const Project& project) = 0;
    virtual void notifyUploader() = 0;
    // The server's stagger of the interval, in whole seconds.
    virtual boost::posix_time::time_duration getStaggerDelay(int interval) = 0;
    virtual void refreshLimits() = 0;
    virtual void UpdateCurrentLimits(const boost::posix_time::ptime& at) = 0;
    // An empty handle while the backend shuts down or nobody is signed in.
    virtual WorkScheduler::Work ScheduleLoginWork(const boost::posix_time::time_duration& delay,
                                                  std::function<void()> work, const std::string& name) = 0;
    virtual boost::posix_time::ptime GetBreakAvailability(unsigned int breakId) = 0;
    // The work-break bookkeeping: whether the break may start at `at` after `worked` of unrecorded time, and
    // the record that it was taken.
    virtual bool IsBreakAvailable(const BreakPolicy& policy, const boost::posix_time::ptime& at,
                                  const boost::posix_time::time_duration& worked) = 0;
    virtual void RecordBreakTaken(const BreakPolicy& policy, const boost::posix_time::ptime& at) = 0;
    // Resume and mirrored tracking: counts a block into the cached totals and limits as recorded or accepted
    // (no record is queued); starts the services that wait for the resume decision (once per decision).
    virtual void ApplyActivity(const ActivityData& block, OperationStatus status) = 0;
    virtual void startServices() = 0;
    // The location controller's answer whether the project may start where the device is.
    virtual bool IsProjectStartAllowed(unsigned int projectId) = 0;
    // The backend's location controller; none by default.
    virtual LocationController* GetLocationController() { return nullptr; }
    // One analytics event with its properties (integers or texts).
    using AnalyticsProperties = std::map<std::string, std::variant<int64_t, std::string>>;
    virtual void TrackAnalyticsEvent(const std::string& event, const AnalyticsProperties& properties) = 0;

    // The tracker's unsent blocks and the controllers' states, kept by the store.
    virtual void SaveTrackingState(const std::list<TrackedActivity>& blocks) = 0;
    virtual bool LoadTrackingState(std::list<TrackedActivity>& blocks) = 0;
    virtual void SaveLocationState(const LocationControllerState& state) = 0;
    virtual void SaveAutoStartStopState(const AutoStartStopControllerPersistentState& state) = 0;

    // The organisation's feature set decides which loop runs a tracking ("new_tracking_loop").
    virtual Organization GetOrganization(unsigned int organizationId) = 0;

    // The store's key-value state: one key read, or written and saved, under the store's lock.
    virtual std::string GetState(const std::string& key, const std::string& fallback) = 0;
    virtual void SetState(const std::string& key, const std::string& value) = 0;
    // The same for a write that must not fail its caller: false when the disk refused it (the store keeps the
    // value and saves it later); nothing is thrown.
    virtual bool SetStateKept(const std::string& key, const std::string& value)
    {
        try {
            SetState(key, value);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Several keys written in one save. With last (the final save of a stop or an end) a store on a full disk may
    // use the room it keeps for that save. False when the disk refused it; nothing is thrown.
    using StateValues = std::vector<std::pair<std::string, std::string>>;
    virtual bool SetStatesKept(const StateValues& values, bool last)
    {
        (void)last;
        bool saved = true;
        for (const auto& [key, value] : values) saved = SetStateKept(key, value) && saved;
        return saved;
    }
    // The values a function gives, read when the store saves them (under its lock: of two saves at once, the later
    // holds the later values). As SetStatesKept otherwise.
    using StateOf = std::function<StateValues()>;
    // The first save of a stop (its mark): on a full disk a store may use the room it keeps for it, beside the
    // room of the final save. As SetStatesKept otherwise.
    virtual bool SetStopStatesKept(const StateValues& values) { return SetStatesKept(values, false); }
    virtual bool SetStatesKeptOf(const StateOf& values) { return SetStatesKept(values(), false); }
    // Records the blocks, then saves the values the function gives, in one step of the store: no upload takes one
    // of these records before the values that cover it are saved. False when the values' save failed (kept and
    // saved later); nothing is thrown for it.
    virtual bool RecordActivities(const std::list<TrackedActivity>& blocks, const StateOf& values);
    // The seconds each queued activity record covers (start, end), oldest first: records not sent yet.
    virtual std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>> QueuedActivitySpans()
    {
        return {};
    }
    // Queues the tracking-state report, then saves the values, in one step of the store: no upload takes the
    // report before the values are saved. last as for SetStatesKept. False when the values' save failed (kept and
    // saved later); nothing is thrown for it.
    virtual bool queueTrackingStateWith(const TrackingStateData& report, const StateValues& values, bool last);
    // The tracking-state reports queued and not sent yet, oldest first.
    virtual std::vector<TrackingStateData> QueuedTrackingStates();

protected:
    TrackingBackend() = default;
    TrackingBackend(const TrackingBackend&) = default;
    TrackingBackend& operator=(const TrackingBackend&) = default;
};

} // namespace Kestrion
