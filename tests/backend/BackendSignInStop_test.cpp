// A stop of a sign-in in progress, on every way in, against a service that took the request and does not answer:
// the backend's cancel from another thread, or the caller's own stop of its thread's requests, asked before the
// sign-in began or while it waits. The sign-in ends within its reply grace as cancelled and signs nobody in; the end
// of a browser sign-in ends the code exchange its loopback server runs; and stops racing sign-ins in rounds.
#include "BackendHost.h"
#include "SignInSupport.h"

#include "backend/BackendPrivate.h"
#include "core/DataUtil.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "server/ApiToken.h"
#include "server/NetworkAccessDetail.h"
#include "server/OAuth2.h"
#include "server/OAuth2AccessTokens.h"
#include "server/RequestStop.h"
#include "server/Server.h"

#include "server/SignInSupport.h"

#include "common/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;
using backend_testing::SignInEvents;
using testing_service::Reply;
using testing_support::LogCapture;
using namespace std::chrono_literals;

namespace {

constexpr const char* kEmail = "ann@example.test";
// How long a stopped request that went out whole waits for its reply here.
constexpr auto kGrace = 200ms;
// A stopped sign-in ends within its grace after the watchdog's next looks (about one a second while nothing moves),
// well before a minute of silence would end it; the bound leaves room for a loaded machine.
constexpr auto kEndsWithin = 8s;

struct ReplyGrace {
    explicit ReplyGrace(std::chrono::milliseconds grace) { NetworkAccess::setReplyGraceForTest(grace); }
    ~ReplyGrace() { NetworkAccess::setReplyGraceForTest(0ms); }
};

enum class Way { Password, CachedToken, BrowserDiscovery, BrowserCompletion };
enum class Stop { Cancel, CallersStopWhileItWaits, CallersStopBeforeItBegins };

struct Row {
    const char* name;
    Way way;
    Stop stop;
};

// The request each way waits on.
struct Waited {
    const char* method;
    const char* path;
};
Waited waitedOn(Way way)
{
    switch (way) {
    case Way::Password: return {"POST", "/api/v1/auth"};
    case Way::BrowserDiscovery: return {"GET", "/.well-known/openid-configuration"};
    case Way::CachedToken:
    case Way::BrowserCompletion: break;
    }
    return {"POST", "/api/v1/auth/validate"};
}

// A call on a thread of its own, under the caller's stop of its requests; what it threw, once it ended.
class SignInCall {
public:
    SignInCall(std::function<void()> call, bool stoppedBefore) : stop_(stoppedBefore)
    {
        thread_ = std::thread([this, call = std::move(call)] {
            const NetworkAccess::RequestStop scope(stop_);
            try {
                call();
            } catch (...) {
                failure_ = std::current_exception();
            }
            ended_.set_value();
        });
    }
    ~SignInCall() { thread_.join(); }
    void stop() { stop_ = true; }
    bool endsWithin(std::chrono::milliseconds limit) { return done_.wait_for(limit) == std::future_status::ready; }
    bool cancelled() const
    {
        try {
            if (failure_) std::rethrow_exception(failure_);
        } catch (const SignInCancelled&) {
            return true;
        } catch (...) {
        }
        return false;
    }
    std::string failure() const
    {
        try {
            if (failure_) std::rethrow_exception(failure_);
        } catch (const std::exception& e) {
            return boost::diagnostic_information(e);
        }
        return "no failure";
    }

private:
    std::atomic<bool> stop_;
    std::exception_ptr failure_;
    std::promise<void> ended_;
    std::future<void> done_ = ended_.get_future();
    std::thread thread_;
};

class BackendSignInStopTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        testing_service::installServiceRoutes(host->service());
    }
    testing_service::FakeService& service() { return host->service(); }
    std::size_t requestsTo(const Waited& waited) const
    {
        std::size_t n = 0;
        for (const auto& request : host->service().requests())
            n += request.method == waited.method && request.path == waited.path;
        return n;
    }
    // Ann's profile keeps her token, and the backend restarts without a client id: the cached token signs in online.
    void leaveACachedToken()
    {
        backend().Login(kEmail, "secret");
        host->shutdown();
        Server::Instance().setApiToken(ApiToken());
        host->start();
        ASSERT_FALSE(backend().IsLoggedIn());
        service().clearRequests();
    }
    std::function<void()> signIn(Way way)
    {
        switch (way) {
        case Way::Password: return [this] { backend().Login(kEmail, "secret"); };
        case Way::CachedToken:
            return [this] {
                if (!backend().AutoLogin(false)) throw std::runtime_error("the cached token did not sign in");
            };
        case Way::BrowserDiscovery: return [this] { backend().BeginOAuth2Login(); };
        case Way::BrowserCompletion: break;
        }
        return [this] {
            OAuth2::AccessTokens tokens;
            tokens.accessToken = "access-1";
            tokens.refreshToken = "refresh-1";
            tokens.expiry = std::chrono::system_clock::now() + 1h;
            backend().OAuth2AuthEnd(tokens);
        };
    }
};

