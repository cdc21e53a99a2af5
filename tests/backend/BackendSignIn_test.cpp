// Sign-in and sign-out of the running backend against the service double: password, cached token online and
// offline with the server's later confirmation, OAuth2 in the browser, and the ways out.
#include "BackendHost.h"
#include "SignInSupport.h"

#include "backend/AccountData.h"
#include "backend/AccountTokens.h"
#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Exception.h"
#include "core/Notifications.h"
#include "model/LocationData.h"
#include "model/NetworkStatus.h"
#include "model/Project.h"
#include "model/ProjectMap.h"
#include "server/HttpServer.h"
#include "server/OAuth2.h"
#include "server/Server.h"
#include "server/ServerRecords.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"

#include "server/SignInSupport.h"

#include "common/ThreadState.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;
using backend_testing::eventually;
using backend_testing::SignInEvents;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

constexpr const char* kEmail = "ann@example.test";
constexpr uint32_t kUserId = 12345;

class BackendSignInTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        testing_service::installServiceRoutes(host->service());
        // Ann's profile caches one project from an earlier session.
        UserInfo ann;
        ann.user_id = kUserId;
        host->storage().InitializeForUser(ann);
        ProjectMap projects;
        Project website;
        website.id = 5;
        website.name = "Website";
        projects.insert(website);
        host->storage().UpdateProjects(projects);
    }
    testing_service::FakeService& service() { return host->service(); }
    std::size_t requestsTo(const std::string& path) const
    {
        std::size_t n = 0;
        for (const auto& request : host->service().requests()) n += request.path == "/api/v1" + path;
        return n;
    }
    std::string profileOfAnn() const
    {
        return Storage::ProfileKey::FromUser(Server::Instance().GetDomain(),
                                             [] {
                                                 UserInfo user;
                                                 user.user_id = kUserId;
                                                 return user;
                                             }())
            .profile;
    }
    std::string accountFileText() const
    {
        const auto file =
            data() / Storage::ProfileKey(Server::Instance().GetDomain(), profileOfAnn()).Directory() / "account.json";
        std::ifstream in(file.string());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // What every accepted sign-in leaves behind for the double's user.
    void expectSignedInAsAnn(const std::string& token)
    {
        EXPECT_TRUE(backend().IsLoggedIn());
        EXPECT_EQ(backend().GetUserInfo().user_id, kUserId);
        EXPECT_EQ(backend().GetUserInfo().email, kEmail);
        EXPECT_TRUE(backend().GetUserInfoState()) << "the reply says the user has organisations";
        EXPECT_EQ(backend().GetProject(5).name, "Website") << "the cached account data is loaded";
        EXPECT_EQ(Configuration::Get<std::string>("account.email", ""), kEmail);
        EXPECT_EQ(Configuration::Get<std::string>("account.user_id", ""), std::to_string(kUserId));
        EXPECT_EQ(Configuration::Get<std::string>("account.profile", ""), profileOfAnn());
        EXPECT_EQ(Server::Instance().apiToken().accessToken, token);
        // The user's folder is open and keeps the token protected, never in the clear.
        EXPECT_EQ(backend().GetDataFilePath("x"),
                  Storage::ProfileKey(Server::Instance().GetDomain(), profileOfAnn()).Directory() + "x");
        const std::string account = accountFileText();
        EXPECT_NE(account.find("dpapi:"), std::string::npos) << account;
        EXPECT_EQ(account.find(token), std::string::npos) << account;
        EXPECT_EQ(host->storage().LoadApiToken().accessToken, token);
        // The start-up work runs the uploader for the user.
        EXPECT_NE(backend().GetNetworkStatus(), NetworkStatus::Stopped);
    }
    void signInWithPassword() { backend().Login(kEmail, "secret"); }
    // A restart of the backend over the same data folder and service, with a server client that holds no token.
    void restart()
    {
        host->shutdown();
        Server::Instance().setApiToken(ApiToken());
        host->start();
        ASSERT_FALSE(backend().IsLoggedIn());
    }
};

