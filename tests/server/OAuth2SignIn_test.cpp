// Interactive sign-in against the service double: the session's loopback server receives the browser's return.
#include "server/OAuth2.h"

#include "SignInFixture.h"
#include "SignInSupport.h"

#include "compat/win32/desktop.h"
#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/StringUtil.h"
#include "server/NetworkAccessDetail.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <future>
#include <thread>

using namespace signin_testing;

namespace {

const std::string kFinalPage = "http://final.test/desktop/auth/success";

struct Pending {
    uint16_t port = 0;
    std::string path;
    std::string state;
    std::string challenge;
};

Pending pendingOf(const std::string& authorizeUrl)
{
    const auto query = Utility::ParseQuery(authorizeUrl);
    Pending pending;
    const std::string redirect = query.at("redirect_uri");
    const std::string prefix = "http://127.0.0.1:";
    EXPECT_EQ(redirect.rfind(prefix, 0), 0u) << redirect;
    const auto slash = redirect.find('/', prefix.size());
    pending.port = static_cast<uint16_t>(std::stoi(redirect.substr(prefix.size(), slash - prefix.size())));
    pending.path = redirect.substr(slash);
    pending.state = query.at("state");
    pending.challenge = query.at("code_challenge");
    return pending;
}

std::string formValue(const std::string& body, const std::string& name)
{
    testing_service::RecordedRequest parsed;
    parsed.query = body;
    return parsed.queryParameter(name);
}

class OAuth2SignIn : public SignInTest {
protected:
    OAuth2::Session embedded()
    {
        return OAuth2::makeHttpServerEmbeddedSession(config(), {"/auth/success", 0, kFinalPage});
    }
    static std::string callback(const Pending& pending, const std::string& query) { return pending.path + "?" + query; }
};

} // namespace

TEST_F(OAuth2SignIn, FullSignInThroughTheBrowser)
{
    compat::desktop::clearShellExecuteCalls();
    OAuth2::Session session = embedded();
    Latch completed;
    session.begin([&] { completed.notify(); });
    ASSERT_TRUE(platform.OpenUrl(session.authorizeUrl()));

    // The browser is asked to open the authorize URL of the discovered endpoint.
    const auto opened = compat::desktop::shellExecuteCalls();
    ASSERT_EQ(opened.size(), 1u);
    const std::string url = StringUtil::WideToUtf8(opened[0].file.c_str());
    EXPECT_EQ(url.rfind(service.url() + "/oauth/authorize?client_id=", 0), 0u) << url;
    EXPECT_NE(url.find("&scope=kestrion%5Fclient&"), std::string::npos);
    EXPECT_NE(url.find("&code_challenge_method=S256"), std::string::npos);
    const Pending pending = pendingOf(url);
    EXPECT_EQ(pending.path, "/auth/success");

    // The test plays the browser coming back with the code.
    const auto answer =
        browse(pending.port, callback(pending, "code=good-code&state=" + Utility::UrlEncode(pending.state)));
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.header("Location"), kFinalPage);
    EXPECT_EQ(answer.header("Connection"), "close");
    EXPECT_EQ(answer.body, "<html><meta http-equiv=\"refresh\" content=\"1;" + kFinalPage + "\"/><body></body></html>");
    ASSERT_TRUE(completed.waitFor(1));

    const auto tokens = session.tokens();
    EXPECT_EQ(tokens.accessToken, "access-1");
    EXPECT_EQ(tokens.refreshToken, "refresh-1");
    EXPECT_EQ(tokens.idToken, "id-1");

    // The code went in the body, with the PKCE verifier and Basic client credentials, never in the URL or a log.
    const auto exchange = service.last();
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.target, "/oauth/token");
    EXPECT_EQ(exchange.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(formValue(exchange.body, "grant_type"), "authorization_code");
    EXPECT_EQ(formValue(exchange.body, "code"), "good-code");
    EXPECT_EQ(formValue(exchange.body, "redirect_uri"),
              "http://127.0.0.1:" + std::to_string(pending.port) + "/auth/success");
    EXPECT_EQ(OAuth2::codeChallenge(formValue(exchange.body, "code_verifier")), pending.challenge);
    const auto [id, secret] = server.openIdClient();
    const std::string pair = id + ":" + secret;
    EXPECT_EQ(exchange.header("authorization"), "Basic " + Utility::Base64Encode(pair.data(), pair.size()));
    EXPECT_EQ(log.countContaining("good-code"), 0);
    EXPECT_EQ(log.countExceptionsContaining("good-code"), 0);

    // The discovery document is cached per server domain in the data folder.
    EXPECT_TRUE(
        boost::filesystem::exists(data.path() / "data" / server.GetDomain() / "well-known" / "openid-configuration"));
}

