// The backend's boundary towards its host, and the interface through which the tracking engine and the
// uploader call back into the backend. Declared here, below the backend library, so that both see it; the
// backend controller (BackendPrivate) implements it. A host is compiled against it: the order of the
// operations is part of the contract. Ids are unsigned 32-bit; 0 means none or, where said, the current one.
#pragma once
#include "platform/WorkScheduler.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/optional/optional_fwd.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

template <class T, std::size_t N>
class mru_list;

namespace OAuth2 {
struct AccessTokens;
struct Session;
} // namespace OAuth2

namespace Kestrion {

struct Project;
struct Task;
struct Organization;
struct BreakPolicy;
class BreakPolicies;
struct LimitInfo;
struct BreakInfo;
struct UserInfo;
class OrganizationMap;
class ProjectMap;
class TaskMap;
class SiteMap;
class IntegrationMap;
struct AutoStartStopControllerPersistentState;
class ApiToken;
struct OrgFields;
struct TaskNoteAttachment;
class ErrorReport;
enum class NotificationSource : int32_t;
enum class NetworkStatus : int32_t;

namespace SegmentAnalytics {
class Client;
}

class Backend {
public:
    // What the disk lacks of what only memory holds: whether the tracking's state (the state on disk may hold the
    // tracking open, or its stop, where memory holds another: the next start finds what the disk holds), and how
    // many queued records. In detail: the records by kind (a queue's storage name, "ActivityData" ...), of the
    // activity blocks among them the tracked seconds the state on disk counts (the next start announces them as not
    // delivered), and the end of the tracked time that the disk holds or the service took, up to which the next
    // start counts the tracking (not-a-date-time when no block is known).
    struct UnsavedData {
        bool state = false;
        uint64_t records = 0;
        std::map<std::string, uint64_t> lost;
        uint64_t countedSeconds = 0;
        boost::posix_time::ptime trackedOnDiskUntil;
    };

    // The answer function of the resume prompt: (resume, keep, project id, task id).
    using ResumeAnswerHandler = std::function<void(const boost::posix_time::ptime&, const Project&, const Task&,
                                                   std::function<void(bool, bool, unsigned int, unsigned int)>)>;

    // Creates the process-wide backend and runs its start-up on the calling thread; nothing when one exists.
    static void Startup();
    static void Startup(std::shared_ptr<void> ignored);
    // The running backend; throws Exception::NoBackendError when none exists.
    static Backend& Instance();
    // A backend exists and has finished its start-up.
    static bool IsRunning();
    // Interrupts the backend thread and marks it shutting down; does not wait.
    static void RequestShutdown();
    // Runs the whole shutdown and destroys the backend; nothing without one. What its last save could not put on
    // disk (nothing when there was no backend, or the call only asked for the shutdown from the backend's thread).
    static UnsavedData Shutdown();

    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Lifecycle and tracking control.
    virtual void StopAutomations() = 0; // 1
    virtual bool IsStarted() = 0; // 2
    virtual bool IsShuttingDown() = 0; // 3
    virtual NotificationSource GetTrackingSource() = 0; // 4
    virtual bool StopTracking() = 0; // 5
    virtual bool ToggleTracking() = 0; // 6
    virtual void SetResumeThresholds(ResumeAnswerHandler handler,
                                     const boost::optional<boost::posix_time::time_duration>& keep,
                                     const boost::optional<boost::posix_time::time_duration>& discard) = 0; // 7
    virtual bool SuspendTracking() = 0; // 8
    virtual bool StartTrackingProject(unsigned int projectId) = 0; // 9
    virtual bool ToggleProject(unsigned int projectId) = 0; // 10
    virtual bool StartTrackingTask(unsigned int taskId) = 0; // 11
    virtual bool ToggleTask(unsigned int taskId) = 0; // 12
    virtual bool StartBreak(unsigned int breakId) = 0; // 13
    virtual bool EndBreak() = 0; // 14
    virtual bool SelectProject(unsigned int projectId) = 0; // 15
    virtual bool SelectTask(unsigned int taskId) = 0; // 16
    virtual bool IsTracking() = 0; // 17

