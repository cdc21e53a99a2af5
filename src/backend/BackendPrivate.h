// The backend controller: the one implementation of Kestrion::Backend (tracker/Backend.h) and of the tracking
// engine's TrackingBackend. It owns the account data and the backend thread, and is built by the system
// factory on its seven components. Its sources are split by area: BackendPrivate.cpp (construction and the
// process-wide instance), BackendLifecycle.cpp (start-up, backend thread, shutdown), BackendWork.cpp
// (scheduling and record intake), BackendDevice.cpp (device id, feature reports, attribution),
// BackendTracking.cpp (tracking control), BackendLookups.cpp (copies of cached data), BackendUploads.cpp (what the
// uploader asks of it), BackendReports.cpp and BackendAnalytics.cpp (error reports, the analytics client),
// BackendControllers.cpp (the automatic start/stop and location controllers' saved state, rule and site
// restriction).
//
// Locks, always taken in the order of core/LockRank.h and never the other way round (debug and sanitizer builds
// check it); of the backend's own and those it meets:
//   - the sign-in lock (signInMutex_, recursive): sign-in, offline sign-in and its confirmation, sign-out and
//     the authentication-failure sign-out hold it from start to end, so that they run one at a time. Work
//     threads wait for it at an interruption point (lockSignIn), so a holder that stops those workers and
//     waits for them never waits for a thread that waits for it;
//   - the refresh mutex (refreshMutex_), by try-lock only;
//   - the uploader's transmit and wake mutexes;
//   - (the tracker takes no lock of its own around a start, stop or break: those run on its sequence, and a
//     caller waits for them holding no lock but a serial one);
//   - the backend's recursive state lock (stateLock_), which guards the account data and every lookup;
//   - the tracker's spin locks;
//   - the server client's refresh lock, held in the refresh hook around the token mutex;
//   - the token mutex (tokenMutex_): the server client's token and the token saved in the open profile change
//     under it, so a refresh's save never lands in a profile that another user's sign-in opened;
//   - the store's mutex (inside each Storage call).
// The state lock is held only while data is copied or replaced: no notification is delivered, no tracking is
// started or stopped and no tracker operation is called while it is held (the tracking thread calls back into
// the backend when it ends, and a lookup from there would wait for the state lock forever).
#pragma once
#include "backend/SignInStop.h"
#include "backend/SystemFactory.h"
#include "core/InterruptibleMutex.h"
#include "core/RankedMutex.h"
#include "core/sigslot.h"
#include "model/OperationStatus.h"
#include "core/Lifetime.h"
#include "platform/WorkScheduler.h"
#include "platform/Worker.h"
#include "tracker/AutoStartStopState.h"
#include "tracker/Backend.h"
#include "tracker/TrackingBackend.h"
#include "upload/UploadBackend.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace stdxx::factory {
class Factory;
}

namespace Kestrion {

class ActivityLimitsUpdate;
class ActivityTracker;
class AutoStartStopController;
class CommandQueueHandler;
class ListWriter;
class LocationController;
class NetworkUploader;
class Storage;
struct ActivityData;
class BreakPolicies;
class LimitGroupMap;
class LimitPeriodMap;
class OrganizationMap;
class ProjectMap;
class TaskMap;
struct LimitPeriod;
struct Rules;
struct UserInfoState;
enum class RefreshStatus : int32_t;
struct TaskComplete;
struct TaskDelete;
struct LocationFeatureState;
struct LocationPermissions;
struct TrackingFeatureState;
struct RemoteTrackingState;
struct WorkBreakSession;

namespace SegmentAnalytics {
class Client;
struct Message;
}

// The record of one tracking feature: enabled when consented and not restricted by the platform.
TrackingFeatureState makeTrackingFeatureState(int featureBit, bool consent);

class BackendPrivate : public Backend,
                       public TrackingBackend,
                       public UploadBackend,
                       public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // The cached data of the signed-in account (backend/AccountData.h).
    struct AccountData;

    // Creates and starts the process-wide backend on the calling thread; nothing when one exists. A failed
    // construction leaves no backend; a failed start-up leaves it stored with state 0 for Shutdown to discard.
    static void Create();
    static void Create(std::shared_ptr<void> ignored);
    // The process-wide backend; throws Exception::NoBackendError when none exists.
    static BackendPrivate& Instance();
    // A backend exists and has finished its start-up.
    static bool IsRunning();

