// The client of the service's REST API: where the API is (the configured base URL and the API base URL sign-in
// may redirect to), the request credentials, and one operation per endpoint. One process-wide instance.
//
// Sources by group: Server.cpp (instance, credentials, state), ServerEndpoint.cpp (endpoints, environments,
// derived URLs), ServerSigning.cpp (signed URLs and requests, stagger, JSON), ServerConfig.cpp (configuration,
// upload tickets, device endpoints).
//
// Every member may be used from any thread: the credentials lock themselves, and the URL texts, stagger
// level, entity-tag slots and the token-changed callback are guarded by the client's own mutex.
#pragma once
#include "server/ApiToken.h"
#include "server/S3Storage.h"
#include "server/ServerCredentials.h"

#include <boost/property_tree/ptree.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion {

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

    // The entity-tag slots, in their order.
    enum EtagSlot { ProjectsEtag = 0, TasksEtag, SpareEtag, RulesEtag, CombinedEtag, AnalyticsEtag, EtagSlots };

    // With registerInstance the object becomes the process-wide instance (a second one throws
    // Exception::ReinitializationError).
    explicit Server(bool registerInstance = false);
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The registered instance; the first call without one creates it.
    static Server& Instance();

    // ---- endpoint ----
    static bool ParseEndpointUrl(const std::string& url, std::string& scheme, std::string& host,
                                 std::string& prefix, std::string& version);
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

private:
    mutable std::mutex mutex_;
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
};

} // namespace Kestrion
