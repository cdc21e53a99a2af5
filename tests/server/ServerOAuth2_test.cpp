// The REST client's OAuth2 side: client settings from discovery, token refresh and its serialisation.
#include "server/ServerOAuth2Session.h"

#include "SignInFixture.h"

#include "core/Clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <future>
#include <thread>

using namespace signin_testing;
using Kestrion::ApiToken;
using Kestrion::Server;

namespace {

std::string formValue(const std::string& body, const std::string& name)
{
    testing_service::RecordedRequest parsed;
    parsed.query = body;
    return parsed.queryParameter(name);
}

ApiToken oauthToken(std::chrono::seconds fromNow, const std::string& refresh = "refresh-1")
{
    return ApiToken(ApiToken::OAuth2Bearer, "access-0", refresh, OAuth2::Utils::now() + fromNow);
}

// A provider that rotates refresh tokens: each refresh token works once and is answered by the next one.
class RotatingProvider {
public:
    explicit RotatingProvider(testing_service::FakeService& service)
    {
        service.on("POST", "/oauth/token", [this](const testing_service::RecordedRequest& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::string presented = formValue(r.body, "refresh_token");
            if (presented != "refresh-" + std::to_string(generation_))
                return testing_service::Reply::Json(400, R"({"error":"invalid_grant"})");
            ++generation_;
            const std::string n = std::to_string(generation_);
            return testing_service::Reply::Json(200,
                                                R"({"access_token":"access-)" + n + R"(","refresh_token":"refresh-)" +
                                                    n + R"(","expires_in":"7200"})");
        });
    }
    int generation()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return generation_;
    }

private:
    std::mutex mutex_;
    int generation_ = 1;
};

class ServerOAuth2 : public SignInTest {
protected:
    ServerOAuth2() { Kestrion::Clock::SetNow(boost::posix_time::ptime(boost::gregorian::date(2026, 6, 1))); }
    ~ServerOAuth2() override { Kestrion::Clock::Reset(); }
};

} // namespace

TEST_F(ServerOAuth2, ClientSettingsComeFromDiscoveryWithTheClientScope)
{
    struct Case {
        std::vector<std::string> scopes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {"kestrion_client"}},
        {{"openid"}, {"openid", "kestrion_client"}},
        {{"kestrion_client", "openid"}, {"kestrion_client", "openid"}},
    };
    for (auto c : cases) {
        const auto config = server.GetOAuth2Config(c.scopes);
        EXPECT_EQ(c.scopes, c.expected);
        EXPECT_EQ(config.scopes, c.expected);
        EXPECT_EQ(config.authorizationEndpoint, service.url() + "/oauth/authorize");
        EXPECT_EQ(config.tokenEndpoint, service.url() + "/oauth/token");
        EXPECT_EQ(config.clientId, server.openIdClient().first);
        EXPECT_EQ(config.clientSecret, server.openIdClient().second);
    }
    EXPECT_EQ(requestsTo("/.well-known/openid-configuration"), 1u) << "later calls read the cache file";
}

TEST_F(ServerOAuth2, WhenATokenIsRefreshed)
{
    struct Case {
        const char* name;
        ApiToken token;
        bool forced;
        Server::RefreshToken_result result;
    };
    const Case cases[] = {
        {"no access token", ApiToken(), true, Server::NoToken},
        {"plain token", ApiToken("plain"), false, Server::StillValid},
        {"expires in 3601 s", oauthToken(std::chrono::seconds(3601)), false, Server::StillValid},
        {"expires in 3600 s", oauthToken(std::chrono::seconds(3600)), false, Server::Refreshed},
        {"expired", oauthToken(std::chrono::seconds(-10)), false, Server::Refreshed},
        {"forced, expires tomorrow", oauthToken(std::chrono::hours(24)), true, Server::Refreshed},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        ApiToken token = c.token;
        EXPECT_EQ(server.RefreshToken(token, c.forced), c.result) << c.name;
        EXPECT_EQ(requestsTo("/oauth/token"), c.result == Server::Refreshed ? 1u : 0u) << c.name;
        if (c.result == Server::Refreshed) {
            EXPECT_EQ(token.accessToken, "access-1") << c.name;
            EXPECT_EQ(token.type, ApiToken::OAuth2Bearer) << c.name;
            EXPECT_EQ(formValue(service.last().body, "scope"), "kestrion_client") << c.name;
        } else {
            EXPECT_EQ(token, c.token) << c.name;
        }
    }
}