    // Cached account data and the tracking engine's current state (copies).
    virtual Project GetProject(unsigned int projectId) = 0; // 18
    virtual Organization GetOrganization(unsigned int organizationId) = 0; // 19
    virtual Task GetTask(unsigned int taskId) = 0; // 20
    virtual BreakPolicy GetBreakPolicy(unsigned int breakId) = 0; // 21
    virtual bool completeTask(unsigned int taskId) = 0; // 22
    virtual bool deleteTask(unsigned int taskId) = 0; // 23
    virtual LimitInfo GetLimitInfo(const Project& project, const boost::posix_time::ptime& at) = 0; // 24
    virtual Project GetCurrentProject() = 0; // 25
    virtual Task GetCurrentTask() = 0; // 26
    virtual LimitInfo GetCurrentLimitInfo() = 0; // 27
    virtual BreakInfo GetCurrentBreakInfo() = 0; // 28
    virtual AutoStartStopControllerPersistentState GetAutoStartStopState() = 0; // 29
    virtual boost::posix_time::ptime GetTrackingStart() = 0; // 30
    virtual boost::posix_time::time_duration GetTrackingDuration() = 0; // 31
    virtual boost::posix_time::time_duration GetTotalTime() = 0; // 32
    virtual boost::posix_time::time_duration GetCurrentProjectTime() = 0; // 33

    // Sign-in and account.
    virtual bool AutoLogin(bool interactive) = 0; // 34
    virtual void Login(const std::string& email, const std::string& password) = 0; // 35
    virtual void Logout(bool interactive) = 0; // 36
    virtual bool IsLoggedIn() = 0; // 37
    virtual bool Provision(const std::string& profile) = 0; // 38
    virtual OAuth2::Session BeginOAuth2Login() = 0; // 39
    virtual void OAuth2AuthEnd(const OAuth2::AccessTokens& tokens) = 0; // 40
    virtual bool IsAwaitingConfirmation() = 0; // 41
    virtual UserInfo GetUserInfo() = 0; // 42
    virtual bool GetUserInfoState() = 0; // 43
    virtual bool Signup(const std::string& name, const std::string& email, const std::string& password) = 0; // 44
    virtual bool CheckAccountConfirmed() = 0; // 45
    virtual bool ConfirmAccount(const std::string& confirmationUrl) = 0; // 46
    virtual void DeleteAccount() = 0; // 47
    virtual void SetEnvironment(int environment) = 0; // 48
    virtual void SetServerUrl(const std::string& url) = 0; // 49
    virtual bool IsDefaultServer() = 0; // 50
    virtual bool IsPrimaryDevice() = 0; // 51
    virtual bool AlwaysTrue() = 0; // 52

    // Web pages.
    virtual std::string GetWebBaseUrl() = 0; // 53
    virtual std::string GetUpdateFeedUrl(bool endOfLife) = 0; // 54
    virtual std::string GetDashboardUrl() = 0; // 55
    virtual std::string GetForgotPasswordUrl() = 0; // 56
    virtual std::string GetTimeEntriesUrl() = 0; // 57
    virtual std::string GetTaskUrl(const Task& task) = 0; // 58
    virtual std::string GetSignupUrl() = 0; // 59
    virtual std::string GetAuthenticatedUrl(const std::string& url, bool embed) = 0; // 60

    // Client, organisations and lists.
    virtual ApiToken GetApiToken() = 0; // 61
    virtual bool CheckClient() = 0; // 62
    virtual bool IsAuthorized() = 0; // 63
    virtual IntegrationMap GetIntegrations() = 0; // 64
    virtual OrganizationMap GetOrganizations() = 0; // 65
    virtual const ProjectMap GetProjects() = 0; // 66
    virtual void AddProjectToMRU(const Project& project) = 0; // 67
    virtual OrgFields GetCreateOrgFields() = 0; // 68
    virtual void PutJoinOrg(const std::string& request) = 0; // 69
    virtual void PutCreateOrg(const boost::property_tree::ptree& organization) = 0; // 70
    virtual mru_list<unsigned int, 5> GetProjectMRU() = 0; // 71
    virtual const TaskMap GetTasks() = 0; // 72
    virtual SiteMap GetSites() = 0; // 73
    virtual BreakPolicies GetBreakPolicies() = 0; // 74
    virtual BreakPolicies GetWorkBreakState() = 0; // 75
    virtual boost::posix_time::ptime GetBreakAvailability(unsigned int breakId) = 0; // 76

