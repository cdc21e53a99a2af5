#include "DemoSignIn.h"

#include <mbedtls/base64.h>
#include <mbedtls/sha256.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <sstream>

namespace testing_service {
namespace {

std::string randomText()
{
    std::random_device device;
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        text += part;
    }
    return text;
}

// base64url without padding of the SHA-256 of the text.
std::string s256(const std::string& text)
{
    unsigned char digest[32];
    mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, 0);
    unsigned char encoded[64];
    size_t length = 0;
    mbedtls_base64_encode(encoded, sizeof encoded, &length, digest, sizeof digest);
    std::string result(reinterpret_cast<const char*>(encoded), length);
    while (!result.empty() && result.back() == '=') result.pop_back();
    for (char& c : result) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return result;
}

// The client id of "Authorization: Basic base64(id:secret)"; empty when the header is no such thing.
std::string basicClientId(const RecordedRequest& request)
{
    const std::string header = request.header("authorization");
    const std::string prefix = "Basic ";
    if (header.rfind(prefix, 0) != 0 || header.size() - prefix.size() > 1024) return "";
    unsigned char decoded[1024];
    size_t length = 0;
    if (mbedtls_base64_decode(decoded, sizeof decoded, &length,
                              reinterpret_cast<const unsigned char*>(header.data() + prefix.size()),
                              header.size() - prefix.size()) != 0)
        return "";
    const std::string pair(reinterpret_cast<const char*>(decoded), length);
    const auto colon = pair.find(':');
    return colon == std::string::npos ? "" : pair.substr(0, colon);
}

std::string formValue(const std::string& body, const std::string& name)
{
    RecordedRequest parsed;
    parsed.query = body;
    return parsed.queryParameter(name);
}

// A loopback address of this machine with a port: the only place the browser is sent back to.
bool isLoopbackRedirect(const std::string& uri)
{
    const std::string prefix = "http://127.0.0.1:";
    if (uri.rfind(prefix, 0) != 0) return false;
    size_t at = prefix.size();
    while (at < uri.size() && uri[at] >= '0' && uri[at] <= '9') ++at;
    return at > prefix.size() && at < uri.size() && uri[at] == '/';
}

bool hasScope(const std::string& scopes, const std::string& wanted)
{
    std::istringstream words(scopes);
    for (std::string word; words >> word;)
        if (word == wanted) return true;
    return false;
}

std::string encoded(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Reply oauthError(const char* error) { return Reply::Json(400, std::string(R"({"error":")") + error + "\"}"); }

} // namespace

void DemoSignIn::install(FakeService& service)
{
    service.on("GET", "/oauth/authorize", [this](const RecordedRequest& request) { return authorize(request); });
    service.on("POST", "/oauth/token", [this](const RecordedRequest& request) { return token(request); });
    service.on("GET", "/desktop/auth/success", [](const RecordedRequest&) {
        return Reply::Text(200, "<html><body>Signed in to the demo service. You can close this window.</body></html>",
                           "text/html");
    });
}

Reply DemoSignIn::authorize(const RecordedRequest& request)
{
    // A request that cannot be sent back safely is answered here, never redirected.
    const std::string redirectUri = request.queryParameter("redirect_uri");
    if (!isLoopbackRedirect(redirectUri)) return oauthError("invalid_redirect_uri");
    Grant grant{request.queryParameter("client_id"), redirectUri, request.queryParameter("code_challenge")};
    const std::string state = request.queryParameter("state");
    const char* error = nullptr;
    if (request.queryParameter("response_type") != "code") error = "unsupported_response_type";
    else if (grant.clientId.empty()) error = "unauthorized_client";
    else if (!hasScope(request.queryParameter("scope"), "kestrion_client")) error = "invalid_scope";
    else if (grant.challenge.empty() || request.queryParameter("code_challenge_method") != "S256" || state.empty())
        error = "invalid_request";
    std::string location = redirectUri + (redirectUri.find('?') == std::string::npos ? "?" : "&");
    if (error != nullptr) {
        location += std::string("error=") + error;
    } else {
        const std::string code = randomText();
        std::lock_guard<std::mutex> lock(mutex_);
        if (codes_.size() >= 64) codes_.erase(codes_.begin()); // abandoned sign-ins
        codes_[code] = grant;
        location += "code=" + code;
    }
    location += "&state=" + encoded(state);
    return Reply::Status(302).header("Location", location);
}

Reply DemoSignIn::token(const RecordedRequest& request)
{
    const std::string clientId = basicClientId(request);
    if (clientId.empty()) return Reply::Json(401, R"({"error":"invalid_client"})");
    const std::string grantType = formValue(request.body, "grant_type");
    std::lock_guard<std::mutex> lock(mutex_);
    if (grantType == "refresh_token") {
        if (refreshToken_.empty() || formValue(request.body, "refresh_token") != refreshToken_)
            return oauthError("invalid_grant");
        return issueTokens();
    }
    if (grantType != "authorization_code") return oauthError("unsupported_grant_type");
    // A code is good for one exchange, whatever its outcome.
    const auto found = codes_.find(formValue(request.body, "code"));
    if (found == codes_.end()) return oauthError("invalid_grant");
    const Grant grant = found->second;
    codes_.erase(found);
    if (grant.clientId != clientId || grant.redirectUri != formValue(request.body, "redirect_uri") ||
        s256(formValue(request.body, "code_verifier")) != grant.challenge)
        return oauthError("invalid_grant");
    ++exchanges_;
    return issueTokens();
}

Reply DemoSignIn::issueTokens()
{
    const std::string access = "demo-access-" + randomText();
    accessTokens_.insert(access);
    refreshToken_ = "demo-refresh-" + randomText();
    return Reply::Json(200, R"({"access_token":")" + access + R"(","refresh_token":")" + refreshToken_ +
                                R"(","id_token":"demo-id","token_type":"Bearer","expires_in":3600})");
}

bool DemoSignIn::signedIn(const RecordedRequest& request) const
{
    // "Authorization: Kestrion token=..&..&auth=<plain token>&signature=.." or "..&bearer=<access token>&..".
    const std::string header = request.header("authorization");
    const std::string prefix = "Kestrion ";
    if (header.rfind(prefix, 0) != 0) return false;
    const std::string fields = header.substr(prefix.size());
    if (formValue(fields, "auth") == plainToken_) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return accessTokens_.count(formValue(fields, "bearer")) > 0;
}

std::size_t DemoSignIn::exchanges() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

} // namespace testing_service