class BackendSignInStops : public BackendSignInStopTest, public ::testing::WithParamInterface<Row> {};

TEST_P(BackendSignInStops, EndTheSignInAsCancelledWithinItsReplyGrace)
{
    const Row& row = GetParam();
    const ReplyGrace grace(kGrace);
    if (row.way == Way::CachedToken) {
        ASSERT_NO_FATAL_FAILURE(leaveACachedToken());
    }
    const Waited waited = waitedOn(row.way);
    service().reply(waited.method, waited.path, Reply::Stalled());
    SignInEvents events;
    LogCapture::clear();
    const bool before = row.stop == Stop::CallersStopBeforeItBegins;
    SignInCall call(signIn(row.way), before);
    if (!before) {
        ASSERT_TRUE(backend_testing::eventually([&] { return requestsTo(waited) == 1; }, 10s));
        if (row.stop == Stop::Cancel)
            backend().CancelSignIn();
        else
            call.stop();
    }
    const bool ended = call.endsWithin(kEndsWithin);
    if (!ended) service().releaseStalls();
    ASSERT_TRUE(ended) << "still signing in " << kEndsWithin.count() << " s after the stop";
    EXPECT_TRUE(call.cancelled()) << call.failure();
    EXPECT_EQ(requestsTo(waited), before ? 0u : 1u);
    EXPECT_FALSE(backend().IsLoggedIn());
    EXPECT_EQ(events.count("login required"), 0) << "a stop is no verdict on the account";
    EXPECT_EQ(LogCapture::count("(AUTH_FAIL) "), 0);
    EXPECT_FALSE(LogCapture::has("Cached authentication info no longer valid."));
}