    // Builds the backend on the process-wide factory; refused while another backend holds it.
    BackendPrivate();
    // Obtains the seven components from the factory.
    explicit BackendPrivate(stdxx::factory::Factory& factory);
    // Keeps the seven components for the backend's lifetime; calls none of them.
    BackendPrivate(WorkScheduler& scheduler, Storage& storage, CommandQueueHandler& commandQueue,
                   ActivityTracker& tracker, NetworkUploader& uploader, LocationController& location,
                   AutoStartStopController& autoStartStop);
    // Interrupts and joins the backend thread when no shutdown was requested, then releases the factory.
    ~BackendPrivate() override;

    // 0 created, 1 running, 2 shutting down.
    int state() const { return state_.load(); }

    // ---- Kestrion::Backend, in its order ----
    void StopAutomations() override;
    bool IsStarted() override;
    bool IsShuttingDown() override;
    NotificationSource GetTrackingSource() override;
    bool StopTracking() override;
    bool ToggleTracking() override;
    void SetResumeThresholds(ResumeAnswerHandler handler, const boost::optional<boost::posix_time::time_duration>& keep,
                             const boost::optional<boost::posix_time::time_duration>& discard) override;
    bool SuspendTracking() override;
    bool StartTrackingProject(unsigned int projectId) override;
    bool ToggleProject(unsigned int projectId) override;
    bool StartTrackingTask(unsigned int taskId) override;
    bool ToggleTask(unsigned int taskId) override;
    bool StartBreak(unsigned int breakId) override;
    bool EndBreak() override;
    bool SelectProject(unsigned int projectId) override;
    bool SelectTask(unsigned int taskId) override;
    bool IsTracking() override;
    Project GetProject(unsigned int projectId) override;
    Organization GetOrganization(unsigned int organizationId) override;
    Task GetTask(unsigned int taskId) override;
    BreakPolicy GetBreakPolicy(unsigned int breakId) override;
    bool completeTask(unsigned int taskId) override;
    bool deleteTask(unsigned int taskId) override;
    LimitInfo GetLimitInfo(const Project& project, const boost::posix_time::ptime& at) override;
    Project GetCurrentProject() override;
    Task GetCurrentTask() override;
    LimitInfo GetCurrentLimitInfo() override;
    BreakInfo GetCurrentBreakInfo() override;
    AutoStartStopControllerPersistentState GetAutoStartStopState() override;
    boost::posix_time::ptime GetTrackingStart() override;
    boost::posix_time::time_duration GetTrackingDuration() override;
    boost::posix_time::time_duration GetTotalTime() override;
    boost::posix_time::time_duration GetCurrentProjectTime() override;
    bool AutoLogin(bool interactive) override;
    void Login(const std::string& email, const std::string& password) override;
    void Logout(bool interactive) override;
    bool IsLoggedIn() override;
    bool Provision(const std::string& profile) override;
    OAuth2::Session BeginOAuth2Login() override;
    void OAuth2AuthEnd(const OAuth2::AccessTokens& tokens) override;
    bool IsAwaitingConfirmation() override;
    UserInfo GetUserInfo() override;
    bool GetUserInfoState() override;
    bool Signup(const std::string& name, const std::string& email, const std::string& password) override;
    bool CheckAccountConfirmed() override;
    bool ConfirmAccount(const std::string& confirmationUrl) override;
    void DeleteAccount() override;
    void SetEnvironment(int environment) override;
    void SetServerUrl(const std::string& url) override;
    bool IsDefaultServer() override;
    bool IsPrimaryDevice() override;
    bool AlwaysTrue() override;
    std::string GetWebBaseUrl() override;
    std::string GetUpdateFeedUrl(bool endOfLife) override;
    std::string GetDashboardUrl() override;
    std::string GetForgotPasswordUrl() override;
    std::string GetTimeEntriesUrl() override;
    std::string GetTaskUrl(const Task& task) override;
    std::string GetSignupUrl() override;
    std::string GetAuthenticatedUrl(const std::string& url, bool embed) override;
    ApiToken GetApiToken() override;
    bool CheckClient() override;
    bool IsAuthorized() override;
    IntegrationMap GetIntegrations() override;
    OrganizationMap GetOrganizations() override;
    const ProjectMap GetProjects() override;
    void AddProjectToMRU(const Project& project) override;
    OrgFields GetCreateOrgFields() override;
    void PutJoinOrg(const std::string& request) override;
    void PutCreateOrg(const boost::property_tree::ptree& organization) override;
    mru_list<unsigned int, 5> GetProjectMRU() override;
    const TaskMap GetTasks() override;
    SiteMap GetSites() override;
    BreakPolicies GetBreakPolicies() override;
    BreakPolicies GetWorkBreakState() override;
    boost::posix_time::ptime GetBreakAvailability(unsigned int breakId) override;
    bool HasFeature(const std::string& name) override;
    bool HasOrganizationFeature(const std::string& name) override;
    void Refresh() override;
    void FocusRefresh() override;
    void AddTaskNote(const std::string& text, const std::list<TaskNoteAttachment>& attachments) override;
    void AddNote(const std::string& text) override;
    void CreateTask(unsigned int projectId, const boost::property_tree::ptree& task) override;
    void UpdateTask(unsigned int taskId, const boost::property_tree::ptree& task) override;
    std::string GetDataFilePath(const std::string& name) override;
    uint64_t GetPendingCount() override;
    UnsavedData SaveBeforeExit() override;
    std::error_code StopRoomMissing() override;
    boost::posix_time::ptime GetRecordedUntil() override;
    std::vector<std::string> DroppedStateRecords() override;
    void CancelSignIn() override;
    bool ReportClientError(const std::string& message) override;
    bool SendHelperErrorReport() override;
    bool SendErrorReport(ErrorReport& report) override;
    WorkScheduler::Work Schedule(const boost::posix_time::time_duration& delay, std::function<void()> work,
                                 const std::string& name) override;
    WorkScheduler::Work ScheduleNow(std::function<void()> work, const std::string& name) override;
    WorkScheduler::Work ScheduleLoginWork(const boost::posix_time::time_duration& delay, std::function<void()> work,
                                          const std::string& name) override;
    WorkScheduler::Work ScheduleLoginWorkNow(std::function<void()> work, const std::string& name) override;
    bool ShouldPromptRating() override;
    void RecordRatingPrompt(bool neverAgain) override;
    std::string GetDeviceId() override;
    SegmentAnalytics::Client& GetAnalytics() override;
    void SaveAttribution(const boost::property_tree::ptree& attribution) override;
    bool HasAttribution() override;
    NetworkStatus GetNetworkStatus() override;
    bool WakeUploader() override;

