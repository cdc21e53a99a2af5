// The REST client's OAuth2 side: client settings from OpenID discovery, token refresh and the refresh hook.
#include "server/Server.h"

#include "server/OAuth2.h"
#include "server/OAuth2Utils.h"
#include "server/OpenId.h"
#include "server/ServerOAuth2Session.h"

#include "core/Exception.h"
#include "core/Log.h"
#include "platform/Platform.h"
#include "storage/Storage.h"

#include <algorithm>

namespace Kestrion {
namespace {

constexpr const char* kClientScope = "kestrion_client";
constexpr auto kRefreshAhead = std::chrono::seconds(3600);
constexpr auto kDiscoveryLifetime = std::chrono::seconds(604800);

std::string badRequestText(const Exception::BadRequestError& error)
{
    if (const auto* body = boost::get_error_info<Exception::tag_api_ptree_content>(error)) {
        if (const auto text = body->get_optional<std::string>(boost::property_tree::ptree::path_type("error", '\0')))
            return " " + *text;
    }
    return "unknown";
}

} // namespace

OAuth2::ClientConfig Server::GetOAuth2Config(std::vector<std::string>& scopes) const
{
    OpenId::ManagerSettings settings;
    settings.issuer = GetIssuerUrl();
    if (Platform::Exists())
        settings.cacheFile = Platform::Instance()
                                 .GetStoragePath(Storage::WellKnownPathFor(GetDomain(), "openid-configuration"))
                                 .string();
    settings.lifetime = kDiscoveryLifetime;
    const OpenId::ConfigurationManager manager(settings);
    const auto document = manager.get();
    if (std::find(scopes.begin(), scopes.end(), kClientScope) == scopes.end()) scopes.emplace_back(kClientScope);
    const auto [clientId, clientSecret] = openIdClient();
    return OAuth2::ClientConfig{clientId, clientSecret, document->authorization_endpoint, document->token_endpoint,
                                scopes};
}

ServerOAuth2Session Server::CreateOAuth2Session(const std::vector<std::string>& scopes)
{
    std::vector<std::string> copy = scopes;
    return ServerOAuth2Session(OAuth2::makeSession(GetOAuth2Config(copy)), *this);
}

Server::RefreshToken_result Server::RefreshToken(ApiToken& token, bool forced) const
{
    if (token.accessToken.empty()) return NoToken;
    if (!forced && (!token.isOAuth2() || OAuth2::Utils::now() + kRefreshAhead < token.expiry)) return StillValid;
    try {
        std::vector<std::string> scopes;
        OAuth2::Session session = OAuth2::makeSession(GetOAuth2Config(scopes));
        session.refresh(static_cast<OAuth2::AccessTokens>(token));
        token = ApiToken(session.tokens());
        return Refreshed;
    } catch (const Exception::UnauthorizedError& e) {
        LOG_ERROR_EX(e, "Unable to update the tokens (UnauthorizedError)");
        return Rejected;
    } catch (const Exception::ForbiddenError& e) {
        LOG_ERROR_EX(e, "Unable to update the tokens (ForbiddenError)");
        return Rejected;
    } catch (const Exception::BadRequestError& e) {
        LOG_ERROR_EX(e, "Unable to update the tokens (BadRequest:" << badRequestText(e) << ")");
        return Rejected;
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to update the tokens (exception)");
        return Failed;
    } catch (...) {
        LOG_ERROR("Unable to update the tokens.");
        return Failed;
    }
}

// Each refresh of the stored token stores its result and announces it before the next may start: a refresh token
// is exchanged once, and the token-changed callback sees the tokens in the order they were issued.
void Server::refreshStoredToken(ApiToken& token)
{
    LockGuard lock(refreshMutex_);
    // A refresh that ran meanwhile rotated the refresh token: its result stands, the old one is spent.
    const ApiToken stored = apiToken();
    if (!(stored == token)) {
        token = stored;
        return;
    }
    if (RefreshToken(token, false) != Refreshed) return;
    // A sign-in or sign-out that set a token meanwhile wins over the refreshed one.
    if (!credentials_.ReplaceToken(stored, token)) {
        token = apiToken();
        return;
    }
    if (const TokenChanged changed = tokenChanged()) changed(token);
}

int Server::RefreshCredentials(bool forced)
{
    LockGuard lock(refreshMutex_);
    const ApiToken stored = apiToken();
    ApiToken token = stored;
    const RefreshToken_result result = RefreshToken(token, forced);
    if (result == Refreshed && credentials_.ReplaceToken(stored, token)) {
        if (const TokenChanged changed = tokenChanged()) changed(token);
    }
    return result;
}

std::string ServerOAuth2Session::begin(const std::string& redirectUri)
{
    session_.begin(redirectUri, [] {});
    return session_.authorizeUrl();
}

ApiToken ServerOAuth2Session::end(const std::string& callbackUrl)
{
    session_.end(callbackUrl);
    ApiToken token(session_.tokens());
    server_->ValidateToken(token);
    return token;
}

} // namespace Kestrion