TEST_F(BackendSignInTest, PasswordSignInStoresTheAccountAndRunsTheSignedInWork)
{
    SignInEvents events;
    signInWithPassword();
    expectSignedInAsAnn("token-from-service");
    EXPECT_TRUE(LogCapture::has("(LOGIN_PSWD) User logged in: ann@example.test"));
    EXPECT_EQ(LogCapture::count("(AUTH_FAIL) "), 0);
    EXPECT_EQ(events.count("user:ann@example.test"), 2) << "the sign-in, then the services started after it";
    EXPECT_EQ(events.count("organizations:1"), 0) << "a first sign-in only sets the flag";
    // The user's channel became the build type.
    EXPECT_EQ(backend().buildType(), "beta");
    EXPECT_EQ(Configuration::Get<std::string>("client.channel", ""), "beta");
    EXPECT_EQ(events.count("update check"), 1);
    // The password went to "/auth" and nowhere into the log.
    EXPECT_EQ(requestsTo("/auth"), 1u);
    EXPECT_EQ(LogCapture::countContaining("secret"), 0);
}

TEST_F(BackendSignInTest, RefusedPasswordSignInsChangeNothingButTheConfirmation)
{
    struct Case {
        const char* email;
        const char* password;
        bool unconfirmed;
    };
    for (const Case& c : {Case{kEmail, "wrong", false}, Case{"unconfirmed@example.test", "secret", true}}) {
        SCOPED_TRACE(c.email);
        LogCapture::clear();
        SignInEvents events;
        if (c.unconfirmed) {
            EXPECT_THROW(backend().Login(c.email, c.password), AccountNotConfirmed);
            EXPECT_TRUE(LogCapture::has(std::string("(LOGIN_PSWD_UNCONFIRMED) User: ") + c.email +
                                        " Account needs to be confirmed"));
            EXPECT_EQ(LogCapture::count("(AUTH_FAIL) "), 0);
            EXPECT_TRUE(backend().IsAwaitingConfirmation());
            EXPECT_EQ(events.all(), std::vector<std::string>{"confirmation pending"});
        } else {
            EXPECT_THROW(backend().Login(c.email, c.password), Exception::UnauthorizedError);
            EXPECT_EQ(backend_testing::stepsLogged({"Authentication failed for ", "(AUTH_FAIL) "}),
                      (std::vector<std::string>{"Authentication failed for ", "(AUTH_FAIL) "}));
            EXPECT_TRUE(LogCapture::has(std::string("(AUTH_FAIL) User failed authentication: ") + c.email));
            EXPECT_FALSE(backend().IsAwaitingConfirmation()) << "the earlier confirmation was emptied first";
            EXPECT_TRUE(events.all().empty());
        }
        EXPECT_FALSE(backend().IsLoggedIn());
        EXPECT_EQ(Configuration::Get<std::string>("account.profile", ""), "");
        EXPECT_TRUE(Server::Instance().apiToken().empty());
    }
}

