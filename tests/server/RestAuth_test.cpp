// Sign-in and account calls against the test double: wire forms, reply reading, the redirection of the API base,
// the client check's failures and its plain-http retry.
#include "EndpointSupport.h"

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/SilentListener.h"
#include "core/Clock.h"
#include "core/Exception.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

using namespace endpoint_testing;
using testing_service::RecordedRequest;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

class RestAuth : public EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        Kestrion::Clock::SetNow(boost::posix_time::time_from_string("2024-03-05 14:02:11.250"));
    }
    void TearDown() override
    {
        Kestrion::Clock::Reset();
        EndpointTest::TearDown();
    }
    // Through the double as a proxy: the https request's tunnel opens onto something that speaks no TLS (its
    // handshake fails), the plain-http retry of the client check is proxied and answered.
    void failTheHttpsRequestOnly() { failTheTunnel(Reply::TunnelWithoutTls()); }
    void failTheTunnel(const Reply& connectReply)
    {
        NetworkAccess::ProxySettings viaDouble;
        viaDouble.mode = 1;
        viaDouble.host = "127.0.0.1";
        viaDouble.port = service.port();
        NetworkAccess::SetProxySettings(viaDouble);
        service.reply("CONNECT", "api.example.test:443", connectReply);
        server.SetEndpoint("https://api.example.test/api/v1");
    }
};

} // namespace

TEST_F(RestAuth, RequestsGoOutInTheirWireForm)
{
    ptree analytics;
    analytics.put("campaign", "spring");
    checkWire({
        {"client check", [](auto& s) { s.CheckClient("2.0.0", "Windows", "x86_64", "client-9", "stable", "beta"); },
         "POST", api("/auth/client"),
         R"({"client":{"version":"2.0.0","platform":"Windows","os_version":"","architecture":"x86_64",
             "client_id":"client-9","time":"2024-03-05T14:02:11Z","channel":"stable","request_channel":"beta"}})",
         ""},
        {"token validation", [](auto& s) { s.ValidateToken(Kestrion::ApiToken("other")); }, "POST",
         api("/auth/validate"), "", "other"},
        {"sign-in without scopes", [](auto& s) { s.Login("ann@example.test", "pw", {}); }, "POST", api("/auth"),
         R"({"email":"ann@example.test","password":"pw","scopes":["kestrion_client"]})", ""},
        {"sign-in with the scope already there",
         [](auto& s) {
             s.Login("a", "p", {"profile", "kestrion_client"});
         },
         "POST", api("/auth"), R"({"email":"a","password":"p","scopes":["profile","kestrion_client"]})", ""},
        {"sign-up, unknown zone, no analytics", [](auto& s) { s.Signup("Ann", "a@x", "pw", "unknown", ptree()); },
         "POST", api("/auth/signup"),
         R"({"user":{"name":"Ann","email":"a@x","password":"pw","password_confirmation":"pw","terms":"true"}})", ""},
        {"sign-up with zone and analytics", [&](auto& s) { s.Signup("Ann", "a@x", "pw", "Europe/Oslo", analytics); },
         "POST", api("/auth/signup"),
         R"({"user":{"name":"Ann","email":"a@x","password":"pw","password_confirmation":"pw","terms":"true",
             "time_zone":"Europe/Oslo"},"analytics":{"campaign":"spring"}})",
         ""},
        {"confirmation check",
         [](auto& s) {
             std::string token = "check-1";
             s.CheckAccountConfirmed(token);
         },
         "POST", api("/auth/confirm"), R"({"check_token":"check-1"})", ""},
        {"confirmation without check token", [](auto& s) { s.ConfirmAccount("", "https://web.test/c"); }, "POST",
         api("/auth/confirm"), R"({"confirm_url":"https://web.test/c"})", ""},
        // The validation above installed the service's token.
        {"account deletion", [](auto& s) { s.DeleteAccount(); }, "DELETE", api("/users/current"), "",
         "token%2Dfrom%2Dservice"},
        {"user info", [](auto& s) { s.GetUserInfo(); }, "GET", api("/auth/info"), "", "token%2Dfrom%2Dservice"},
    });
}

