// The client of the service's REST API: where the API is (the configured base URL and the API base URL sign-in
// may redirect to), the request credentials, and one operation per endpoint. One process-wide instance.
//
// Sources by group: Server.cpp (instance, credentials, state), ServerEndpoint.cpp (endpoints, environments,
// derived URLs), ServerSigning.cpp (signed URLs and requests, stagger, JSON), ServerConfig.cpp (configuration,
// upload tickets, device endpoints), ServerUploads.cpp (tracked records), ServerClientState.cpp (feature and
// tracking state, error reports, releases), ServerQueries.cpp (organization and user data, commands, messages),
// ServerAuth.cpp (sign-in and account), ServerLists.cpp (projects, tasks, sites, rules), ServerTasks.cpp (task
// fields, task editing, organizations), ServerTimeEntries.cpp, ServerForms.cpp (generic forms). The reply
// readers are in ReplyReaders.h.
//
// Request bodies are JSON in which every value is a string; operations return after a 200, 201 or 204 and let
// the transport's Exception:: classes through unchanged.
//
// Every member may be used from any thread: the credentials lock themselves, and the URL texts, stagger
// level, entity-tag slots and the token-changed callback are guarded by the client's own mutex.
#pragma once
#include "core/RankedMutex.h"
#include "model/Activity.h"
#include "model/FieldForm.h"
#include "model/LocationData.h"
#include "model/NotificationSource.h"
#include "model/Rules.h"
#include "model/ScreenInfo.h"
#include "model/SiteMap.h"
#include "model/Task.h"
#include "model/TaskNoteData.h"
#include "model/TimeEntry.h"
#include "server/ApiToken.h"
#include "server/S3Storage.h"
#include "server/ServerCredentials.h"
#include "server/ServerRecords.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/property_tree/ptree.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace OAuth2 {
struct ClientConfig;
}

namespace Kestrion {

class ProjectMap; // model/ProjectMap.h (a multi-index container)
class ServerOAuth2Session;

// The area of an upload ticket; sent as "use".
enum class StorageArea : int32_t { ErrorReport = 0, Screens = 1, TaskAttachments = 2, Downloads = 3 };
std::string StorageAreaText(StorageArea area);

struct PrimaryClientInfo {
    int32_t state = 0; // 0 no primary client known, 1 the reported client is primary, 2 it is not
    std::string clientId;
    std::string name;
};

class Server {
public:
    using ptree = boost::property_tree::ptree;
    using TokenChanged = std::function<void(const ApiToken&)>;
    using Environment = std::pair<int32_t, std::string>;
    using ptime = boost::posix_time::ptime;
    // Texts by day; only the date of a key is sent.
    using DatesMap = std::map<ptime, std::string>;

    // The entity-tag slots, in their order.
    enum EtagSlot { ProjectsEtag = 0, TasksEtag, SpareEtag, RulesEtag, CombinedEtag, AnalyticsEtag, EtagSlots };

    // With registerInstance the object becomes the process-wide instance (a second one throws
    // Exception::ReinitializationError).
    explicit Server(bool registerInstance = false);
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // ---- organization and user data (the reply tree as it came; reads put their entity tag under "etag") ----
    virtual ptree getOrganizations(const std::string& etag);
    virtual ptree requestOrganizationData(uint32_t organizationId, const ptime& date, const std::string& text);
    virtual ptree requestOrganizationDataForDates(uint32_t organizationId, const DatesMap& dates);
    virtual ptree getUsers(const std::string& etag);
    virtual ptree getRecentLocations(const std::string& etag);
    virtual ptree requestUserLocations(uint32_t userId, const DatesMap& dates);
    virtual ptree getSites(const std::string& etag);
    virtual ptree getUserSites(uint32_t userId, const std::string& etag);
    virtual ptree requestUserDataForDates(uint32_t userId, const DatesMap& dates);
    virtual ptree requestUserData(uint32_t userId, const ptime& date, const std::string& text);
    virtual ptree requestOrganizationSchedules(uint32_t organizationId, const DatesMap& dates);
    virtual ptree getJob(uint32_t jobId, const std::string& etag);

    // ---- time entries ----
    virtual ptree requestUserTimeEntries(uint32_t userId, const std::string& timeZone, const DatesMap& dates);
    virtual ptree getTimeEntry(const std::string& id, bool notes, bool reasons);
    virtual void deleteTimeEntry(const std::string& id, const std::string& reason);
    virtual TimeEntryOptionPage getTimeEntryProjects(const std::string& id, int32_t offset, int32_t limit);
    virtual TimeEntryOptionPage getTimeEntryProjectTasks(const std::string& id, uint32_t projectId, int32_t offset,
                                                         int32_t limit, const std::string& search);
    virtual TimeEntryValidation validateTimeEntry(const std::string& id, const ptree& entry);
    virtual void updateTimeEntry(const std::string& id, const std::string& validationToken, const ptree& entry);
    virtual void createTimeEntry(const std::string& validationToken, const ptree& entry);