// A sign-in reply that names no user is a bad reply, not a sign-in, on each way in: nothing of it is stored, in
// the profile or in the server client.
TEST_F(BackendSignInTest, ASignInReplyWithoutAUserIsRefusedAndStoresNothing)
{
    const std::string noUser = R"({"status":"active","name":"Ann","email":"ann@example.test",)"
                               R"("api_token":"token-of-nobody","has_orgs":"true"})";
    const std::string userZero = R"({"status":"active","id":"0","name":"Ann","email":"ann@example.test",)"
                                 R"("api_token":"token-of-nobody","has_orgs":"true"})";
    struct Way {
        const char* name;
        const char* path; // that answers the reply
        bool cachedSession; // Ann signed in once and the backend restarted since
        bool offline; // the restart allows an offline sign-in (the session stays, unconfirmed)
        std::function<void()> signIn; // expects the refusal
        const char* success; // the audit of an accepted sign-in
    };
    const Way ways[] = {
        {"password", "/api/v1/auth", false, false,
         [this] { EXPECT_THROW(signInWithPassword(), Exception::BadResponseError); },
         "(LOGIN_PSWD) User logged in: ann@example.test"},
        {"cached token", "/api/v1/auth/validate", true, false,
         [this] { EXPECT_FALSE(backend().AutoLogin(false)); },
         "(AUTH_TOKEN) User authenticated via token: ann@example.test"},
        {"OAuth2", "/api/v1/auth/validate", false, false,
         [this] {
             const OAuth2::AccessTokens tokens{"access-of-nobody", "refresh-of-nobody", "",
                                               std::chrono::system_clock::now() + std::chrono::hours(2)};
             EXPECT_THROW(backend().OAuth2AuthEnd(tokens), Exception::BadResponseError);
         },
         "(AUTH_TOKEN) User authenticated via OAuth2: ann@example.test"},
        {"offline, confirmed by RemoteLogin", "/api/v1/auth/validate", true, true,
         [this] {
             EXPECT_TRUE(backend().AutoLogin(true));
             EXPECT_TRUE(eventually(
                 [] { return LogCapture::count("Token Authentication failure for ann@example.test") == 1; }));
         },
         "(AUTH_TOKEN) User authenticated via token: ann@example.test"},
    };
    for (const Way& way : ways) {
        for (const std::string& reply : {noUser, userZero}) {
            SCOPED_TRACE(std::string(way.name) + ": " + reply);
            testing_service::installServiceRoutes(service());
            Configuration::Set<std::string>("client.client_id", way.offline ? "client-1" : "");
            if (way.cachedSession) signInWithPassword();
            restart();
            LogCapture::clear();
            service().reply("POST", way.path, Reply::Json(200, reply));
            way.signIn();
            EXPECT_FALSE(LogCapture::has(way.success));
            EXPECT_EQ(backend().IsLoggedIn(), way.offline) << "only an offline session stays, unconfirmed";
            EXPECT_TRUE(Server::Instance().apiToken().empty()) << Server::Instance().apiToken().accessToken;
            const std::string annsToken =
                host->storage()
                    .LoadProfileApiToken(Storage::ProfileKey(Server::Instance().GetDomain(), profileOfAnn()))
                    .accessToken;
            EXPECT_EQ(annsToken, way.cachedSession ? "token-from-service" : "");
            if (way.offline) {
                EXPECT_EQ(host->storage().LoadApiToken().accessToken, annsToken) << "her profile is open";
            }
            if (!way.offline) {
                EXPECT_EQ(Configuration::Get<std::string>("account.email", ""), way.cachedSession ? kEmail : "");
                EXPECT_EQ(backend().GetNetworkStatus(), NetworkStatus::Stopped);
            }
            if (way.name == std::string("password")) {
                EXPECT_TRUE(LogCapture::has("(AUTH_FAIL) User failed authentication: ann@example.test"));
            }
            if (backend().IsLoggedIn()) backend().Logout(true);
            // The next way starts from Ann's profile without a token.
            host->storage().Initialize(profileOfAnn());
            host->storage().SaveApiToken(AccountToken());
            Configuration::Set<std::string>("account.profile", "");
            Configuration::Set<std::string>("account.email", "");
        }
    }
}

// Ann's session ends with Bob's offline sign-in: a refresh of the token her session left in the server client
// saves nothing into Bob's profile, which the store has open by then.
TEST_F(BackendSignInTest, ARefreshOfTheLastUsersTokenNeverSavesIntoTheNextUsersProfile)
{
    UserInfo bob;
    bob.user_id = 777;
    bob.email = "bob@example.test";
    const std::string bobsProfile = host->storage().InitializeForUser(bob);
    host->storage().SaveUser(bob);
    host->storage().SaveApiToken(toAccountToken(ApiToken("token-of-bob")));
    host->storage().SetState<unsigned int>("last-update", Storage::SecondsSince2000(Clock::NowSeconds()));
    // The server confirms Bob only once the test has looked.
    std::promise<void> confirmBob;
    const std::shared_future<void> bobConfirmed = confirmBob.get_future().share();
    std::atomic<bool> bobsTurn{false};
    service().on("POST", "/api/v1/auth/validate", [bobConfirmed, &bobsTurn](const testing_service::RecordedRequest&) {
        if (!bobsTurn)
            return Reply::Json(200, R"({"status":"active","id":"12345","name":"Ann","email":"ann@example.test",)"
                                    R"("has_orgs":"true"})");
        bobConfirmed.wait_for(std::chrono::seconds(10));
        return Reply::Json(200, R"({"status":"active","id":"777","name":"Bob","email":"bob@example.test",)"
                                R"("api_token":"token-of-bob","has_orgs":"true"})");
    });

    // Ann signs in through the browser with tokens that the provider refreshes.
    backend().OAuth2AuthEnd(OAuth2::AccessTokens{"access-1", "refresh-1", "",
                                                 std::chrono::system_clock::now() + std::chrono::hours(2)});
    ASSERT_EQ(backend().GetUserInfo().user_id, kUserId);
    Configuration::Set<std::string>("client.client_id", "client-1");
    Configuration::Set<std::string>("account.profile", bobsProfile);
    bobsTurn = true;
    ASSERT_TRUE(backend().AutoLogin(true));
    ASSERT_EQ(backend().GetUserInfo().user_id, 777u);

    EXPECT_TRUE(Server::Instance().apiToken().empty()) << "Ann's token went with her session";
    Server::Instance().RefreshCredentials(true);
    EXPECT_EQ(host->storage().LoadApiToken().accessToken, "token-of-bob");
    confirmBob.set_value();
    ASSERT_TRUE(
        eventually([] { return LogCapture::has("(AUTH_TOKEN) User authenticated via token: bob@example.test"); }));
    EXPECT_EQ(Server::Instance().apiToken().accessToken, "token-of-bob");
    EXPECT_EQ(host->storage().LoadApiToken().accessToken, "token-of-bob");
}

