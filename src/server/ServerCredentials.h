// Request signing for the service's REST API.
//
// The credential string of a request: "token=<app token>&timestamp=<s>&nonce=<n>&<auth|bearer>=<user token>
// &signature=<sha1 hex>", every value URL-escaped, the signature over method, URL, body, application token,
// timestamp, nonce, application secret and user token joined by "&". It goes out as
// "Authorization: Kestrion <string>" (plus "KR-Client: <client id>" when there is one) or, in a URL, as
// "X-Kestrion-Auth=<string with each & written \u0026>".
#pragma once
#include "core/RankedMutex.h"
#include "server/ApiToken.h"
#include "server/NetworkAccess.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Kestrion {

class ServerCredentials : public NetworkAccess::Credentials {
public:
    ServerCredentials() = default;
    ServerCredentials(std::string applicationToken, std::string applicationSecret, ApiToken token,
                      std::string clientId);

    // Throws Exception::BadRequestError for a URL that holds "?". The nonce is a fresh CSPRNG UUID and the
    // timestamp core's clock in whole seconds.
    std::string AuthInfo(const std::string& method, const std::string& url, const std::string& body) const;
    std::string AuthInfoQuery(const std::string& method, const std::string& url, const std::string& body) const;
    void AddHeaders(std::vector<std::string>& lines, const std::string& method, const std::string& url,
                    const std::string& body) const override;

    ServerCredentials withToken(const ApiToken& token) const;
    ServerCredentials withoutToken() const { return withToken(ApiToken()); }

    const std::string& applicationToken() const { return applicationToken_; }
    const ApiToken& apiToken() const { return apiToken_; }
    const std::string& clientId() const { return clientId_; }

private:
    friend class ThreadSafeServerCredentials;
    std::string applicationToken_;
    std::string applicationSecret_; // only ever in the digest
    ApiToken apiToken_;
    std::string clientId_;
};

// The credentials the REST client shares among threads. Get() runs the refresh hook (which may replace the
// token, over the network) under the refresh lock, a ranked Serial one, and outside the credentials' own: one
// refresh at a time, and requests that sign meanwhile wait for it and use its result. The hook may sign through
// these same credentials on its own thread (the lock is recursive; that signing takes the token as it is).
class ThreadSafeServerCredentials : public NetworkAccess::Credentials {
public:
    using RefreshHook = std::function<void(ApiToken&)>;

    ThreadSafeServerCredentials() = default;
    ThreadSafeServerCredentials(const ThreadSafeServerCredentials&) = delete;
    ThreadSafeServerCredentials& operator=(const ThreadSafeServerCredentials&) = delete;

    ServerCredentials Get() const;
    // The same copy without running the hook.
    ServerCredentials snapshot() const;
    void AddHeaders(std::vector<std::string>& lines, const std::string& method, const std::string& url,
                    const std::string& body) const override;

    void SetRefreshHook(RefreshHook hook);
    void SetApplicationCredentials(const std::string& applicationToken, const std::string& applicationSecret);
    void SetToken(const ApiToken& token);
    // Sets the token only while the stored one is still expected; false (and nothing changed) otherwise.
    bool ReplaceToken(const ApiToken& expected, const ApiToken& token);
    void SetClientId(const std::string& clientId);

private:
    mutable RankedMutex<std::recursive_mutex> refresh_{LockRank::ServerCredentialsRefresh};
    mutable bool refreshing_ = false; // under refresh_: its holder runs the hook
    mutable RankedMutex<> mutex_{LockRank::ServerCredentials};
    mutable ServerCredentials credentials_; // Get() stores a refreshed token
    mutable uint64_t refreshes_ = 0;        // refreshes ended so far
    RefreshHook hook_;
};

} // namespace Kestrion