    // ---- Further operations of the backend's own components, in their order ----
    virtual void UpdateCurrentLimits(const boost::posix_time::ptime& at) override;
    virtual bool FilterAnalyticsMessage(SegmentAnalytics::Message& message);
    virtual void configureServer();
    virtual void AddScreenData(const ScreenData& screen) override;
    virtual void RecordActivity(const TrackedActivity& block) override;
    bool RecordActivities(const std::list<TrackedActivity>& blocks, const StateOf& values) override;
    std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>> QueuedActivitySpans() override;
    virtual bool AddLocationData(const LocationData& location) override;
    virtual void SaveTrackingState(const std::list<TrackedActivity>& blocks) override;
    virtual bool LoadTrackingState(std::list<TrackedActivity>& blocks) override;

    // ---- Tracking control of the components (location, automatic start/stop, delta feed) ----
    bool StartTracking(unsigned int projectId, unsigned int taskId, NotificationSource source,
                       const boost::posix_time::ptime& start, const boost::posix_time::ptime& end) override;
    void stopTrackingWithSource(NotificationSource source, const boost::posix_time::ptime& at) override;
    void resumeTracking(const boost::posix_time::ptime& at);
    void applyRemoteTrackingState(const RemoteTrackingState& state);
    Project GetBreakProject(unsigned int breakId) override;
    AutoStartStopState GetAutoStartStopRule() override;
    Project GetLastProject() override;
    Task GetLastTask() override;
    std::string GetRemotePlatformName() override;
    void refreshLimits() override;
    bool IsBreakAvailable(const BreakPolicy& policy, const boost::posix_time::ptime& at,
                          const boost::posix_time::time_duration& worked) override;
    void RecordBreakTaken(const BreakPolicy& policy, const boost::posix_time::ptime& at) override;
    bool IsProjectStartAllowed(unsigned int projectId) override;
    void TrackAnalyticsEvent(const std::string& event, const AnalyticsProperties& properties) override;
    // Applies a block to the cached totals and limits.
    void ApplyActivity(const ActivityData& data, OperationStatus status) override;

