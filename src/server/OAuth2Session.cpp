// The plain session state and the session handle.
#include "server/OAuth2.h"

#include "server/FormPost.h"

#include <stdexcept>

namespace OAuth2 {
namespace detail {

void SessionState::reset()
{
    Kestrion::LockGuard lock(mutex_);
    pending_ = AuthorizationRequest();
    tokens_ = AccessTokens();
}

void SessionState::begin(OnComplete) { throw std::logic_error("begin() without callback URI is not supported"); }

void SessionState::begin(const std::string& redirectUri, OnComplete onComplete)
{
    AuthorizationRequest request;
    request.state = makeState();
    request.nonce = makeNonce();
    request.codeVerifier = makeCodeVerifier();
    request.clientId = config_.clientId;
    request.redirectUri = redirectUri;
    std::string url = buildAuthorizeUrl(request, config_.authorizationEndpoint, config_.scopes);
    Kestrion::LockGuard lock(mutex_);
    tokens_ = AccessTokens();
    pending_ = std::move(request);
    onComplete_ = std::move(onComplete);
    authorizeUrl_ = std::move(url);
}

bool SessionState::matchesPending(const CallbackParams& params) const
{
    Kestrion::LockGuard lock(mutex_);
    return !pending_.clientId.empty() && !params.state.empty() && params.state == pending_.state;
}

void SessionState::end(const std::string& callbackUrl)
{
    // The callback may reset or destroy this state: it is copied first, and nothing here touches a member
    // after it ran.
    OnComplete onComplete;
    {
        Kestrion::LockGuard lock(mutex_);
        onComplete = onComplete_;
    }
    try {
        const CallbackParams params = CallbackParams::parse(callbackUrl);
        TokenRequest request;
        {
            Kestrion::LockGuard lock(mutex_);
            if (!params.isValid(pending_)) {
                // The first callback with the right state spends it, an error as well as a code.
                if (!pending_.clientId.empty() && !params.state.empty() && params.state == pending_.state)
                    pending_ = AuthorizationRequest();
                throw std::logic_error("OAuth2: " + params.errorText());
            }
            request =
                buildTokenRequest(pending_.redirectUri, params.code, pending_.codeVerifier, config_.tokenEndpoint);
            // A failed exchange cannot be repeated with the same code.
            pending_ = AuthorizationRequest();
        }
        AccessTokens received = send(request);
        Kestrion::LockGuard lock(mutex_);
        tokens_ = std::move(received);
    } catch (...) {
        if (onComplete) onComplete();
        throw;
    }
    if (onComplete) onComplete();
}

void SessionState::refresh(const AccessTokens& tokens)
{
    {
        Kestrion::LockGuard lock(mutex_);
        pending_ = AuthorizationRequest();
    }
    AccessTokens received = send(buildRefreshRequest(tokens.refreshToken, config_.scopes, config_.tokenEndpoint));
    Kestrion::LockGuard lock(mutex_);
    tokens_ = std::move(received);
}

AccessTokens SessionState::send(const TokenRequest& request) const
{
    const OAuth2BasicCredentials credentials(config_.clientId, config_.clientSecret);
    return AccessTokens::fromReply(NetworkAccess::FormPOST(credentials, request.url, request.body));
}

AccessTokens SessionState::tokens() const
{
    Kestrion::LockGuard lock(mutex_);
    return tokens_;
}

std::string SessionState::authorizeUrl() const
{
    Kestrion::LockGuard lock(mutex_);
    return authorizeUrl_;
}

AuthorizationRequest SessionState::pending() const
{
    Kestrion::LockGuard lock(mutex_);
    return pending_;
}

} // namespace detail

Session& Session::operator=(Session&& other) noexcept
{
    if (this != &other) {
        Session old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

Session::~Session()
{
    if (!state_) return;
    try {
        state_->reset();
    } catch (...) {
    }
}

detail::SessionState& Session::checkState() const
{
    if (!state_) throw std::logic_error("Invalid session state");
    return *state_;
}

void Session::begin(OnComplete onComplete) { checkState().begin(std::move(onComplete)); }
void Session::begin(const std::string& redirectUri, OnComplete onComplete)
{
    checkState().begin(redirectUri, std::move(onComplete));
}
void Session::end(const std::string& callbackUrl) { checkState().end(callbackUrl); }
void Session::refresh(const AccessTokens& tokens) { checkState().refresh(tokens); }
AccessTokens Session::tokens() const { return checkState().tokens(); }
std::string Session::authorizeUrl() const { return checkState().authorizeUrl(); }

Session makeSession(const ClientConfig& config) { return Session(std::make_unique<detail::SessionState>(config)); }

Session makeHttpServerEmbeddedSession(const ClientConfig& config, const EmbeddedServerSettings& settings)
{
    return Session(std::make_unique<detail::HttpServerEmbeddedSessionState>(config, settings));
}

} // namespace OAuth2