// An offline session's confirmation answered while a sign-out runs: once the sign-out has withdrawn the session's
// token, the confirmation's validation installs one and waits for the sign-in lock, where the sign-out's stop of
// the login work finds it. It still waits for the sign-out to end and withdraws that token, leaving none.
TEST_F(BackendSignInTest, AConfirmationAnsweredDuringASignOutLeavesNoToken)
{
    Configuration::Set<std::string>("client.client_id", "client-1");
    signInWithPassword();
    restart();
    std::promise<void> answer;
    const std::shared_future<void> answered = answer.get_future().share();
    std::atomic<bool> asked{false};
    service().on("POST", "/api/v1/auth/validate", [answered, &asked](const testing_service::RecordedRequest&) {
        asked = true;
        answered.wait_for(std::chrono::seconds(20));
        return Reply::Json(200, R"({"status":"active","id":"12345","name":"Ann","email":"ann@example.test",)"
                                R"("api_token":"token-from-validation","has_orgs":"true"})");
    });
    ASSERT_TRUE(backend().AutoLogin(true));
    ASSERT_TRUE(eventually([&] { return asked.load(); }));
    // The sign-out announces the emptied project list after it withdrew the token, before it stops the login work;
    // the subscriber holds the sign-out there.
    const testing_support::InlineNotifications inside;
    std::atomic<bool> signingOut{false};
    const auto unsubscribe = ProjectsChanged.subscribe([&](const ProjectMap&, const Project&) {
        if (!signingOut.exchange(false)) return;
        answer.set_value();
        EXPECT_TRUE(eventually([] {
            if (Server::Instance().apiToken().accessToken != "token-from-validation") return false;
            const auto confirming = testing_support::threadsNamed("work[RemoteLogin]");
            return confirming.size() == 1 && testing_support::blockedInFutex(confirming.front());
        }));
    });
    signingOut = true;
    backend().Logout(true);
    unsubscribe();
    EXPECT_TRUE(eventually([] { return testing_support::threadsNamed("work[RemoteLogin]").empty(); }));
    EXPECT_FALSE(backend().IsLoggedIn());
    EXPECT_TRUE(Server::Instance().apiToken().empty()) << Server::Instance().apiToken().accessToken;
}

// A password sign-in asks the client check first: a refused client and a check without verdict both stop it
// before "/auth".
TEST_F(BackendSignInTest, PasswordSignInNeedsTheClientCheck)
{
    // Refused: the client may not be used.
    service().reply("POST", "/api/v1/auth/client", Reply::Json(200, R"({"status":"unsupported","version":"9"})"));
    EXPECT_THROW(backend().Login(kEmail, "secret"), ClientInvalid);
    EXPECT_EQ(backend_testing::stepsLogged({"Authentication failed for ", "(AUTH_FAIL) "}),
              (std::vector<std::string>{"Authentication failed for ", "(AUTH_FAIL) "}));

    // No verdict: the check passes, but without the server there is no sign-in.
    LogCapture::clear();
    service().reply("POST", "/api/v1/auth/client", Reply::Dropped());
    try {
        backend().Login(kEmail, "secret");
        ADD_FAILURE() << "signed in";
    } catch (const Exception::NetworkError& e) {
        const std::string* message = boost::get_error_info<Exception::tag_curl_error_message>(e);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(*message, "Network error");
    }
    EXPECT_EQ(backend_testing::stepsLogged({"Authentication failed for ", "(AUTH_FAIL) "}),
              (std::vector<std::string>{"Authentication failed for ", "(AUTH_FAIL) "}));
    EXPECT_EQ(requestsTo("/auth"), 0u);
    EXPECT_FALSE(backend().IsLoggedIn());
}