    // ---- commands and messages ----
    // The next queued command's name (empty when none) and its payload; etag is read and updated in place.
    virtual std::string getClientCommand(std::string& etag, ptree& payload);
    // The command name and payload of a command reply (a payload sent as JSON text is parsed).
    static std::string ReadClientCommand(const ptree& reply, ptree& payload);
    // The service's id of the message.
    virtual std::string sendMessage(const ptree& message);

    // The registered instance; the first call without one creates it.
    static Server& Instance();

    // ---- endpoint ----
    static bool ParseEndpointUrl(const std::string& url, std::string& scheme, std::string& host, std::string& prefix,
                                 std::string& version);
    // scheme + host + prefix + "/v1", whatever version the URL names.
    static std::string NormalizeEndpoint(const std::string& url);
    // Sets both base URLs and the built-in application and OpenID credentials; returns the domain key.
    std::string SetEndpoint(const std::string& url);
    std::string configureForEnvironment(int32_t id);
    // Applies the installed provisioning profile, else selects production; returns the domain key.
    std::string InitEndpoint();
    static std::string EnvironmentUrl(int32_t id);
    static std::vector<Environment> Environments();
    static std::string EnvironmentName(int32_t id);
    static std::string EnvironmentId(int32_t id);
    // The per-server key of a URL: its lower-case host (a known API host becomes its domain), ":" as "_".
    static std::string DomainOf(const std::string& url);

    std::string GetIssuerUrl() const;
    std::string GetDomain() const;
    std::string GetWebUrl() const;
    bool IsProduction() const;

    std::string baseUrl() const;
    std::string apiBaseUrl() const;
    // Sign-in replies may move the API base elsewhere.
    void setApiBaseUrl(const std::string& url);

    // ---- signed URLs and requests ----
    // url + "?" + (extra + "&") + "X-Kestrion-Auth=..."; refuses a URL with "?" (Exception::BadRequestError).
    std::string SignUrl(const std::string& method, const std::string& url, const std::string& extra);
    // The full URL of an API path (a path "/vN/..." replaces the base's version) and its signing header lines.
    std::string PrepareSignedRequest(std::vector<std::string>& headers, const std::string& method,
                                     const std::string& path);
    uint32_t GetStagger(uint32_t intervalSeconds) const;
    void setStaggerLevel(uint32_t level);
    uint32_t staggerLevel() const;
    // Indented JSON in which string values "true" and "false" become JSON booleans.
    static std::string ToJsonFixBooleans(const ptree& tree);

    // ---- credentials ----
    ApiToken apiToken() const;
    void setApiToken(const ApiToken& token);
    std::string clientId() const;
    void SetClientId(const std::string& clientId);
    void SetApplicationCredentials(const std::string& applicationToken, const std::string& applicationSecret);
    ServerCredentials applicationCredentials() const;
    ServerCredentials credentialsWithToken(const ApiToken& token) const;
    const ThreadSafeServerCredentials& credentials() const { return credentials_; }
    ThreadSafeServerCredentials& credentials() { return credentials_; }

    // ---- other state ----
    void SetRefreshHook(TokenChanged callback);
    TokenChanged tokenChanged() const;
    void SetOpenIdClient(const std::string& clientId, const std::string& clientSecret);
    std::pair<std::string, std::string> openIdClient() const;
    std::string provisioningType() const;
    std::string etag(EtagSlot slot) const;
    void setEtag(EtagSlot slot, const std::string& tag);
    void clearEtags();

    // ---- configuration, upload tickets and device endpoints ----
    // GET "/config" with config_version; the reply carries the entity tag after the request under "Etag".
    ptree GetConfiguration(const std::string& configVersion, const std::string& etag);
    // GET "/config/segment" signed by the application alone, with the analytics entity-tag slot.
    ptree GetAnalyticsConfiguration(const std::string& platform);
    S3Storage::UploadTicket GetUploadTicket(StorageArea area, const ptree& extra);
    S3Storage GetStorage(StorageArea area, const std::string& contentType, const std::string& contentEncoding);
    // HEAD of the URL; a "scheme+sign://" URL is signed (and sent without "+sign").
    bool CheckUrl(const std::string& url);
    std::string GetWebToken(const std::string& redirect, bool embed);
    void PutPrimaryClient(const std::string& clientId);
    PrimaryClientInfo GetPrimaryClient();
    void RegisterPushToken(const std::string& key, const std::string& token);