TEST_F(OAuth2SignIn, OnlyTheRedirectPathWithThePendingStateIsAnswered)
{
    OAuth2::Session session = embedded();
    Latch completed;
    session.begin([&] { completed.notify(); });
    const Pending pending = pendingOf(session.authorizeUrl());
    const std::string good = "code=good-code&state=" + Utility::UrlEncode(pending.state);

    EXPECT_EQ(browse(pending.port, callback(pending, "code=good-code&state=forged")).status, 404);
    EXPECT_EQ(browse(pending.port, callback(pending, "error=access_denied")).status, 404);
    EXPECT_EQ(browse(pending.port, "/elsewhere?" + good).status, 404);
    EXPECT_EQ(completed.count(), 0) << "a forged return neither completes nor cancels the sign-in";
    EXPECT_EQ(requestsTo("/oauth/token"), 0u);

    EXPECT_EQ(browse(pending.port, callback(pending, good)).status, 302);
    ASSERT_TRUE(completed.waitFor(1));
    EXPECT_EQ(session.tokens().accessToken, "access-1");
    // Nothing is pending any more: a replay of the same return is refused.
    EXPECT_EQ(browse(pending.port, callback(pending, good)).status, 404);
    EXPECT_EQ(requestsTo("/oauth/token"), 1u);
}

TEST_F(OAuth2SignIn, ErrorRepliesCompleteWithoutTokens)
{
    struct Case {
        const char* name;
        std::string query; // after the state
        std::size_t exchanges;
    };
    const Case cases[] = {
        {"the provider refused", "&error=access_denied&error_description=User+cancelled", 0},
        {"the code is refused", "&code=bad-code", 1},
        {"an error without its description", "&error=server_error", 0},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        OAuth2::Session session = embedded();
        Latch completed;
        session.begin([&] { completed.notify(); });
        const Pending pending = pendingOf(session.authorizeUrl());
        const auto answer =
            browse(pending.port, callback(pending, "state=" + Utility::UrlEncode(pending.state) + c.query));
        EXPECT_EQ(answer.status, 302) << c.name;
        EXPECT_EQ(answer.header("Location"), kFinalPage) << c.name;
        ASSERT_TRUE(completed.waitFor(1)) << c.name;
        EXPECT_TRUE(session.tokens().empty()) << c.name;
        EXPECT_EQ(requestsTo("/oauth/token"), c.exchanges) << c.name;
        // The return spent the state: a later one with a code and the same state signs nobody in.
        const std::string replay = "code=good-code&state=" + Utility::UrlEncode(pending.state);
        EXPECT_EQ(browse(pending.port, callback(pending, replay)).status, 404) << c.name;
        EXPECT_EQ(completed.count(), 1) << c.name;
        EXPECT_EQ(requestsTo("/oauth/token"), c.exchanges) << c.name;
    }
    EXPECT_GE(log.count("OAuth2 procedure failed."), 3);
}

namespace {

// Notified each time the watchdog has counted the token exchange's request as gone out whole.
Latch* exchangeSent = nullptr;

void noteTheExchange(const NetworkAccess::MonitorProgress& monitor)
{
    if (monitor.url.find("/oauth/token") != std::string::npos && monitor.requestIssued && monitor.uploadTotal > 0 &&
        monitor.uploaded >= monitor.uploadTotal)
        exchangeSent->notify();
}

} // namespace

TEST_F(OAuth2SignIn, AStalledTokenEndpointTimesOut)
{
    service.reply("POST", "/oauth/token", testing_service::Reply::Stalled());
    OAuth2::Session session = embedded();
    Latch completed;
    session.begin([&] { completed.notify(); });
    const Pending pending = pendingOf(session.authorizeUrl());
    Kestrion::Clock::SetNow(boost::posix_time::microsec_clock::universal_time());
    Latch sent;
    exchangeSent = &sent;
    NetworkAccess::setProgressObserverForTest(&noteTheExchange);
    auto browser = std::async(std::launch::async, [&] {
        return browse(pending.port, callback(pending, "code=good-code&state=" + Utility::UrlEncode(pending.state)));
    });
    // Also when an assertion leaves early: the stall ends and the clock runs again before the browser and the
    // session are waited for.
    struct Release {
        testing_service::FakeService& service;
        ~Release()
        {
            NetworkAccess::setProgressObserverForTest(nullptr);
            service.releaseStalls();
            Kestrion::Clock::Reset();
        }
    } release{service};
    // The watchdog has counted the request's bytes as traffic: silence is measured from here.
    ASSERT_TRUE(sent.waitFor(1, std::chrono::seconds(10)));
    Kestrion::Clock::Advance(boost::posix_time::seconds(61));
    ASSERT_TRUE(completed.waitFor(1));
    EXPECT_EQ(browser.get().status, 302);
    EXPECT_TRUE(session.tokens().empty());
    EXPECT_EQ(log.countContaining("/oauth/token NO traffic for 60 seconds"), 1);
}