// A sign-in over a signed-in user opens the same or another profile: its queues change hands only after the
// upload loop on the old ones has ended, and the loop runs again afterwards.
TEST_F(BackendSignInTest, CachedTokenSignsInOnlineAndTheUploadLoopIsStoppedBeforeTheQueuesChange)
{
    signInWithPassword();
    service().clearRequests();
    LogCapture::clear();

    ASSERT_TRUE(backend().AutoLogin(false));
    expectSignedInAsAnn("token-from-service");
    EXPECT_TRUE(LogCapture::has("(AUTH_TOKEN) User authenticated via token: ann@example.test"));
    EXPECT_EQ(requestsTo("/auth/validate"), 1u);
    EXPECT_EQ(backend_testing::stepsLogged({"Waiting for network", "Activities : "}),
              (std::vector<std::string>{"Waiting for network", "Activities : "}));
}

// The background work of the session signed in so far ends with it: its upload loop is stopped and awaited
// before the new profile opens, and afterwards one upload loop and one client check run, as after the first
// sign-in, with as many threads.
TEST_F(BackendSignInTest, ASignInOverASignedInUserReplacesItsBackgroundWork)
{
    using backend_testing::threadsNamed;
    // The count of threads once the sign-in's work runs: one upload loop, client check, token refresh and automatic
    // start, and no other thread started since `before` is left (work items let go of their threads before those
    // end).
    const auto settled = [](const std::set<int>& before) {
        const std::vector<std::string> lasting{"work[network]", "work[Client Check]", "work[Auto Refresh]",
                                               "AutoStartStop"};
        const auto lastingName = [&](int id) {
            std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
            std::string name;
            std::getline(comm, name);
            return std::any_of(lasting.begin(), lasting.end(),
                               [&](const std::string& kept) { return kept.substr(0, 15) == name; });
        };
        eventually(
            [&] {
                for (const std::string& name : lasting)
                    if (threadsNamed(name) != 1) return false;
                for (int id : backend_testing::threadIds())
                    if (!before.count(id) && !lastingName(id)) return false;
                return true;
            },
            std::chrono::seconds(10));
        return backend_testing::threadCount();
    };
    const std::set<int> beforeTheFirst = backend_testing::threadIds();
    signInWithPassword();
    const int first = settled(beforeTheFirst);
    EXPECT_EQ(threadsNamed("work[network]"), 1) << backend_testing::threadNames();
    EXPECT_EQ(threadsNamed("work[Client Check]"), 1) << backend_testing::threadNames();
    LogCapture::clear();
    const std::set<int> beforeTheSecond = backend_testing::threadIds();
    signInWithPassword();
    EXPECT_EQ(backend_testing::stepsLogged({"Waiting for network", "(LOGIN_PSWD) ", "User logged in : "}),
              (std::vector<std::string>{"(LOGIN_PSWD) ", "Waiting for network", "User logged in : "}))
        << "the old upload loop ended before the account was loaded again";
    EXPECT_EQ(settled(beforeTheSecond), first) << backend_testing::threadNames();
    EXPECT_EQ(threadsNamed("work[network]"), 1) << backend_testing::threadNames();
    EXPECT_EQ(threadsNamed("work[Client Check]"), 1) << backend_testing::threadNames();
    expectSignedInAsAnn("token-from-service");
}

TEST_F(BackendSignInTest, CachedTokenAfterARestartSignsInOnline)
{
    signInWithPassword();
    restart();
    SignInEvents events;
    ASSERT_TRUE(backend().AutoLogin(false));
    expectSignedInAsAnn("token-from-service");
    EXPECT_EQ(requestsTo("/auth/validate"), 1u);
    EXPECT_EQ(events.count("user:ann@example.test"), 2) << "the sign-in, then the services started after it";
}

TEST_F(BackendSignInTest, CachedTokensThatCannotSignIn)
{
    // Nobody ever signed in: no request at all.
    SignInEvents events;
    EXPECT_FALSE(backend().AutoLogin(true));
    EXPECT_EQ(events.all(), std::vector<std::string>{"login required"});
    EXPECT_EQ(requestsTo("/auth/validate") + requestsTo("/auth/client"), 0u);

    // A profile whose token the server refuses.
    signInWithPassword();
    restart();
    service().reply("POST", "/api/v1/auth/validate", Reply::Json(401, R"({"error":"invalid"})"));
    events.clear();
    EXPECT_FALSE(backend().AutoLogin(false));
    EXPECT_TRUE(LogCapture::has("Cached authentication info no longer valid."));
    EXPECT_EQ(events.all(), std::vector<std::string>{"login required"});
    EXPECT_FALSE(backend().IsLoggedIn());
}