TEST_F(RestAuth, SignInReplyBecomesTheState)
{
    server.setEtag(Kestrion::Server::ProjectsEtag, "p");
    server.setEtag(Kestrion::Server::AnalyticsEtag, "a");
    const Kestrion::UserInfoState state = server.Login("ann@example.test", "pw", {});
    EXPECT_EQ(state.status, Kestrion::UserInfoState::Active);
    EXPECT_EQ(state.hasOrganizations, Kestrion::UserInfoState::HasOrganizations);
    EXPECT_EQ(state.apiToken, Kestrion::ApiToken("token-from-service"));
    EXPECT_EQ(state.userInfo.user_id, 12345u);
    EXPECT_EQ(state.userInfo.name, "Ann");
    EXPECT_EQ(state.userInfo.channel, "beta");
    EXPECT_EQ(state.userInfo.avatar, "https://pictures.test/ann.png");
    EXPECT_EQ(state.userInfo.durationFormat, 1);
    EXPECT_EQ(server.staggerLevel(), 45u);
    for (int slot = 0; slot < Kestrion::Server::EtagSlots; ++slot)
        EXPECT_EQ(server.etag(static_cast<Kestrion::Server::EtagSlot>(slot)), "");

    struct Case {
        const char* reply;
        int status;
        int organizations;
        const char* name;
        int durationFormat;
    };
    const Case cases[] = {
        {"{}", 0, 0, "(Unknown)", 2},
        {R"({"status":"confirming","has_orgs":"false","name":"B"})", 1, 2, "B", 2},
        {R"({"status":"Active","has_orgs":"yes","settings":{"duration_format":"hours"}})", 0, 0, "(Unknown)", 2},
        {R"({"id":"not a number","status":"active"})", 2, 0, "(Unknown)", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto read = server.handleAuthenticated(tree(c.reply));
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.hasOrganizations, c.organizations);
        EXPECT_EQ(read.userInfo.name, c.name);
        EXPECT_EQ(read.userInfo.email, "(Unknown)");
        EXPECT_EQ(read.userInfo.user_id, 0u);
        EXPECT_EQ(read.userInfo.durationFormat, c.durationFormat);
        EXPECT_FALSE(read.userInfo.avatar.empty()) << "the default picture";
        EXPECT_TRUE(read.apiToken.empty());
    }

    // An "oauth_token" object wins over the plain token members.
    const auto oauth = server.handleAuthenticated(
        tree(R"({"api_token":"plain","oauth_token":{"access_token":"at","refresh_token":"rt","expires_in":"3600"}})"));
    EXPECT_TRUE(oauth.apiToken.isOAuth2());
    EXPECT_EQ(oauth.apiToken.accessToken, "at");
    EXPECT_EQ(oauth.apiToken.refreshToken, "rt");
    EXPECT_FALSE(oauth.apiToken.isExpired());
}