    // ---- Work breaks and the location controller (BackendBreaks.cpp) ----
    // Counts a block into the work-break bookkeeping; ApplyActivity does this first for every block.
    void applyWorkBreakActivity(const ActivityData& data, OperationStatus status);
    // Merges a work session of the delta feed "work_sessions"; the blocks still queued count on top of it.
    void updateWorkBreakSession(const WorkBreakSession& session);
    LocationController* GetLocationController() override;

    // ---- What the uploader needs (upload/UploadBackend.h); installed while the backend runs ----
    void AuthenticationFailure() override;
    void AuthenticationFailureLogOut() override;
    int RefreshCredentials(bool forced) override;
    void ValidateToken() override;
    bool IsTokenExpired() override;
    void updateTaskCompletion(uint32_t taskId, const Task& task, std::exception_ptr error) override;
    void updateTaskDeletion(uint32_t taskId, const Task& task, std::exception_ptr error) override;
    uint32_t SignedInUserId() override;

    // ---- Record intake and the uploader ----
    void addTaskComplete(const TaskComplete& record);
    void addTaskDelete(const TaskDelete& record);
    void queueTrackingState(const TrackingStateData& state) override;
    bool queueTrackingStateWith(const TrackingStateData& report, const StateValues& values, bool last) override;
    std::vector<TrackingStateData> QueuedTrackingStates() override;
    void notifyUploader() override;
    void SaveLocationState(const LocationControllerState& state) override;
    void SaveAutoStartStopState(const AutoStartStopControllerPersistentState& state) override;
    boost::posix_time::time_duration getStaggerDelay(int interval) override;
    std::string GetState(const std::string& key, const std::string& fallback) override;
    void SetState(const std::string& key, const std::string& value) override;
    bool SetStateKept(const std::string& key, const std::string& value) override;
    bool SetStatesKept(const StateValues& values, bool last) override;
    bool SetStopStatesKept(const StateValues& values) override;
    bool SetStatesKeptOf(const StateOf& values) override;

    // ---- Device identity and feature reports ----
    boost::property_tree::ptree LoadAttribution();
    void queueFeatureStates();
    // Receivers of the location and motion providers' permission signals: both queue the feature reports.
    void onLocationPermissionsChanged(const LocationPermissions& permissions);
    void onMotionPermissionChanged(bool granted);
    // Connects the receivers to the providers that report permission changes (sign-in); disconnects them
    // (sign-out, and before connecting again).
    void connectPermissionSignals();
    void disconnectPermissionSignals();
    void addLocationFeatureState(const LocationFeatureState& state);
    bool RegisterPushToken(const std::string& key, const std::string& token);

    // ---- Proxy ----
    void applyProxySettings();

    // ---- Sign-in, sign-out and the account (BackendSignIn.cpp, BackendSignOut.cpp, BackendUserInfo.cpp,
    // BackendAccount.cpp, BackendServerSelection.cpp) ----
    // Completes every accepted sign-in: opens the user's profile, stores the account and token, installs the
    // user, loads the cached account data and starts the signed-in background work.
    void PerformLogin(const UserInfoState& state);
    // The work item "RemoteLogin": confirms an offline sign-in with the server.
    void RemoteLogin();
    void setUserInfo(const UserInfo& user, bool notify);
    void updateUserInfo(const UserInfoState& state, bool notify);
    // updateUserInfo that applies only while the user with that id (0: anyone) is signed in; false otherwise.
    bool updateUserInfoFor(const UserInfoState& state, bool notify, uint32_t signedInUser);
    // Adopts the signed-in user's channel as the build type.
    void updateChannel();
    void setPendingConfirmation(const UserInfoState& state);
    // Saves the token in the open profile and installs it in the server client, as one step.
    void storeApiToken(const ApiToken& token);
    // The refresh hook: saves a refreshed token in the open profile while it is still the server client's token.
    void storeRefreshedToken(const ApiToken& token);
    // Installs a token in the server client without saving it (none: the empty token).
    void installApiToken(const ApiToken& token);
    // ValidateToken for a sign-in: a reply that names no user is refused, and the server client keeps its token.
    UserInfoState validateSignIn(const ApiToken& token);
    // Puts the previous token back in the server client while it still holds the installed one.
    void withdrawApiToken(const ApiToken& installed, const ApiToken& previous);
    // Before a sign-in opens a profile: ends the upload loop and background work of the session so far.
    void endPreviousSession();
    // Takes the sign-in lock; on a work thread an interruption while waiting ends the wait (thread_interrupted).
    Kestrion::UniqueLock<RankedMutex<InterruptibleRecursiveMutex>>
    lockSignIn(const SourceLocation& where = SourceLocation::current());
    // Points the store at the server's data folder.
    void setStorageServer(const std::string& serverKey);