class BackendOfflineSignInTest : public BackendSignInTest {
protected:
    // Ann signed in once; the backend restarts with a client id, so it may sign in from the cache.
    void SetUp() override
    {
        BackendSignInTest::SetUp();
        signInWithPassword();
        Configuration::Set<std::string>("client.client_id", "client-1");
        restart();
        service().clearRequests();
        LogCapture::clear();
    }
    void setLastUpdate(const boost::posix_time::time_duration& ago)
    {
        host->storage().Initialize(profileOfAnn());
        host->storage().SetState<unsigned int>("last-update", Storage::SecondsSince2000(Clock::NowSeconds() - ago));
    }
};

TEST_F(BackendOfflineSignInTest, OfflineSignInIsConfirmedByRemoteLogin)
{
    SignInEvents events;
    ASSERT_TRUE(backend().AutoLogin(true));
    EXPECT_TRUE(LogCapture::has("(AUTH_OFFLINE) User authenticated offline: ann@example.test"));
    EXPECT_TRUE(backend().IsLoggedIn());
    EXPECT_EQ(backend().GetProject(5).name, "Website") << "the cached account data is loaded offline";
    EXPECT_EQ(backend().GetUserInfo().email, kEmail);

    ASSERT_TRUE(
        eventually([] { return LogCapture::has("(AUTH_TOKEN) User authenticated via token: ann@example.test"); }));
    EXPECT_EQ(requestsTo("/auth/validate"), 1u);
    expectSignedInAsAnn("token-from-service");
    EXPECT_EQ(events.count("user:ann@example.test"), 2) << "the services started after the offline sign-in, then the confirmation";
}

TEST_F(BackendOfflineSignInTest, OfflineSignInOnlyWithinTheOfflineDays)
{
    struct Case {
        int daysAgo;
        bool signsIn;
    };
    for (const Case& c : {Case{6, false}, Case{4, true}}) {
        SCOPED_TRACE(c.daysAgo);
        service().clearRequests();
        // The server is unreachable, so nothing but the cache decides.
        service().reply("POST", "/api/v1/auth/validate", Reply::Dropped());
        setLastUpdate(boost::posix_time::hours(24 * c.daysAgo));
        SignInEvents events;
        EXPECT_EQ(backend().AutoLogin(true), c.signsIn);
        EXPECT_EQ(backend().IsLoggedIn(), c.signsIn);
        if (c.signsIn) {
            // "RemoteLogin" cannot reach the server: the offline sign-in stays, and it tries again later.
            ASSERT_TRUE(
                eventually([] { return LogCapture::count("Token Authentication failure for ann@example.test") == 1; }));
            EXPECT_TRUE(backend().IsLoggedIn());
            EXPECT_TRUE(Server::Instance().apiToken().empty()) << "no token before the server accepted it";
        } else {
            EXPECT_TRUE(LogCapture::has("More than 5 days since last real login / update, forcing interactive login"));
            EXPECT_EQ(events.all(), std::vector<std::string>{"login required"});
            EXPECT_EQ(requestsTo("/auth/validate"), 0u);
        }
    }
}

TEST_F(BackendOfflineSignInTest, ARefusedTokenInRemoteLoginSignsOut)
{
    service().reply("POST", "/api/v1/auth/validate", Reply::Json(401, R"({"error":"invalid"})"));
    SignInEvents events;
    ASSERT_TRUE(backend().AutoLogin(true));
    ASSERT_TRUE(eventually([&] { return events.count("login required") == 1; }));
    EXPECT_FALSE(backend().IsLoggedIn());
    EXPECT_EQ(backend_testing::stepsLogged({"Cached authentication info no longer valid.",
                                            "(AUTH_FAIL) Invalid token for user: ann@example.test",
                                            "(AUTH_FAIL) Authentication failure", "(LOGOUT) "}),
              (std::vector<std::string>{"Cached authentication info no longer valid.",
                                        "(AUTH_FAIL) Invalid token for user: ann@example.test",
                                        "(AUTH_FAIL) Authentication failure", "(LOGOUT) "}));
    EXPECT_EQ(events.all().back(), "login required");
}