TEST_F(RestAuth, EndPointRedirectsTheApiBaseOnlyToSafeUrls)
{
    const std::string base = server.baseUrl();
    LogCapture capture(Log::DEBUG);
    server.handleAuthenticated(tree(R"({"end_point":"https://eu.api.test/api/v7/"})"));
    EXPECT_EQ(server.apiBaseUrl(), "https://eu.api.test/api/v1");
    EXPECT_TRUE(LogCapture::has("Server directed client to alternate API EndPoint : https://eu.api.test/api/v1"));
    server.handleAuthenticated(tree(R"({"end_point":"https://eu.api.test/api/v1"})"));
    EXPECT_EQ(LogCapture::count("Server directed client"), 2) << "logged on every sign-in while redirected";

    LogCapture::clear();
    server.handleAuthenticated(tree("{}"));
    EXPECT_EQ(server.apiBaseUrl(), base) << "back to the base URL";
    EXPECT_EQ(LogCapture::count("Server directed client"), 0);

    // Later requests carry the user's token there: plain http only on a loopback address.
    for (const char* unsafe : {"http://eu.api.test/api/v1", "ftp://eu.api.test/", "http://127.0.0.1.evil.test/api",
                               "HTTP://10.0.0.1:8080/api/v1"}) {
        SCOPED_TRACE(unsafe);
        server.setStaggerLevel(7);
        server.setEtag(Kestrion::Server::RulesEtag, "r");
        ptree reply = tree(R"({"id":"100","api_token":"t"})");
        reply.put("end_point", unsafe);
        EXPECT_THROW(server.handleAuthenticated(reply), Exception::BadResponseError);
        EXPECT_EQ(server.apiBaseUrl(), base);
        EXPECT_EQ(server.staggerLevel(), 7u);
        EXPECT_EQ(server.etag(Kestrion::Server::RulesEtag), "r");
    }
    {
        // Longer than any end point: refused before it is read.
        ptree reply = tree(R"({"id":"100","api_token":"t"})");
        reply.put("end_point", "https://eu.api.test/" + std::string(30000, 'a'));
        EXPECT_THROW(server.handleAuthenticated(reply), Exception::BadResponseError);
        EXPECT_EQ(server.apiBaseUrl(), base);
    }
    for (const char* local : {"http://127.0.0.1:3000/api/v1", "http://localhost/api/v1", "http://[::1]:8080/api/v1"}) {
        ptree reply;
        reply.put("end_point", local);
        EXPECT_NO_THROW(server.handleAuthenticated(reply)) << local;
        EXPECT_EQ(server.apiBaseUrl(), local);
    }

    // The user-info reply moves the base unchanged, under the same rule.
    server.handleAuthenticated(tree("{}"));
    service.reply("GET", api("/auth/info"), Reply::Json(200, R"({"end_point":"https://other.test/x"})"));
    server.GetUserInfo();
    EXPECT_EQ(server.apiBaseUrl(), "https://other.test/x");
    server.setApiBaseUrl(service.apiUrl());
    service.reply("GET", api("/auth/info"), Reply::Json(200, R"({"end_point":"http://other.test/x"})"));
    EXPECT_THROW(server.GetUserInfo(), Exception::BadResponseError);
    EXPECT_EQ(server.apiBaseUrl(), service.apiUrl());
    service.reply("GET", api("/auth/info"),
                  Reply::Json(200, R"({"end_point":"https://other.test/)" + std::string(30000, 'a') + R"("})"));
    EXPECT_THROW(server.GetUserInfo(), Exception::BadResponseError);
    EXPECT_EQ(server.apiBaseUrl(), service.apiUrl());
}

// "This computer" is the host of the address, not its text: user info before a loopback-looking text sends the
// token elsewhere (a second loopback address stands for another computer, and hears nothing), an upper-case
// scheme is the same scheme, and a name that only begins or looks like a loopback address is another host.
TEST_F(RestAuth, EndPointsAreJudgedByTheHostTheyName)
{
    testing_service::FakeService::Options elsewhereOptions;
    elsewhereOptions.host = "127.0.0.2";
    testing_service::FakeService elsewhere(elsewhereOptions);
    const std::string other = "127.0.0.2:" + std::to_string(elsewhere.port());
    const std::string port = std::to_string(service.port());
    service.reply("GET", api("/auth/info"), Reply::Json(200, R"({"id":"100"})"));
    struct Case {
        std::string endPoint;
        std::string apiBase; // empty: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1@" + other + "/api/v1", ""},
        {"http://127.0.0.1:1@" + other + "/api/v1", ""},
        {"https://127.0.0.1@" + other + "/api/v1", ""},
        {"HTTP://127.0.0.1:" + port + "/api/v1", "http://127.0.0.1:" + port + "/api/v1"},
        {"Http://LOCALHOST:" + port + "/api/v1", "http://localhost:" + port + "/api/v1"},
        {"http://[::1]:" + port + "/api/v1", "http://[::1]:" + port + "/api/v1"},
        {"http://localhost.host/api/v1", ""},
        {"http://127.0.0.1.host/api/v1", ""},
        // Numbers with a leading zero: a name to the resolver, which the hosts file or DNS may place anywhere.
        {"http://127.0.0.08:" + port + "/api/v1", ""},
        {"http://127.08.0.1:" + port + "/api/v1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endPoint);
        // A sign-in reply, then a user-info reply, name the end point; a request to the API base follows each.
        for (const bool userInfo : {false, true}) {
            server.setApiBaseUrl(service.apiUrl());
            ptree reply = tree(R"({"id":"100","api_token":"t"})");
            reply.put("end_point", c.endPoint);
            service.reply("GET", api("/auth/info"), Reply::Json(200, R"({"id":"100"})"));
            if (userInfo) service.reply("GET", api("/auth/info"), Reply::Json(200, NetworkAccess::ToJson(reply)));
            const auto follow = [&] { return userInfo ? server.GetUserInfo() : server.handleAuthenticated(reply); };
            if (c.apiBase.empty()) {
                EXPECT_THROW(follow(), Exception::BadResponseError);
                EXPECT_EQ(server.apiBaseUrl(), service.apiUrl());
            } else {
                EXPECT_NO_THROW(follow());
                EXPECT_EQ(server.apiBaseUrl(), c.apiBase);
            }
            service.reply("GET", api("/auth/info"), Reply::Json(200, R"({"id":"100"})"));
            try {
                server.GetUserInfo();
            } catch (const Exception::NetworkError&) { // nothing listens on [::1]
            }
        }
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// The upload loop's recovery validates the installed token while a sign-out may clear it: the reply must not
// bring the token back, while a validation that finds its token still installed takes the reply's.
TEST_F(RestAuth, ARevalidationAppliesItsReplyOnlyWhileItsTokenIsStillInstalled)
{
    server.setApiToken(Kestrion::ApiToken("signed-in"));
    EXPECT_EQ(server.RevalidateToken().apiToken, Kestrion::ApiToken("token-from-service"));
    EXPECT_EQ(server.apiToken(), Kestrion::ApiToken("token-from-service"));

    const std::string base = server.apiBaseUrl();
    service.on("POST", api("/auth/validate"), [this](const RecordedRequest&) {
        server.setApiToken(Kestrion::ApiToken()); // a sign-out while the request is out
        return Reply::Json(200, R"({"id":"77","api_token":"renewed","end_point":"https://eu.api.test/api/v1"})");
    });
    server.RevalidateToken();
    EXPECT_EQ(server.apiToken(), Kestrion::ApiToken()) << "the sign-out holds";
    EXPECT_EQ(server.apiBaseUrl(), base);
}

TEST_F(RestAuth, ValidateTokenInstallsTheTokenOnlyFromAReadableReply)
{
    const auto state = server.ValidateToken(Kestrion::ApiToken("candidate"));
    EXPECT_EQ(server.apiToken(), Kestrion::ApiToken("token-from-service")) << "a plain token takes the reply's";
    EXPECT_EQ(state.apiToken, Kestrion::ApiToken("token-from-service"));

    const Kestrion::ApiToken oauth(Kestrion::ApiToken::OAuth2Bearer, "at", "rt",
                                   std::chrono::system_clock::now() + std::chrono::hours(1));
    EXPECT_EQ(server.ValidateToken(oauth).apiToken, oauth) << "an OAuth2 token stays";
    EXPECT_EQ(server.apiToken(), oauth);

    service.reply("POST", api("/auth/validate"), Reply::Json(200, R"({"status":"active"})"));
    EXPECT_EQ(server.ValidateToken(Kestrion::ApiToken("given")).apiToken, Kestrion::ApiToken("given"));

    // A reply that does not read leaves token, base, stagger level and tags as they were.
    server.setApiToken(Kestrion::ApiToken("before"));
    server.setEtag(Kestrion::Server::TasksEtag, "t");
    server.setStaggerLevel(3);
    const std::string base = server.apiBaseUrl();
    service.reply("POST", api("/auth/validate"),
                  Reply::Json(200,
                              R"({"id":"77","end_point":"https://eu.api.test/api/v1",)"
                              R"("oauth_token":{"access_token":"at"}})"));
    try {
        server.ValidateToken(Kestrion::ApiToken("given"));
        FAIL() << "a malformed oauth_token fails the validation";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Invalid tokens reply");
    }
    EXPECT_EQ(server.apiToken(), Kestrion::ApiToken("before"));
    EXPECT_EQ(server.apiBaseUrl(), base);
    EXPECT_EQ(server.etag(Kestrion::Server::TasksEtag), "t");
    EXPECT_EQ(server.staggerLevel(), 3u);

    service.reply("POST", api("/auth/validate"), Reply::Json(401, R"({"error":"invalid_token"})"));
    EXPECT_THROW(server.ValidateToken(Kestrion::ApiToken("given")), Exception::UnauthorizedError);
    EXPECT_EQ(server.apiToken(), Kestrion::ApiToken("before"));
}

TEST_F(RestAuth, LoginAwaitingConfirmationAndFailures)
{
    server.setStaggerLevel(9);
    const auto confirming = server.Login("unconfirmed@example.test", "pw", {});
    EXPECT_EQ(confirming.status, Kestrion::UserInfoState::Confirming);
    EXPECT_EQ(confirming.checkToken, "check-1");
    EXPECT_EQ(server.staggerLevel(), 9u) << "not a sign-in";
    EXPECT_THROW(server.Login("ann@example.test", "wrong", {}), Exception::UnauthorizedError);
    service.reply("POST", api("/auth"), Reply::Json(401, R"({"status":"confirming","check_token":""})"));
    EXPECT_THROW(server.Login("a", "p", {}), Exception::UnauthorizedError);
    service.reply("POST", api("/auth"), Reply::Json(500, R"({"error":"down"})"));
    EXPECT_THROW(server.Login("a", "p", {}), Exception::InternalServerError);

    std::string token = "check-1";
    service.reply("POST", api("/auth/confirm"), Reply::Json(200, R"({"status":"confirming","check_token":"check-2"})"));
    EXPECT_EQ(server.CheckAccountConfirmed(token).status, Kestrion::UserInfoState::Confirming);
    EXPECT_EQ(token, "check-2");
    service.reply("POST", api("/auth/confirm"), Reply::Json(200, R"({"status":"active"})"));
    server.CheckAccountConfirmed(token);
    EXPECT_EQ(token, "check-2") << "kept when the reply has none";

    service.reply("DELETE", api("/users/current"), Reply::Status(403));
    EXPECT_THROW(server.DeleteAccount(), Exception::ForbiddenError);
}

TEST_F(RestAuth, UserInfoLogHidesSecrets)
{
    LogCapture capture(Log::DEBUG);
    service.reply("GET", api("/auth/info"),
                  Reply::Json(200,
                              R"({"id":"5","api_token":"very-secret-token","check_token":"secret-check",)"
                              R"("oauth_token":{"access_token":"secret-access","refresh_token":"secret-refresh",)"
                              R"("expires_in":"60"},"name":"Ann"})"));
    const auto state = server.GetUserInfo();
    EXPECT_EQ(state.apiToken.accessToken, "secret-access");
    EXPECT_EQ(LogCapture::count("User Info"), 1);
    EXPECT_NE(LogCapture::find("User Info").find("Ann"), std::string::npos);
    EXPECT_EQ(LogCapture::countContaining("secret"), 0);
    EXPECT_EQ(server.staggerLevel(), 0u) << "the user-info request is no sign-in";
}

TEST_F(RestAuth, ClientCheckTurnsFailuresIntoResults)
{
    EXPECT_EQ(server.CheckClient("1", "Windows", "x86_64", "", "stable", "stable").get<std::string>("status"),
              "current");
    EXPECT_EQ(server.clientId(), "client-from-service") << "an empty id takes the reply's";
    server.CheckClient("1", "Windows", "x86_64", "mine", "stable", "stable");
    EXPECT_EQ(server.clientId(), "mine");

    struct Case {
        Reply reply;
        const char* status;
        int logged;
    };
    const Case cases[] = {
        {Reply::Json(401, R"({"error":"x"})"), "unauthorized", 0},
        {Reply::Json(500, R"({"error":"x"})"), "unknown", 1},
        {Reply::Json(200, "{not json"), "unknown", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LogCapture capture(Log::DEBUG);
        service.reply("POST", api("/auth/client"), c.reply);
        const ptree result = server.CheckClient("1", "Windows", "x86_64", "", "stable", "stable");
        EXPECT_EQ(result.get<std::string>("status"), c.status);
        EXPECT_EQ(result.get<std::string>("version"), "?.?.?");
        EXPECT_EQ(result.size(), 2u);
        EXPECT_EQ(LogCapture::count("CheckClient failure"), c.logged);
        EXPECT_EQ(server.clientId(), "") << "nothing is taken from a failure";
    }
}

TEST_F(RestAuth, ClientCheckRetriesOverPlainHttpWithoutCredentials)
{
    failTheHttpsRequestOnly();
    LogCapture capture(Log::DEBUG);
    ptree result = server.CheckClient("1", "Windows", "x86_64", "client-1", "stable", "stable");
    EXPECT_EQ(result.get<std::string>("status"), "network");
    EXPECT_EQ(LogCapture::count("SSL negotiation problem?"), 1);
    RecordedRequest retry = service.last();
    EXPECT_EQ(retry.target, "http://api.example.test/api/v1/auth/client");
    EXPECT_FALSE(retry.hasHeader("authorization"));
    EXPECT_FALSE(retry.hasHeader("kr-client"));

    service.reply("POST", api("/auth/client"), Reply::Json(200, R"({"status":"wrong_time","time_delta":"-3600"})"));
    Kestrion::Clock::Advance(boost::posix_time::seconds(5));
    result = server.CheckClient("1", "Windows", "x86_64", "client-1", "stable", "stable");
    EXPECT_EQ(result.get<std::string>("status"), "wrong_time");
    EXPECT_EQ(result.get<std::string>("time_delta"), "-3600");
    retry = service.last();
    EXPECT_FALSE(retry.hasHeader("authorization"));
    EXPECT_EQ(body(retry)["client"]["time"], "2024-03-05T14:02:16Z") << "a fresh time in its place";
    EXPECT_EQ(body(retry)["client"].back(), "stable");
}

namespace {

// The client check on its own thread; each request the service takes is left silent past the watchdog's minute (the
// clock steps on once it is out).
ptree checkClientSteppingTheClock(Kestrion::Server& server, const std::function<int()>& taken)
{
    ptree result;
    std::atomic<bool> done{false};
    std::thread check([&] {
        result = server.CheckClient("1", "Windows", "x86_64", "client-1", "stable", "stable");
        done = true;
    });
    int stepped = 0;
    const auto stepWhileItRuns = [&](std::chrono::milliseconds limit) {
        return testing_support::eventually(
            [&] {
                if (taken() > stepped) {
                    ++stepped;
                    Kestrion::Clock::Advance(boost::posix_time::seconds(61));
                }
                return done.load();
            },
            limit);
    };
    EXPECT_TRUE(stepWhileItRuns(std::chrono::seconds(45))) << "the check did not end";
    while (!done) {
        Kestrion::Clock::Advance(boost::posix_time::seconds(61));
        stepWhileItRuns(std::chrono::seconds(2));
    }
    check.join();
    return result;
}

} // namespace

// The plain-http retry is asked only where it can tell something: after a TLS failure over https (a wrong clock
// fails the certificate's check). A service that took the connection and did not answer, a tunnel the proxy refused,
// and a failure over plain http (whose retry would ask the same URL again) fail the check after one request.
TEST_F(RestAuth, ClientCheckRetriesOverPlainHttpOnlyAfterATlsFailure)
{
    const testing_service::TestPki stranger = testing_service::TestPki::Generate("Unknown CA");
    testing_service::FakeService untrusted({.tls = true, .pki = &stranger});
    testing_support::SilentListener silentPlain;
    testing_support::SilentListener silentTls;
    using Counter = std::function<int()>;
    const Counter atService = [this] { return static_cast<int>(service.requestCount()); };
    const auto endpointAt = [this](const std::string& base, Counter counter) {
        server.SetEndpoint(base + "/api/v1");
        return counter;
    };
    struct Case {
        const char* name;
        std::function<Counter()> arrange; // answers what counts the requests the service took
        bool silent; // each request is left without traffic past the watchdog's minute
        bool retried;
        bool unanswered; // the check's failure is NoAnswerError
    };
    const Case cases[] = {
        {"tls_handshake_failed",
         [&] {
             failTheHttpsRequestOnly();
             return atService;
         },
         false, true, false},
        {"certificate_not_trusted",
         [&] { return endpointAt(untrusted.url(), [&] { return untrusted.connectionsAccepted(); }); }, false, true,
         false},
        {"tunnel_refused",
         [&] {
             failTheTunnel(Reply::Status(403));
             return atService;
         },
         false, false, false},
        {"closed_without_a_reply_over_http",
         [&] {
             service.reply("POST", api("/auth/client"), Reply::Dropped());
             return atService;
         },
         false, false, true},
        {"silent_over_http", [&] { return endpointAt(silentPlain.url(), [&] { return silentPlain.requests(); }); },
         true, false, true},
        {"silent_over_https", [&] { return endpointAt(silentTls.url("https"), [&] { return silentTls.requests(); }); },
         true, false, true},
    };
    const testing_service::Handler answer = service.handlerOf("POST", api("/auth/client"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Counter taken = c.arrange();
        const ptree result = c.silent ? checkClientSteppingTheClock(server, taken)
                                      : server.CheckClient("1", "Windows", "x86_64", "client-1", "stable", "stable");
        EXPECT_EQ(result.get<std::string>("status"), "network");
        EXPECT_EQ(taken(), c.retried ? 2 : 1) << "requests the service took";
        bool unanswered = false;
        try {
            boost::rethrow_exception(server.clientCheckFailure());
        } catch (const Exception::NoAnswerError&) {
            unanswered = true;
        } catch (const Exception::NetworkError&) {
        }
        EXPECT_EQ(unanswered, c.unanswered);
        NetworkAccess::SetProxySettings(NetworkAccess::ProxySettings{});
        server.SetEndpoint(service.apiUrl());
        service.on("POST", api("/auth/client"), answer);
        service.clearRequests();
    }
}

// What anyone on the path may answer over plain http tells a number of seconds and nothing else: any other
// "time_delta" makes the answer no answer, and none of it reaches a log line.
TEST_F(RestAuth, APlainAnswerTellsOnlyANumberOfSeconds)
{
    failTheHttpsRequestOnly();
    struct Case {
        std::optional<std::string> delta; // absent: no "time_delta"
        const char* told; // the notice's seconds; null: no verdict
    };
    const Case cases[] = {
        {"-3600", "-3600"},
        {"12.5", "12"},
        {"+90", "90"},
        {"3162240000", "3162240000"},
        {"3162240001", nullptr},
        {"99999999999", nullptr},
        {"1e9", nullptr},
        {"0x10", nullptr},
        {"12 ", nullptr},
        {"1.", nullptr},
        {"-", nullptr},
        {"", nullptr},
        {"clock " + std::string(3000, 'x'), nullptr},
        {std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta ? c.delta->substr(0, 20) : "absent");
        LogCapture capture(Log::DEBUG);
        service.reply("POST", api("/auth/client"),
                      Reply::Json(200, std::string(R"({"status":"wrong_time")") +
                                           (c.delta ? R"(,"time_delta":")" + *c.delta + "\"" : "") + "}"));
        const ptree result = server.CheckClient("1", "Windows", "x86_64", "client-1", "stable", "stable");
        if (c.told) {
            EXPECT_EQ(result.get<std::string>("status"), "wrong_time");
            EXPECT_EQ(result.get<std::string>("time_delta"), c.told);
            EXPECT_EQ(result.get<std::string>(Kestrion::Server::kUnverifiedKey), "true");
        } else {
            EXPECT_EQ(result.get<std::string>("status"), "network") << "no verdict";
            EXPECT_FALSE(result.get_optional<std::string>("time_delta"));
        }
        for (const std::string& line : LogCapture::lines()) EXPECT_LT(line.size(), 1024u) << line.substr(0, 80);
    }
}