    // ---- Account area: limit accounting, configuration and refresh, client check, task management ----
    void recalculateLimits(ProjectMap& projects, LimitPeriodMap& periods, BreakPolicies& policies);
    // Saves that the cached totals count time up to `end`, when that is later than what they counted so far.
    void noteCountedUntil(const boost::posix_time::ptime& end);
    // What follows a queued activity block: the totals and limits, the application and URL summaries.
    void recorded(const TrackedActivity& block, const ActivityData& data);
    boost::posix_time::time_duration getLimitDuration(const LimitPeriod& period, const ProjectMap& projects,
                                                      const BreakPolicies& policies);
    static void assignLimitPeriodOrganizations(const LimitGroupMap& groups, LimitPeriodMap& periods);
    void Initialize();
    void scheduleStartupWork();
    void startServices() override;
    bool fetchConfig();
    bool fetchAnalyticsConfig();
    // As above; changed tells whether the fetched configuration differs from the one held before.
    bool fetchConfig(bool* changed);
    bool fetchAnalyticsConfig(bool* changed);
    // Logs a refresh's network, authorization or server error and answers its status.
    RefreshStatus refreshFailed(const std::exception_ptr& error);
    void doRefresh(bool force);
    void autoRefresh();
    void RefreshUserInfo();
    void initializePrimaryDevice();
    bool askUserForCrashNote();
    void notifyProjectsChanged();
    void updateOrganizationLocationFeatures(OrganizationMap& organizations, const ProjectMap& projects,
                                            const Rules& rules);
    void clientCheckWork();
    void updateCachedTask(const Task& task);
    void markPendingTaskCompletions(TaskMap& tasks);
    void markPendingTaskDeletions(TaskMap& tasks);
    // The shared steps of completeTask and deleteTask (status 3 or 4), and of the uploader's two answers.
    bool changeTask(unsigned int taskId, int status, const char* stopLine, const std::function<void()>& queue);
    void settleTask(uint32_t taskId, const Task& reply, const std::exception_ptr& error, int done);
    void notifyTaskList();
    // Provided by error reports: the report of a run that ended without shutdown, and the primary-device flag.
    bool SendTerminatedErrorReport(const std::string& note);
    void setPrimaryDevice(bool primary);
    // What the server's commands call (the command queue): sends an error report with the requested logs;
    // false when it could not be sent.
    bool SendLogs();

    // ---- Delta feed (BackendDelta.cpp; the appliers in the Delta*.cpp files) ----
    // Fetches one delta of the combined feed and applies it; false when the call was skipped (force unset and
    // the feed's minimum interval not over) or the server had nothing new. The feed's entity tag is kept only
    // once the reply was applied. Other server and transport errors leave it as exceptions.
    bool fetchDelta(bool force);
    // Applies a reply under the state lock, saves what changed, then tells the listeners and the tracking
    // engine. A reply past the readers' bounds throws Exception::BadResponseError and changes nothing.
    void applyDelta(const boost::property_tree::ptree& reply);
    // Hands the tracker a fresh copy of its project (the empty project when it is gone).
    void refreshCurrentProject();
    // Stops tracking a task that is no longer active or moved to another project; refreshes it otherwise.
    void tasksUpdated();

    // Changes the account data under the state lock (sign-in, refresh and the delta feed fill it this way).
    // The change must not call the tracker or deliver notifications.
    void updateAccountData(const std::function<void(AccountData&)>& change);

    // The build type: "release", or the setting "client.channel" (the user's channel once signed in); a copy
    // taken under the state lock, since sign-in changes it.
    std::string buildType() const;

private:
    friend class Backend; // its static entries reach the backend thread and the state

