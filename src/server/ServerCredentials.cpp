#include "server/ServerCredentials.h"

#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Exception.h"
#include "crypto/SecureRandom.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace Kestrion {
namespace {

// Seconds since 1970 as a 64-bit number (the text is the same as a 32-bit one until 2038).
int64_t unixSeconds()
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (Clock::NowSeconds() - epoch).total_seconds();
}

} // namespace

ServerCredentials::ServerCredentials(std::string applicationToken, std::string applicationSecret, ApiToken token,
                                     std::string clientId)
    : applicationToken_(std::move(applicationToken)), applicationSecret_(std::move(applicationSecret)),
      apiToken_(std::move(token)), clientId_(std::move(clientId))
{}

std::string ServerCredentials::AuthInfo(const std::string& method, const std::string& url,
                                        const std::string& body) const
{
    if (url.find('?') != std::string::npos) BOOST_THROW_EXCEPTION(Exception::BadRequestError());
    using Utility::UrlEncode;
    const std::string key = apiToken_.type == ApiToken::OAuth2Bearer ? "bearer" : "auth";
    const std::string timestamp = std::to_string(unixSeconds());
    const std::string nonce = UrlEncode(crypt::randomUuid());
    const std::string token = UrlEncode(applicationToken_);
    const std::string access = UrlEncode(apiToken_.accessToken);
    const std::string digestInput = method + "&" + UrlEncode(url) + "&" + UrlEncode(body) + "&" + token + "&" +
        timestamp + "&" + nonce + "&" + UrlEncode(applicationSecret_) + "&" + access;
    return "token=" + token + "&timestamp=" + timestamp + "&nonce=" + nonce + "&" + key + "=" + access +
        "&signature=" + Utility::Sha1Hex(digestInput);
}

std::string ServerCredentials::AuthInfoQuery(const std::string& method, const std::string& url,
                                             const std::string& body) const
{
    std::string text = AuthInfo(method, url, body);
    static const std::string escaped = "\\u0026";
    for (std::size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + escaped.size()))
        text.replace(at, 1, escaped);
    return "X-Kestrion-Auth=" + text;
}

void ServerCredentials::AddHeaders(std::vector<std::string>& lines, const std::string& method, const std::string& url,
                                   const std::string& body) const
{
    lines.push_back("Authorization: Kestrion " + AuthInfo(method, url, body));
    if (!clientId_.empty()) lines.push_back("KR-Client: " + clientId_);
}

ServerCredentials ServerCredentials::withToken(const ApiToken& token) const
{
    ServerCredentials copy = *this;
    copy.apiToken_ = token;
    return copy;
}

ServerCredentials ThreadSafeServerCredentials::Get() const
{
    uint64_t seen = 0;
    {
        LockGuard lock(mutex_);
        if (!hook_) return credentials_;
        seen = refreshes_;
    }
    LockGuard flight(refresh_);
    // The refresh's own thread (its hook signing a request) takes the current credentials as they are.
    if (refreshing_) return snapshot();
    ApiToken before;
    RefreshHook hook;
    {
        LockGuard lock(mutex_);
        // A refresh ended while this one waited for the lock: its result stands.
        if (refreshes_ != seen || !hook_) return credentials_;
        before = credentials_.apiToken_;
        hook = hook_;
    }
    struct Ended {
        const ThreadSafeServerCredentials& self;
        ~Ended()
        {
            self.refreshing_ = false;
            LockGuard lock(self.mutex_);
            ++self.refreshes_;
        }
    };
    refreshing_ = true;
    const Ended ended{*this};
    ApiToken token = before;
    hook(token);
    LockGuard lock(mutex_);
    // A token set while the refresh ran (a sign-in or log-out) wins over the refreshed one.
    if (credentials_.apiToken_ == before) credentials_.apiToken_ = token;
    return credentials_;
}

ServerCredentials ThreadSafeServerCredentials::snapshot() const
{
    LockGuard lock(mutex_);
    return credentials_;
}

void ThreadSafeServerCredentials::AddHeaders(std::vector<std::string>& lines, const std::string& method,
                                             const std::string& url, const std::string& body) const
{
    Get().AddHeaders(lines, method, url, body);
}

void ThreadSafeServerCredentials::SetRefreshHook(RefreshHook hook)
{
    LockGuard lock(mutex_);
    hook_ = std::move(hook);
}

void ThreadSafeServerCredentials::SetApplicationCredentials(const std::string& applicationToken,
                                                            const std::string& applicationSecret)
{
    LockGuard lock(mutex_);
    credentials_.applicationToken_ = applicationToken;
    credentials_.applicationSecret_ = applicationSecret;
}

void ThreadSafeServerCredentials::SetToken(const ApiToken& token)
{
    LockGuard lock(mutex_);
    credentials_.apiToken_ = token;
}

bool ThreadSafeServerCredentials::ReplaceToken(const ApiToken& expected, const ApiToken& token)
{
    LockGuard lock(mutex_);
    if (!(credentials_.apiToken_ == expected)) return false;
    credentials_.apiToken_ = token;
    return true;
}

void ThreadSafeServerCredentials::SetClientId(const std::string& clientId)
{
    LockGuard lock(mutex_);
    credentials_.clientId_ = clientId;
}

} // namespace Kestrion
