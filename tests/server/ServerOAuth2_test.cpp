// The REST client's OAuth2 side: client settings from discovery, token refresh and its serialisation.
#include "server/ServerOAuth2Session.h"

#include "RotatingTokens.h"
#include "SignInFixture.h"

#include "common/Eventually.h"
#include "common/Watchdog.h"

#include "core/Clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <mutex>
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
    testing_service::RotatingTokens provider(service);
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

// Refreshes by the signing hook and by RefreshCredentials on eight threads at once, against a provider that
// rotates refresh tokens and revokes the grant when a spent one comes back. The token-changed callback is as
// slow as the token file's write: a refresh that releases its lock before the new token is stored lets another
// thread exchange the spent refresh token.
TEST_F(ServerOAuth2, ConcurrentRefreshesOfTheStoredTokenNeverSpendOneRefreshTokenTwice)
{
    testing_service::RotatingTokens::Options options;
    options.expiresIn = 60; // every token is due for a refresh: every call refreshes
    testing_service::RotatingTokens provider(service, options);
    server.setApiToken(oauthToken(std::chrono::seconds(0)));
    std::mutex mutex;
    std::vector<std::string> announced;
    server.SetRefreshHook([&](const ApiToken& token) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // holds the refresh open for the other callers
        std::lock_guard<std::mutex> lock(mutex);
        announced.push_back(token.refreshToken);
    });
    testing_support::Watchdog watchdog("a token refresh", std::chrono::seconds(20));
    constexpr int kRounds = 5;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds && provider.grantAlive(); ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                for (int call = 0; call < 3; ++call) {
                    if ((i + call) % 2 == 0)
                        EXPECT_NE(server.RefreshCredentials(false), Server::Rejected);
                    else
                        server.credentials().Get(); // signing a request runs the hook
                    watchdog.progress();
                }
            });
        for (auto& thread : threads) thread.join();
    }
    EXPECT_TRUE(provider.grantAlive()) << provider.refused() << " spent refresh tokens presented";
    EXPECT_EQ(provider.refused(), 0);
    EXPECT_GE(provider.granted(), kThreads) << "the calls did refresh";
    EXPECT_EQ(server.apiToken().refreshToken, "refresh-" + std::to_string(provider.granted() + 1));
    // Announced once each, in the order issued: the last one announced is the one stored.
    std::vector<std::string> expected;
    for (int n = 2; n <= provider.granted() + 1; ++n) expected.push_back("refresh-" + std::to_string(n));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(announced, expected);
    }
    EXPECT_EQ(server.RefreshCredentials(true), Server::Refreshed) << "the grant survived";
}

// A sign-out while a refresh is on its way keeps the empty token: the refreshed one is neither stored nor
// announced.
TEST_F(ServerOAuth2, ATokenSetDuringARefreshWinsOverTheRefreshedOne)
{
    testing_service::RotatingTokens::Options options;
    options.delay = std::chrono::milliseconds(300);
    testing_service::RotatingTokens provider(service, options);
    server.setApiToken(oauthToken(std::chrono::seconds(0)));
    std::atomic<int> announced{0};
    server.SetRefreshHook([&](const ApiToken&) { ++announced; });
    auto refresh = std::async(std::launch::async, [&] { return server.RefreshCredentials(false); });
    ASSERT_TRUE(testing_support::eventually([&] { return requestsTo("/oauth/token") == 1; }));
    server.setApiToken(ApiToken());
    EXPECT_EQ(refresh.get(), Server::Refreshed);
    EXPECT_TRUE(server.apiToken().empty());
    EXPECT_EQ(announced.load(), 0);
}

TEST_F(ServerOAuth2, SigningARequestRefreshesAnExpiringToken)
{
    testing_service::RotatingTokens provider(service);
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
