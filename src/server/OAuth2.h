// The client side of the OAuth2 authorization-code grant with OpenID Connect request values and PKCE (S256).
//
//   OAuth2::Session session = OAuth2::makeHttpServerEmbeddedSession(config, {"/auth/success", 0, finalPage});
//   session.begin([&] { done.notify(); });        // starts the loopback server on 127.0.0.1
//   open(session.authorizeUrl());                 // the user signs in in the browser
//   ... after the callback: session.tokens()
//
// The browser's return reaches the loopback server (embedded session) or the owner, who passes the URL to end().
// The code goes to the token endpoint in the POST body with HTTP Basic client credentials; neither the code nor
// a token is ever logged.
//
// Threads: the loopback handler, and with it end() and the completion callback, run on a request thread of the
// loopback server. The session guards its own state, so the owner may read tokens(), reset or destroy the
// session from any thread, also from inside the completion callback.
#pragma once
#include "core/RankedMutex.h"
#include "server/NetworkAccess.h"
#include "server/OAuth2AccessTokens.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class HttpServer;
class HttpReq;
class HttpRes;

namespace OAuth2 {

using OnComplete = std::function<void()>;

struct ClientConfig {
    std::string clientId;
    std::string clientSecret;
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::vector<std::string> scopes;
};

struct EmbeddedServerSettings {
    std::string callbackPath; // the only path the loopback server answers
    uint16_t port = 0; // 0: a free port
    std::string finalPageUrl; // where the browser goes after the callback
};

// The request a session has pending; an empty client id: nothing pending.
struct AuthorizationRequest {
    std::string clientId;
    std::string redirectUri;
    std::string nonce;
    std::string state;
    std::string codeVerifier; // PKCE; its S256 challenge goes into the authorize URL
};

// What the browser brought back: the query of the callback URL.
struct CallbackParams {
    std::map<std::string, std::string> query;
    std::string state;
    std::string code;
    std::string error;
    std::string errorDescription;

    static CallbackParams parse(const std::string& url);
    bool isValid(const AuthorizationRequest& pending) const;
    // "error: description", "error: unknown_error", "description" or "unknown_error".
    std::string errorText() const;
};

// A request to the token endpoint: the URL and the form-encoded body.
struct TokenRequest {
    std::string url;
    std::string body;
};

// 43 characters: base64url of the SHA-256 of 16 nonce bytes.
std::string makeState();
// 22 characters: base64url of 16 nonce bytes.
std::string makeNonce();
// 43 characters of base64url from 32 CSPRNG bytes.
std::string makeCodeVerifier();
// base64url of the SHA-256 of the verifier.
std::string codeChallenge(const std::string& codeVerifier);
std::string buildAuthorizeUrl(const AuthorizationRequest& request, const std::string& authorizationEndpoint,
                              const std::vector<std::string>& scopes);
TokenRequest buildTokenRequest(const std::string& redirectUri, const std::string& code, const std::string& codeVerifier,
                               const std::string& tokenEndpoint);
TokenRequest buildRefreshRequest(const std::string& refreshToken, const std::vector<std::string>& scopes,
                                 const std::string& tokenEndpoint);

// "Authorization: Basic base64(id:secret)".
class OAuth2BasicCredentials : public NetworkAccess::Credentials {
public:
    OAuth2BasicCredentials(std::string clientId, std::string clientSecret)
        : clientId_(std::move(clientId)), clientSecret_(std::move(clientSecret))
    {}
    void AddHeaders(std::vector<std::string>& lines, const std::string& method, const std::string& url,
                    const std::string& body) const override;

private:
    std::string clientId_;
    std::string clientSecret_;
};

// "Authorization: Bearer <access token>".
class OAuth2Credentials : public NetworkAccess::Credentials {
public:
    explicit OAuth2Credentials(std::string accessToken) : accessToken_(std::move(accessToken)) {}
    void AddHeaders(std::vector<std::string>& lines, const std::string& method, const std::string& url,
                    const std::string& body) const override;

private:
    std::string accessToken_;
};

namespace detail {

class SessionState {
public:
    explicit SessionState(ClientConfig config) : config_(std::move(config)) {}
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;
    virtual ~SessionState() = default;

    virtual void reset();
    virtual void begin(OnComplete onComplete);
    virtual void begin(const std::string& redirectUri, OnComplete onComplete);
    virtual void end(const std::string& callbackUrl);
    virtual void refresh(const AccessTokens& tokens);

    AccessTokens tokens() const;
    std::string authorizeUrl() const;
    AuthorizationRequest pending() const;

protected:
    // Whether the URL carries the pending request's state.
    bool matchesPending(const CallbackParams& params) const;

    const ClientConfig config_;
    // Guards the members below; never held while the callback or a request runs.
    mutable Kestrion::RankedMutex<> mutex_{Kestrion::LockRank::OAuth2Session};

private:
    AccessTokens send(const TokenRequest& request) const;

    std::string authorizeUrl_;
    AuthorizationRequest pending_;
    OnComplete onComplete_;
    AccessTokens tokens_;
};

class HttpServerEmbeddedSessionState : public SessionState {
public:
    HttpServerEmbeddedSessionState(ClientConfig config, EmbeddedServerSettings settings);
    ~HttpServerEmbeddedSessionState() override;

    void reset() override;
    void begin(OnComplete onComplete) override;
    void begin(const std::string& redirectUri, OnComplete onComplete) override;

private:
    void onCallback(const HttpReq& request, HttpRes& response);
    // Takes the server out under the lock; destroyed by the caller outside it.
    std::unique_ptr<HttpServer> takeServer();

    const EmbeddedServerSettings settings_;
    std::unique_ptr<HttpServer> server_; // guarded by mutex_
};

} // namespace detail

// A move-only handle of one session state (or none). Its destructor resets the state, then destroys it.
struct Session {
    Session() = default;
    explicit Session(std::unique_ptr<detail::SessionState> state) : state_(std::move(state)) {}
    Session(Session&&) noexcept = default;
    Session& operator=(Session&& other) noexcept;
    ~Session();

    explicit operator bool() const { return state_ != nullptr; }

    void begin(OnComplete onComplete);
    void begin(const std::string& redirectUri, OnComplete onComplete);
    void end(const std::string& callbackUrl);
    void refresh(const AccessTokens& tokens);
    AccessTokens tokens() const;
    std::string authorizeUrl() const;

private:
    detail::SessionState& checkState() const;
    std::unique_ptr<detail::SessionState> state_;
};

Session makeSession(const ClientConfig& config);
Session makeHttpServerEmbeddedSession(const ClientConfig& config, const EmbeddedServerSettings& settings);

} // namespace OAuth2