TEST_F(BackendSignInTest, OAuth2SignInThroughTheBrowser)
{
    OAuth2::Session session = backend().BeginOAuth2Login();
    signin_testing::Latch completed;
    session.begin([&] { completed.notify(); });
    const auto query = Utility::ParseQuery(session.authorizeUrl());
    const std::string redirect = query.at("redirect_uri");
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(redirect.rfind(prefix, 0), 0u) << redirect;
    const auto slash = redirect.find('/', prefix.size());
    const auto port = static_cast<uint16_t>(std::stoi(redirect.substr(prefix.size(), slash - prefix.size())));
    EXPECT_EQ(redirect.substr(slash), "/auth/success");

    // The test plays the browser coming back with the code; it is sent on to the issuer's final page.
    const auto answer =
        signin_testing::browse(port, "/auth/success?code=good-code&state=" + Utility::UrlEncode(query.at("state")));
    EXPECT_EQ(answer.header("Location"), service().url() + "/desktop/auth/success");
    ASSERT_TRUE(completed.waitFor(1));

    backend().OAuth2AuthEnd(session.tokens());
    expectSignedInAsAnn("access-1");
    EXPECT_TRUE(LogCapture::has("(AUTH_TOKEN) User authenticated via OAuth2: ann@example.test"));
    EXPECT_EQ(requestsTo("/auth/validate"), 1u);
    EXPECT_EQ(Server::Instance().apiToken().type, ApiToken::OAuth2Bearer);
    EXPECT_EQ(host->storage().LoadApiToken().refreshToken, "refresh-1");
    EXPECT_EQ(accountFileText().find("refresh-1"), std::string::npos) << "the refresh token is protected too";
}

// A browser sign-in that failed leaves its loopback server to be torn down on a thread of its own; the shutdown
// waits for it, so the host may finalise nng at once.
TEST_F(BackendSignInTest, TheShutdownWaitsForTheLoopbackServerOfABrowserSignIn)
{
    auto session = std::make_unique<OAuth2::Session>(backend().BeginOAuth2Login());
    session->begin([] {});
    const backend_testing::BrowserReturn back = backend_testing::browserReturnOf(session->authorizeUrl());
    ASSERT_NE(back.port, 0) << session->authorizeUrl();
    // The browser comes back with a code that the provider refuses.
    const auto answer =
        signin_testing::browse(back.port, "/auth/success?code=bad-code&state=" + Utility::UrlEncode(back.state));
    EXPECT_EQ(answer.header("Location"), service().url() + "/desktop/auth/success");
    // The sign-in is given up on another thread right after the reply: its server lingers for that reply.
    std::thread owner([&] { session.reset(); });
    owner.join();
    host->shutdown();
    EXPECT_TRUE(HttpServer::waitForTeardowns(std::chrono::milliseconds(0))) << "torn down before Shutdown returned";
}

TEST_F(BackendSignInTest, OAuth2SignInRefusesADiscoveryDocumentOfAnotherIssuer)
{
    service().reply("GET", "/.well-known/openid-configuration",
                    Reply::Json(200,
                                R"({"issuer":"http://elsewhere.test","authorization_endpoint":"x",)"
                                R"("jwks_uri":"x","response_types_supported":[],"subject_types_supported":[],)"
                                R"("id_token_signing_alg_values_supported":[],"token_endpoint":"x",)"
                                R"("userinfo_endpoint":"x","scopes_supported":[],"grant_types_supported":[],)"
                                R"("request_object_signing_alg_values_supported":[],)"
                                R"("token_endpoint_auth_methods_supported":[],"claims_supported":[]})"));
    EXPECT_THROW(backend().BeginOAuth2Login(), Exception::NotFoundError);
    EXPECT_FALSE(boost::filesystem::exists(data() / host->storage().WellKnownPath("openid-configuration")));
}