    // ---- tracked records ----
    void PutActivity(uint32_t projectId, uint32_t taskId, const ptime& start, uint32_t keyboard, uint32_t mouse,
                     uint32_t overall, uint32_t tracked, uint32_t flags, const std::string& source);
    void PutBreakActivity(uint32_t projectId, uint32_t taskId, uint32_t breakPolicyId, bool breakPaid,
                          const ptime& breakStart, const ptime& start, uint32_t tracked, uint32_t flags,
                          const std::string& source);
    void PutScreen(uint32_t projectId, const ptime& timeSlot, const ptime& recordedAt, const std::string& baseName,
                   const ScreenInfo& screen);
    // The task as the service now holds it, or the default task when the reply has none.
    Task PutTaskComplete(uint32_t taskId);
    Task DeleteTask(uint32_t taskId);
    void PutTaskNote(uint32_t taskId, const ptime& recordedAt, const std::string& text,
                     const std::list<TaskNoteAttachment>& attachments, const std::string& source);
    void PutNote(uint32_t projectId, uint32_t taskId, const ptime& timeSlot, const ptime& recordedAt,
                 const std::string& description, const std::string& source);
    void PutApplications(uint32_t projectId, uint32_t taskId, const ptime& start, const std::string& platform,
                         const std::list<Activity::Application>& applications);
    void PutUrls(uint32_t projectId, uint32_t taskId, const ptime& start, const std::string& platform,
                 const std::list<Activity::Url>& urls);
    void PutLocation(uint32_t projectId, uint32_t taskId, const ptime& recordedAt, float latitude, float longitude,
                     float accuracy, uint32_t siteId, LocationEventType event, const std::string& source);
    void PutPassiveLocation(uint32_t organizationId, const ptime& recordedAt, float latitude, float longitude,
                            float accuracy, const std::set<uint32_t>& siteIds, LocationEventType event,
                            const std::string& source);

    // ---- client state, error reports, releases ----
    void PutLocationFeatureState(bool enabled, bool serviceEnabled, bool permissionsEnabled, bool preciseEnabled,
                                 bool accuracyEnabled, bool motionEnabled);
    // Not for the location bit (0x20), which PutLocationFeatureState reports: that call throws
    // std::invalid_argument "Use PutLocationFeatureState" and sends nothing.
    void PutTrackingFeatureState(uint32_t feature, bool enabled, bool consentEnabled, bool permissionsEnabled);
    void PutTrackingState(bool tracking, uint32_t projectId, uint32_t taskId, NotificationSource source,
                          const ptime& time);
    // Signed by the application alone.
    void PutErrorReport(uint32_t userId, const std::string& clientId, const ptime& occurredAt,
                        const std::string& clientVersion, const std::string& osType, const std::string& arch,
                        const std::string& classification, const std::string& details,
                        const std::vector<std::string>& filenames);
    void CheckRelease(const std::string& version, const std::string& platform, const std::string& channel,
                      const ptree& extra);

    // ---- sign-in and account ----
    // The service's verdict on this client ("status", "version", "client_id", "time_delta", "help_url"); every
    // transport and HTTP failure becomes a tree with "status" "unauthorized", "unknown" or "network". When the
    // request fails and the plain-http retry answers "wrong_time" with a "time_delta" readClockDelta reads, the tree
    // holds only "status", that number of seconds as "time_delta" and kUnverifiedKey "true": an answer that anyone
    // on the path could give, no verdict to act on.
    static constexpr const char* kUnverifiedKey = "unverified";
    ptree CheckClient(const std::string& version, const std::string& platform, const std::string& architecture,
                      const std::string& clientId, const std::string& channel, const std::string& requestChannel);
    // The failure behind the last CheckClient that answered such a tree or an unverified one (of the first
    // request when a plain retry was made); empty after one that the service answered.
    boost::exception_ptr clientCheckFailure() const;
    UserInfoState ValidateToken(const ApiToken& token);
    // Validates the installed token; what the reply gives is installed only while that token is still installed,
    // so a sign-out during the request stays signed out.
    UserInfoState RevalidateToken();
    UserInfoState Login(const std::string& email, const std::string& password, std::vector<std::string> scopes);
    UserInfoState Signup(const std::string& name, const std::string& email, const std::string& password,
                         const std::string& timeZone, const ptree& analytics);
    UserInfoState CheckAccountConfirmed(std::string& checkToken);
    UserInfoState ConfirmAccount(const std::string& checkToken, const std::string& confirmUrl);
    void DeleteAccount();
    UserInfoState GetUserInfo();
    // Reads a sign-in reply and, once it is read and checked, follows its "end_point", sets the stagger level
    // and empties the entity tags. An "end_point" that is not https (http only on a loopback address) is
    // refused with Exception::BadResponseError and changes nothing.
    UserInfoState handleAuthenticated(const ptree& reply);