TEST_F(OAuth2SignIn, AnAbandonedSignInStopsListeningWhenReset)
{
    OAuth2::Session session = embedded();
    Latch completed;
    session.begin([&] { completed.notify(); });
    const Pending pending = pendingOf(session.authorizeUrl());
    // The owner gives up waiting for the browser.
    EXPECT_FALSE(completed.waitFor(1, std::chrono::milliseconds(50)));
    std::thread([&] { session = OAuth2::Session(); }).join();
    // A late return finds the port closed, or the server draining (503).
    const int late =
        browse(pending.port, callback(pending, "code=good-code&state=" + Utility::UrlEncode(pending.state))).status;
    EXPECT_TRUE(late == 0 || late == 503) << late;
    EXPECT_EQ(completed.count(), 0);
    EXPECT_EQ(requestsTo("/oauth/token"), 0u);
}

TEST_F(OAuth2SignIn, TheCompletionCallbackMayResetOrDestroyItsSession)
{
    for (const bool destroy : {false, true}) {
        auto session = std::make_unique<OAuth2::Session>(embedded());
        Latch completed;
        OAuth2::AccessTokens seen;
        session->begin([&] {
            seen = session->tokens();
            if (destroy)
                session.reset();
            else
                session->refresh({}); // any call back into the session
            completed.notify();
        });
        const Pending pending = pendingOf(session->authorizeUrl());
        if (!destroy)
            service.reply(
                "POST", "/oauth/token",
                testing_service::Reply::Json(200, R"({"access_token":"a2","refresh_token":"r2","expires_in":"60"})"));
        const auto answer =
            browse(pending.port, callback(pending, "code=good-code&state=" + Utility::UrlEncode(pending.state)));
        EXPECT_EQ(answer.status, 302) << "destroy " << destroy;
        ASSERT_TRUE(completed.waitFor(1));
        if (destroy) {
            EXPECT_EQ(seen.accessToken, "access-1");
            EXPECT_FALSE(session);
        } else {
            EXPECT_EQ(session->tokens().accessToken, "a2");
            std::thread([&] { session.reset(); }).join();
        }
        testing_service::installServiceRoutes(service);
    }
}

TEST_F(OAuth2SignIn, ResetFromAnotherThreadWaitsForTheExchangeInProgress)
{
    service.on("POST", "/oauth/token", [](const testing_service::RecordedRequest&) {
        auto reply = testing_service::Reply::Json(200, R"({"access_token":"a","refresh_token":"r","expires_in":"60"})");
        reply.delay = std::chrono::milliseconds(200);
        return reply;
    });
    OAuth2::Session session = embedded();
    Latch completed;
    session.begin([&] { completed.notify(); });
    const Pending pending = pendingOf(session.authorizeUrl());
    auto browser = std::async(std::launch::async, [&] {
        return browse(pending.port, callback(pending, "code=c&state=" + Utility::UrlEncode(pending.state)));
    });
    ASSERT_TRUE(service.waitForRequests(2, std::chrono::seconds(10)));
    std::thread([&] { session = OAuth2::Session(); }).join();
    EXPECT_EQ(completed.count(), 1) << "reset returned only after the callback in progress";
    EXPECT_EQ(browser.get().status, 302);
}

TEST_F(OAuth2SignIn, EmbeddedBeginWithARedirectUriStartsNoServer)
{
    OAuth2::Session session = embedded();
    session.begin("http://127.0.0.1:1/elsewhere", [] {});
    EXPECT_NE(session.authorizeUrl().find("redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A1%2Felsewhere"),
              std::string::npos);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t taken = ntohs(address.sin_port);
    OAuth2::Session fixed = OAuth2::makeHttpServerEmbeddedSession(config(), {"/cb", taken, kFinalPage});
    EXPECT_THROW(fixed.begin([] {}), std::runtime_error);
    EXPECT_EQ(fixed.authorizeUrl(), "");
    ::close(fd);
}