    struct Components {
        AutoStartStopController& autoStartStop;
        LocationController& location;
        NetworkUploader& uploader;
        ActivityTracker& tracker;
        CommandQueueHandler& commandQueue;
        Storage& storage;
        WorkScheduler& scheduler;
    };
    enum class Obtained { FromFactory };
    // Two parameters, so that the factory still sees the one-parameter constructor as the one to call.
    BackendPrivate(const Components& components, Obtained);

    void InternalStartup();
    void backendThreadProc();
    // The shutdown sequence; it runs once, whichever thread comes to it first.
    void InternalShutdown();
    void interruptBackendThread();
    // Waits for the backend thread's end; not on that thread.
    void joinBackendThread();

    // The calls into the tracking engine that tracking control makes (BackendTrackerCalls.cpp).
    bool stopTracker(NotificationSource source, const boost::posix_time::ptime& at);
    bool trackerStart(const Project& project, const Task& task, NotificationSource source,
                      const boost::posix_time::ptime& start, const boost::posix_time::ptime& end);
    bool trackerSelect(const Project& project, const LimitInfo& limits, const Task& task);
    bool trackerStartBreak(const BreakPolicy& policy, const boost::posix_time::ptime& at);
    bool trackerRestart(const boost::posix_time::ptime& at);
    void trackerResume(const boost::posix_time::time_duration& keep, const boost::posix_time::time_duration& discard,
                       const boost::posix_time::ptime& at);
    void trackerApplyRemote(const RemoteTrackingState& state);
    unsigned int trackerActiveProjectId();
    unsigned int trackerActiveTaskId();
    Project trackerActiveProject(const boost::posix_time::ptime& at);
    Task trackerActiveTask();
    // Wakes the uploader; true when records are pending.
    bool triggerUpload();

    std::atomic<int> state_{0};
    std::atomic<bool> shutdownBegun_{false}; // the sequence runs once, on the backend thread or for a failed start
    UnsavedData unsavedAtExit_; // what the shutdown's last save left; read once the backend thread has ended
    WorkScheduler& scheduler_;
    Worker backendThread_{scheduler_, "backend"}; // its body runs the shutdown once interrupted
    Storage& storage_;
    CommandQueueHandler& commandQueue_;
    ActivityTracker& tracker_;
    NetworkUploader& uploader_;
    LocationController& location_;
    AutoStartStopController& autoStartStop_;
    boost::posix_time::time_duration storedTotal_{0, 0, 0};
    std::atomic<int32_t> clientStatus_{0};
    std::atomic<boost::posix_time::ptime> lastClientCheck_{boost::posix_time::ptime()};
    RankedMutex<InterruptibleRecursiveMutex> signInMutex_{LockRank::BackendSignIn};
    SignInStop signInStop_; // of the sign-ins in progress on the callers' threads
    RankedMutex<> tokenMutex_{LockRank::BackendToken};
    // Writes the copies of changed lists taken under the state lock after it is released.
    std::unique_ptr<ListWriter> listWriter_;
    RankedMutex<boost::mutex> refreshMutex_{LockRank::BackendRefresh};
    mutable RankedMutex<boost::recursive_mutex> stateLock_{LockRank::BackendState};
    std::unique_ptr<AccountData> account_; // replaced whole at sign-out
    std::string buildType_ = "release";
    WorkPool loginWorkers_;
    std::vector<std::string> clientFeatures_;
    boost::property_tree::ptree analyticsConfig_;
    std::list<std::function<void()>> subscriptions_; // unsubscribe functions, called at destruction
    std::shared_ptr<ActivityLimitsUpdate> limitsUpdate_; // the limits check while nothing is tracked
    // Configuration and refresh: the integrations of the client configuration, and when the analytics
    // configuration is due again (not-a-date-time until the first fetch of the process).
    std::shared_ptr<const IntegrationMap> integrations_;
    boost::posix_time::ptime nextAnalyticsConfig_;
    // Reports and analytics: the analytics client, built with the write key; declared last, so that its worker
    // (which runs the filter on this object) ends before the other members go.
    std::shared_ptr<SegmentAnalytics::Client> analytics_;
    // Ended first by the destructor: the callbacks handed to the host (the crash note's) return untouched after.
    Lifetime lifetime_;
};

} // namespace Kestrion