    // ---- projects, tasks, sites, rules ----
    ProjectMap GetProjects(const ptime& since, bool manual);
    static ProjectMap readProjects(const ptree& reply);
    TaskListUpdate GetTasks(bool manual);
    ptree GetCombined(const ptime& since, bool manual, const std::vector<std::string>& full);
    // The same request with the caller's entity tag, read and updated in place; the client's slot is left alone,
    // so a caller that applies the reply first can keep the old tag when applying fails.
    ptree GetCombined(const ptime& since, bool manual, const std::vector<std::string>& full, std::string& etag);
    SiteMap GetSites();
    Rules GetRules();

    // ---- task fields, task editing, organizations ----
    OrgFields GetAddTaskFields(uint32_t projectId, const ptree& task);
    // task becomes the reply's "task" object (empty without one).
    OrgFields GetEditTaskFields(uint32_t taskId, ptree& task);
    FieldDomainValues GetTaskFieldValues(uint32_t projectId, const std::vector<std::string>& fields, const ptree& task);
    FieldDomainValues GetTaskFieldValues(uint32_t projectId, const std::string& field, const ptree& task);
    Task PutCreateTask(uint32_t projectId, const ptree& fields);
    Task PutEditTask(uint32_t taskId, const ptree& fields);
    void PutJoinOrg(const std::string& email);
    OrgFields GetCreateOrgFields();
    void PutCreateOrg(const ptree& organization);

    // ---- generic forms under a resource path ----
    // GetNewForm and GetEditForm throw Exception::BadResponseError for a form without fields or field order.
    FieldForm GetNewForm(const std::string& path, const ptree& values);
    FieldForm GetEditForm(const std::string& path, uint32_t id);
    FieldForm GetChangedForm(const std::string& path, const std::string& fieldChanged, const ptree& values);
    FieldForm GetFormValues(const std::string& path, const std::vector<std::string>& fieldList, const ptree& values);
    FieldForm ValidateForm(const std::string& path, const ptree& values);
    FieldForm PutNewForm(const std::string& path, const ptree& values);
    FieldForm PutEditForm(const std::string& path, uint32_t id, const ptree& values);

    // ---- OAuth2 sign-in and token refresh (ServerOAuth2.cpp) ----
    enum RefreshToken_result { StillValid = 0, Refreshed = 1, NoToken = 2, Failed = 3, Rejected = 4 };
    // The client settings from the service's OpenID discovery document (cached in the data folder for 7 days);
    // "kestrion_client" is appended to the scopes when missing. Throws what the discovery throws.
    OAuth2::ClientConfig GetOAuth2Config(std::vector<std::string>& scopes) const;
    ServerOAuth2Session CreateOAuth2Session(const std::vector<std::string>& scopes);
    // Refreshes an OAuth2 token whose expiry is an hour away or less (any token with access token when
    // forced); replaces it only on Refreshed. Never throws.
    RefreshToken_result RefreshToken(ApiToken& token, bool forced) const;
    // Refreshes the stored token, stores the new one and calls the token-changed callback, all under the refresh
    // lock. Refreshes of the stored token (this and the credentials' hook) run one at a time, each on the token
    // the previous one stored; a token set meanwhile by a sign-in or sign-out stays and is not announced.
    int RefreshCredentials(bool forced);

private:
    // The credentials' refresh hook.
    void refreshStoredToken(ApiToken& token);
    // The API base URL followed by the path.
    std::string apiUrl(const std::string& path) const;
    // A GET with the slot as its entity tag, written back after the request.
    ptree getWithSlot(EtagSlot slot, const std::string& path, const ptree& query);
    // A read whose reply carries the entity tag after the request under "etag".
    ptree readWithEtag(const std::string& path, const std::string& etag, const char* logTitle);
    // With `expected`, the new token replaces only that one; otherwise nothing changes.
    UserInfoState authenticated(const ptree& reply, const ApiToken* newToken, const ApiToken* expected = nullptr);

    mutable RankedMutex<> mutex_{LockRank::ServerClient};
    RankedMutex<> refreshMutex_{LockRank::ServerRefresh}; // one refresh of the stored token at a time
    std::string baseUrl_;
    std::string apiBaseUrl_;
    ThreadSafeServerCredentials credentials_;
    std::string openIdClientId_;
    std::string openIdClientSecret_;
    std::string provisioningType_ = "standard";
    TokenChanged tokenChanged_;
    uint32_t staggerLevel_ = 0;
    std::array<std::string, EtagSlots> etags_;
    bool registered_ = false;
    boost::exception_ptr clientCheckFailure_;
};

} // namespace Kestrion
