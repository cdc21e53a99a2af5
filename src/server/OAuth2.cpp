// The values and requests of the grant: state, nonce, PKCE, the authorize URL, the callback and the token
// endpoint requests, and the two kinds of credentials.
#include "server/OAuth2.h"

#include "server/OAuth2Utils.h"

#include "core/DataUtil.h"
#include "crypto/SecureRandom.h"

#include <stdexcept>

namespace OAuth2 {
namespace {

constexpr std::size_t kNonceBytes = 16;
constexpr std::size_t kVerifierBytes = 32;

std::string joinScopes(const std::vector<std::string>& scopes)
{
    std::string joined;
    for (const auto& scope : scopes) {
        if (!joined.empty()) joined += ' ';
        joined += scope;
    }
    return joined;
}

std::string valueOf(const std::map<std::string, std::string>& query, const char* key)
{
    const auto found = query.find(key);
    return found == query.end() ? std::string() : found->second;
}

} // namespace

std::string makeState()
{
    unsigned char bytes[kNonceBytes];
    Utils::fillNonce(bytes, sizeof bytes);
    const auto digest = Utility::Sha256(bytes, sizeof bytes);
    return Utils::toBase64Url(digest.data(), digest.size());
}

std::string makeNonce()
{
    unsigned char bytes[kNonceBytes];
    Utils::fillNonce(bytes, sizeof bytes);
    return Utils::toBase64Url(bytes, sizeof bytes);
}

std::string makeCodeVerifier()
{
    static const unsigned char personal[] = "kestrion-oauth2-pkce";
    unsigned char bytes[kVerifierBytes];
    if (!Kestrion::crypt::random(personal, sizeof personal - 1, bytes, sizeof bytes))
        throw std::runtime_error("No random bytes for the OAuth2 request");
    return Utils::toBase64Url(bytes, sizeof bytes);
}

std::string codeChallenge(const std::string& codeVerifier)
{
    const auto digest = Utility::Sha256(codeVerifier);
    return Utils::toBase64Url(digest.data(), digest.size());
}

std::string buildAuthorizeUrl(const AuthorizationRequest& request, const std::string& authorizationEndpoint,
                              const std::vector<std::string>& scopes)
{
    using Utility::UrlEncode;
    std::string url = authorizationEndpoint + "?client_id=" + UrlEncode(request.clientId) +
        "&response_type=code&redirect_uri=" + UrlEncode(request.redirectUri) +
        "&scope=" + UrlEncode(joinScopes(scopes)) + "&nonce=" + UrlEncode(request.nonce) +
        "&state=" + UrlEncode(request.state);
    if (!request.codeVerifier.empty())
        url += "&code_challenge=" + UrlEncode(codeChallenge(request.codeVerifier)) + "&code_challenge_method=S256";
    return url;
}

TokenRequest buildTokenRequest(const std::string& redirectUri, const std::string& code, const std::string& codeVerifier,
                               const std::string& tokenEndpoint)
{
    using Utility::UrlEncode;
    TokenRequest request{tokenEndpoint,
                         "grant_type=authorization_code&code=" + UrlEncode(code) +
                             "&redirect_uri=" + UrlEncode(redirectUri)};
    if (!codeVerifier.empty()) request.body += "&code_verifier=" + UrlEncode(codeVerifier);
    return request;
}

TokenRequest buildRefreshRequest(const std::string& refreshToken, const std::vector<std::string>& scopes,
                                 const std::string& tokenEndpoint)
{
    using Utility::UrlEncode;
    TokenRequest request{tokenEndpoint, "grant_type=refresh_token&refresh_token=" + UrlEncode(refreshToken)};
    if (!scopes.empty()) request.body += "&scope=" + UrlEncode(joinScopes(scopes));
    return request;
}

CallbackParams CallbackParams::parse(const std::string& url)
{
    CallbackParams params;
    if (url.find('?') != std::string::npos) params.query = Utility::ParseQuery(url);
    params.state = valueOf(params.query, "state");
    params.code = valueOf(params.query, "code");
    params.error = valueOf(params.query, "error");
    params.errorDescription = valueOf(params.query, "error_description");
    return params;
}

bool CallbackParams::isValid(const AuthorizationRequest& pending) const
{
    return !state.empty() && error.empty() && errorDescription.empty() && !pending.clientId.empty() &&
        pending.state == state && !code.empty();
}

std::string CallbackParams::errorText() const
{
    std::string text;
    if (!error.empty()) text = error + ": ";
    return text + (errorDescription.empty() ? std::string("unknown_error") : errorDescription);
}

void OAuth2BasicCredentials::AddHeaders(std::vector<std::string>& lines, const std::string&, const std::string&,
                                        const std::string&) const
{
    const std::string pair = clientId_ + ":" + clientSecret_;
    lines.push_back("Authorization: Basic " + Utility::Base64Encode(pair.data(), pair.size()));
}

void OAuth2Credentials::AddHeaders(std::vector<std::string>& lines, const std::string&, const std::string&,
                                   const std::string&) const
{
    lines.push_back("Authorization: Bearer " + accessToken_);
}

} // namespace OAuth2