TEST_F(BackendSignInTest, SignOutResetsTheAccountAndAnnouncesItInOrder)
{
    signInWithPassword();
    SignInEvents events;
    LogCapture::clear();
    backend().Logout(true);

    EXPECT_FALSE(backend().IsLoggedIn());
    EXPECT_EQ(backend().GetUserInfo().name, "Not Logged In");
    EXPECT_FALSE(backend().GetUserInfoState());
    EXPECT_EQ(backend().GetNetworkStatus(), NetworkStatus::Stopped);
    EXPECT_TRUE(Server::Instance().apiToken().empty());
    EXPECT_TRUE(host->storage().LoadApiToken().empty()) << "the signed-out folder keeps no usable token";
    EXPECT_EQ(Configuration::Get<std::string>("account.profile", ""), "");
    EXPECT_TRUE(LogCapture::has("(LOGOUT) User logged out: ann@example.test"));
    const std::vector<std::string> expected{"account data:0", "projects:0", "recent:0", "user:", "status:0"};
    EXPECT_EQ(events.all(), expected);
    EXPECT_EQ(backend_testing::stepsLogged({"Stop network thread", "(LOGOUT) "}).front(), "(LOGOUT) ");

    // Signed out already: only the settings and the confirmation are emptied.
    Configuration::Set<std::string>("account.api_token", "old");
    events.clear();
    LogCapture::clear();
    backend().Logout(true);
    EXPECT_TRUE(events.all().empty());
    EXPECT_EQ(LogCapture::count("(LOGOUT) "), 0);
    EXPECT_EQ(Configuration::Get<std::string>("account.api_token", "x"), "");
}

// The upload loop's authentication recovery finds the token refused: it signs out on its own thread and keeps
// the record for the next sign-in.
TEST_F(BackendSignInTest, AnAuthenticationFailureOfTheUploaderSignsOut)
{
    signInWithPassword();
    service().reply("POST", "/api/v1/locations", Reply::Json(401, R"({"error":"expired"})"));
    service().reply("POST", "/api/v1/auth/validate", Reply::Json(401, R"({"error":"invalid"})"));
    SignInEvents events;
    LocationData location;
    location.recorded_at = Clock::NowSeconds();
    backend().AddLocationData(location);

    ASSERT_TRUE(eventually([&] { return events.count("login required") == 1; }));
    EXPECT_FALSE(backend().IsLoggedIn());
    EXPECT_EQ(backend_testing::stepsLogged({"(AUTH_FAIL) Authentication error. Checking severity with network manager",
                                            "(AUTH_FAIL) Authentication failure", "(LOGOUT) "}),
              (std::vector<std::string>{"(AUTH_FAIL) Authentication error. Checking severity with network manager",
                                        "(AUTH_FAIL) Authentication failure", "(LOGOUT) "}));
    EXPECT_EQ(events.all().back(), "login required");
    ASSERT_TRUE(eventually([&] { return backend().GetNetworkStatus() == NetworkStatus::Stopped; }));
    EXPECT_EQ(host->storage().pending<LocationData>().size(), 1u);
}

TEST_F(BackendSignInTest, OrganisationChangesOfTheSignedInUserAreAnnounced)
{
    signInWithPassword();
    SignInEvents events;
    UserInfoState state;
    state.userInfo = backend().GetUserInfo();
    struct Step {
        int32_t answer;
        const char* announced; // nullptr: nothing
    };
    for (const Step& step :
         {Step{UserInfoState::NoOrganizations, "organizations:2"}, Step{UserInfoState::NoOrganizations, nullptr},
          Step{UserInfoState::HasOrganizations, "organizations:1"},
          Step{UserInfoState::OrganizationsUnknown, nullptr}}) {
        SCOPED_TRACE(step.answer);
        events.clear();
        state.hasOrganizations = step.answer;
        backend().updateUserInfo(state, false);
        EXPECT_EQ(events.all(), step.announced ? std::vector<std::string>{step.announced} : std::vector<std::string>{});
        EXPECT_EQ(backend().GetUserInfoState(), step.answer != UserInfoState::NoOrganizations);
    }
}

// The whole life of a signed-in session on the backend's threads: start, sign-in, tracking, stop, shutdown.
TEST_F(BackendSignInTest, ASignedInSessionTracksAndShutsDown)
{
    signInWithPassword();
    ASSERT_TRUE(backend_testing::trackCachedProject(backend(), 7));
    EXPECT_TRUE(backend().IsTracking());
    EXPECT_TRUE(backend().StopTracking());
    EXPECT_FALSE(backend().IsTracking());
    host->shutdown();
    EXPECT_TRUE(LogCapture::has("(SHUTDOWN) Shutdown client"));
}

} // namespace