    // Feature and organisation queries, refresh and reports.
    virtual bool HasFeature(const std::string& name) = 0; // 77
    virtual bool HasOrganizationFeature(const std::string& name) = 0; // 78
    virtual void Refresh() = 0; // 79
    virtual void FocusRefresh() = 0; // 80
    virtual void AddTaskNote(const std::string& text, const std::list<TaskNoteAttachment>& attachments) = 0; // 81
    virtual void AddNote(const std::string& text) = 0; // 82
    virtual void CreateTask(unsigned int projectId, const boost::property_tree::ptree& task) = 0; // 83
    virtual void UpdateTask(unsigned int taskId, const boost::property_tree::ptree& task) = 0; // 84
    virtual std::string GetDataFilePath(const std::string& name) = 0; // 85
    virtual uint64_t GetPendingCount() = 0; // 86
    virtual bool ReportClientError(const std::string& message) = 0; // 87
    virtual bool SendHelperErrorReport() = 0; // 88
    virtual bool SendErrorReport(ErrorReport& report) = 0; // 89

    // Scheduling.
    virtual WorkScheduler::Work Schedule(const boost::posix_time::time_duration& delay, std::function<void()> work,
                                         const std::string& name) = 0; // 90
    virtual WorkScheduler::Work ScheduleNow(std::function<void()> work, const std::string& name) = 0; // 91
    virtual WorkScheduler::Work ScheduleLoginWork(const boost::posix_time::time_duration& delay,
                                                  std::function<void()> work, const std::string& name) = 0; // 92
    virtual WorkScheduler::Work ScheduleLoginWorkNow(std::function<void()> work, const std::string& name) = 0; // 93

    // Rating prompt, device, analytics, attribution, uploads.
    virtual bool ShouldPromptRating() = 0; // 94
    virtual void RecordRatingPrompt(bool neverAgain) = 0; // 95
    virtual std::string GetDeviceId() = 0; // 96
    virtual SegmentAnalytics::Client& GetAnalytics() = 0; // 97
    virtual void SaveAttribution(const boost::property_tree::ptree& attribution) = 0; // 98
    virtual bool HasAttribution() = 0; // 99
    virtual NetworkStatus GetNetworkStatus() = 0; // 100
    virtual bool WakeUploader() = 0; // 101

    // A last try to save what only memory holds, the room kept for the tracking's state included; what the disk
    // still lacks after it.
    virtual UnsavedData SaveBeforeExit() { return {}; }
    // Why no room is kept on the disk for the save of a stop of tracking (the system's reason); empty while it is,
    // or while no profile is open. Without it a stop on a full disk may not be saved, and the next start then
    // counts only the time saved before it.
    virtual std::error_code StopRoomMissing() { return {}; }
    // The end of the time recorded or settled, by this run or by an earlier one (its saved spans, the blocks it left
    // queued); not-a-date-time when nothing is known.
    virtual boost::posix_time::ptime GetRecordedUntil() { return {}; }
    // The kinds of records (a queue's storage name) whose copies the state kept for the last run were found damaged
    // and dropped when the profile was opened.
    virtual std::vector<std::string> DroppedStateRecords() { return {}; }
    // Ends the sign-ins in progress (password, cached token, the browser's), on whatever thread they run; any
    // thread, never blocks. Their requests end (one that went out whole once its reply grace is over; a reply that
    // came in whole is the answer) and each throws SignInCancelled, signing nobody in unless its answer had come.
    // Sign-ins that begin later run as usual: a caller that is to end a sign-in with a stop of its own, asked
    // before the sign-in begins or while it runs, runs it under a NetworkAccess::RequestStop of that stop.
    virtual void CancelSignIn() {}

protected:
    Backend() = default;
};

} // namespace Kestrion