TEST_F(ServerOAuth2, RefreshFailuresAreClassifiedAndLeaveTheToken)
{
    struct Case {
        const char* name;
        testing_service::Reply reply;
        Server::RefreshToken_result result;
        const char* logLine;
    };
    const Case cases[] = {
        {"invalid_grant", testing_service::Reply::Json(400, R"({"error":"invalid_grant"})"), Server::Rejected,
         "Unable to update the tokens (BadRequest: invalid_grant)"},
        {"400 without error", testing_service::Reply::Json(400, R"({"x":"1"})"), Server::Rejected,
         "Unable to update the tokens (BadRequest:unknown)"},
        {"401", testing_service::Reply::Json(401, "{}"), Server::Rejected,
         "Unable to update the tokens (UnauthorizedError)"},
        {"403", testing_service::Reply::Json(403, "{}"), Server::Rejected,
         "Unable to update the tokens (ForbiddenError)"},
        {"500", testing_service::Reply::Json(500, "{}"), Server::Failed, "Unable to update the tokens (exception)"},
        {"dropped", testing_service::Reply::Dropped(), Server::Failed, "Unable to update the tokens (exception)"},
        {"no refresh token", testing_service::Reply::Json(200, R"({"access_token":"a","expires_in":"1"})"),
         Server::Failed, "Unable to update the tokens (exception)"},
    };
    for (const auto& c : cases) {
        testing_support::LogCapture::clear();
        service.reply("POST", "/oauth/token", c.reply);
        const ApiToken before = oauthToken(std::chrono::seconds(0));
        ApiToken token = before;
        EXPECT_EQ(server.RefreshToken(token, false), c.result) << c.name;
        EXPECT_EQ(token, before) << c.name;
        EXPECT_EQ(log.count(c.logLine), 1) << c.name;
    }
    EXPECT_EQ(log.countContaining("refresh-1"), 0);
    EXPECT_EQ(log.countExceptionsContaining("refresh-1"), 0);
}

TEST_F(ServerOAuth2, NoDiscoveryDocumentIsAFailureToTryLater)
{
    server.SetEndpoint("http://127.0.0.1:1/api/v1");
    ApiToken token = oauthToken(std::chrono::seconds(0));
    EXPECT_EQ(server.RefreshToken(token, false), Server::Failed);
}

TEST_F(ServerOAuth2, RefreshCredentialsStoresTheTokenBeforeAnnouncingIt)
{
    RotatingProvider provider(service);
    server.setApiToken(oauthToken(std::chrono::seconds(0)));
    std::vector<std::string> announced;
    server.SetRefreshHook([&](const ApiToken& token) {
        EXPECT_EQ(server.apiToken(), token);
        announced.push_back(token.accessToken);
    });
    EXPECT_EQ(server.RefreshCredentials(false), Server::Refreshed);
    EXPECT_EQ(server.apiToken().refreshToken, "refresh-2");
    EXPECT_EQ(server.RefreshCredentials(false), Server::StillValid);
    EXPECT_EQ(server.RefreshCredentials(true), Server::Refreshed);
    EXPECT_EQ(announced, (std::vector<std::string>{"access-2", "access-3"}));
    server.setApiToken(oauthToken(std::chrono::seconds(0), "spent"));
    EXPECT_EQ(server.RefreshCredentials(false), Server::Rejected);
    EXPECT_EQ(announced.size(), 2u);
}

TEST_F(ServerOAuth2, ConcurrentRefreshesOfTheStoredTokenNeverSpendOneRefreshTokenTwice)
{
    RotatingProvider provider(service);
    server.setApiToken(oauthToken(std::chrono::seconds(0)));
    std::atomic<int> announced{0};
    server.SetRefreshHook([&](const ApiToken&) { ++announced; });
    std::vector<std::future<int>> results;
    for (int i = 0; i < 3; ++i)
        results.push_back(std::async(std::launch::async, [&] { return server.RefreshCredentials(false); }));
    // Signing requests run the hook: they refresh too, on whatever the others left.
    for (int i = 0; i < 3; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            server.credentials().Get();
            return -1;
        }));
    int refreshed = 0;
    for (auto& result : results) {
        const int value = result.get();
        EXPECT_NE(value, Server::Rejected);
        refreshed += value == Server::Refreshed;
    }
    EXPECT_EQ(provider.generation(), 2) << "one refresh; the others saw its fresh token";
    EXPECT_EQ(server.apiToken().refreshToken, "refresh-2");
    EXPECT_EQ(announced.load(), 1);
    EXPECT_LE(refreshed, 1);
}

TEST_F(ServerOAuth2, SigningARequestRefreshesAnExpiringToken)
{
    RotatingProvider provider(service);
    server.setApiToken(oauthToken(std::chrono::seconds(100)));
    std::vector<std::string> announced;
    server.SetRefreshHook([&](const ApiToken& token) { announced.push_back(token.accessToken); });
    std::vector<std::string> lines;
    server.credentials().AddHeaders(lines, "GET", service.apiUrl() + "/config", "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("bearer=access%2D2"), std::string::npos) << lines[0];
    EXPECT_EQ(server.apiToken().accessToken, "access-2");
    EXPECT_EQ(announced, (std::vector<std::string>{"access-2"}));
}

TEST_F(ServerOAuth2, ASessionForACallerServedRedirect)
{
    auto session = server.CreateOAuth2Session({});
    const std::string url = session.begin("https://app.test/return");
    EXPECT_EQ(url.rfind(service.url() + "/oauth/authorize?client_id=", 0), 0u);
    const std::string state = Utility::ParseQuery(url).at("state");
    const ApiToken token = session.end("https://app.test/return?code=good-code&state=" + Utility::UrlEncode(state));
    EXPECT_EQ(token.type, ApiToken::OAuth2Bearer);
    EXPECT_EQ(token.accessToken, "access-1");
    const auto requests = service.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(formValue(requests[requests.size() - 2].body, "redirect_uri"), "https://app.test/return");
    EXPECT_EQ(service.last().path, "/api/v1/auth/validate");
}