std::vector<Row> stopRows()
{
    const std::pair<const char*, Way> ways[] = {{"Password", Way::Password},
                                                {"CachedToken", Way::CachedToken},
                                                {"BrowserDiscovery", Way::BrowserDiscovery},
                                                {"BrowserCompletion", Way::BrowserCompletion}};
    const std::pair<const char*, Stop> stops[] = {{"Cancel", Stop::Cancel},
                                                  {"CallersStopWhileItWaits", Stop::CallersStopWhileItWaits},
                                                  {"CallersStopBeforeItBegins", Stop::CallersStopBeforeItBegins}};
    static std::vector<std::string> names;
    std::vector<Row> rows;
    names.reserve(std::size(ways) * std::size(stops));
    for (const auto& [wayName, way] : ways)
        for (const auto& [stopName, stop] : stops) {
            names.push_back(std::string(wayName) + "_" + stopName);
            rows.push_back({names.back().c_str(), way, stop});
        }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Ways, BackendSignInStops, ::testing::ValuesIn(stopRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The browser came back with the code and the token endpoint took the exchange without answering: the end of the
// browser sign-in (its session reset, as a host gives it up) ends that exchange on the loopback server's thread
// within its grace, and the completion is told without tokens.
TEST_F(BackendSignInStopTest, EndingABrowserSignInEndsItsLoopbackServersCodeExchange)
{
    const ReplyGrace grace(kGrace);
    service().reply("POST", "/oauth/token", Reply::Stalled());
    auto session = std::make_unique<OAuth2::Session>(backend().BeginOAuth2Login());
    signin_testing::Latch completed;
    session->begin([&] { completed.notify(); });
    const backend_testing::BrowserReturn back = backend_testing::browserReturnOf(session->authorizeUrl());
    ASSERT_NE(back.port, 0) << session->authorizeUrl();
    auto browser = std::async(std::launch::async, [&] {
        return signin_testing::browse(back.port,
                                      "/auth/success?code=good-code&state=" + Utility::UrlEncode(back.state));
    });
    const Waited exchange{"POST", "/oauth/token"};
    ASSERT_TRUE(backend_testing::eventually([&] { return requestsTo(exchange) == 1; }, 10s));
    auto ending = std::async(std::launch::async, [&] { session.reset(); });
    const bool ended = ending.wait_for(kEndsWithin) == std::future_status::ready;
    if (!ended) service().releaseStalls();
    ASSERT_TRUE(ended) << "the session's end waited for the exchange";
    ending.get();
    EXPECT_TRUE(completed.waitFor(1));
    EXPECT_TRUE(LogCapture::has("OAuth2 procedure failed."));
    browser.wait_for(20s);
    EXPECT_FALSE(backend().IsLoggedIn());
}

// Stops racing sign-ins from other threads, in rounds: a password and a cached-token sign-in at once, in either order,
// against a service that answers each after a short random pause or never, and a stop (the callers' own, or the
// backend's cancel where the answers come) after another, which lands before a sign-in began, while it waits for the
// other, while its request is out or after its answer. Each sign-in ends, within the watchdog's limit, either answered (signed in) or
// cancelled, and cancelled whenever its answer never comes; a cancelled one tells nobody to sign in again and leaves
// the account as it was: signed in after a round only when it was before or a sign-in of the round was answered.
TEST_F(BackendSignInStopTest, StopsRacingSignInsEndEachAsAnsweredOrCancelled)
{
    const ReplyGrace grace(50ms);
    Log::SetLevel(Log::INFO);
    ASSERT_NO_FATAL_FAILURE(leaveACachedToken());
    std::mt19937 random(20260401);
    std::atomic<int> pauseMs{0};
    std::atomic<bool> neverAnswer{false};
    for (const Waited waited : {Waited{"POST", "/api/v1/auth"}, Waited{"POST", "/api/v1/auth/validate"}})
        service().on(waited.method, waited.path,
                     [answer = service().handlerOf(waited.method, waited.path), &pauseMs,
                      &neverAnswer](const testing_service::RecordedRequest& request) {
                         if (neverAnswer) return Reply::Stalled();
                         std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs.load()));
                         return answer(request);
                     });
    testing_support::Watchdog watchdog("a stop racing sign-ins", 60s);
    bool signedIn = false;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        neverAnswer = random() % 3 == 0;
        pauseMs = static_cast<int>(random() % 60);
        const auto stopAfter = std::chrono::milliseconds(random() % 80);
        // The backend's cancel ends the sign-ins in progress, not one that begins after it: only where the answers
        // come does a round race it against their start.
        const bool cancel = !neverAnswer && random() % 2 == 0;
        const bool passwordFirst = random() % 2 == 0;
        SignInEvents events;
        bool answered = false;
        {
            SignInCall first(signIn(passwordFirst ? Way::Password : Way::CachedToken), false);
            SignInCall second(signIn(passwordFirst ? Way::CachedToken : Way::Password), false);
            std::this_thread::sleep_for(stopAfter);
            if (cancel) {
                backend().CancelSignIn();
            } else {
                first.stop();
                second.stop();
            }
            for (SignInCall* call : {&first, &second}) {
                const bool ended = call->endsWithin(20s);
                if (!ended) service().releaseStalls();
                ASSERT_TRUE(ended) << "still signing in 20 s after the stop";
                const bool completed = call->failure() == "no failure";
                EXPECT_TRUE(completed || call->cancelled()) << call->failure();
                EXPECT_FALSE(completed && neverAnswer) << "signed in without an answer";
                answered = answered || completed;
            }
        }
        service().releaseStalls();
        signedIn = signedIn || answered;
        EXPECT_EQ(backend().IsLoggedIn(), signedIn);
        EXPECT_EQ(events.count("login required"), 0);
        watchdog.progress();
    }
}

} // namespace
