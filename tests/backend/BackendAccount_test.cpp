// Account operations beside sign-in (sign-up and its confirmation, deletion, provisioning), the user's channel,
// the choice of server and the web addresses handed to the host, against the service double.
#include "BackendHost.h"
#include "SignInSupport.h"

#include "backend/BackendPrivate.h"
#include "core/Exception.h"
#include "core/Version.h"
#include "model/NetworkStatus.h"
#include "model/Task.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using backend_testing::SignInEvents;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

constexpr const char* kActive = R"({"status":"active","id":"12345","name":"Ann","email":"ann@example.test",)"
                                R"("api_token":"token-from-service","has_orgs":"true"})";

class BackendAccountTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        testing_service::installServiceRoutes(host->service());
    }
    testing_service::FakeService& service() { return host->service(); }
    std::size_t requestsTo(const std::string& method, const std::string& path) const
    {
        std::size_t n = 0;
        for (const auto& request : host->service().requests())
            n += request.method == method && request.path == "/api/v1" + path;
        return n;
    }
};

TEST_F(BackendAccountTest, SignUpAwaitingConfirmationThenConfirmed)
{
    SignInEvents events;
    EXPECT_TRUE(backend().Signup("Bob", "bob@example.test", "secret"));
    EXPECT_TRUE(LogCapture::has("(USER_SIGNEDUP) User signed up: bob@example.test"));
    EXPECT_TRUE(backend().IsAwaitingConfirmation());
    EXPECT_FALSE(backend().IsLoggedIn());
    EXPECT_EQ(events.all(), std::vector<std::string>{"confirmation pending"});
    EXPECT_EQ(LogCapture::countContaining("secret"), 0);

    // The double confirms the account: the sign-in completes.
    EXPECT_TRUE(backend().CheckAccountConfirmed());
    ASSERT_EQ(requestsTo("POST", "/auth/confirm"), 1u);
    for (const auto& request : service().requests())
        if (request.path == "/api/v1/auth/confirm") {
            EXPECT_NE(request.body.find("\"check-2\""), std::string::npos) << "the sign-up's check token";
        }
    EXPECT_TRUE(LogCapture::has("(ACCOUNT_CONFIRMED) User has confirmed their account"));
    EXPECT_TRUE(backend().IsLoggedIn());
    EXPECT_FALSE(backend().IsAwaitingConfirmation());
    EXPECT_EQ(Server::Instance().apiToken().accessToken, "token-from-service");
    EXPECT_EQ(LogCapture::countContaining("check-2"), 0);
}

TEST_F(BackendAccountTest, SignUpOfAnActiveAccountSignsIn)
{
    service().reply("POST", "/api/v1/auth/signup", Reply::Json(201, kActive));
    EXPECT_TRUE(backend().Signup("Ann", "ann@example.test", "secret"));
    EXPECT_TRUE(backend().IsLoggedIn());
    EXPECT_FALSE(backend().IsAwaitingConfirmation());
    EXPECT_EQ(Configuration::Get<std::string>("account.email", ""), "ann@example.test");
    EXPECT_NE(backend().GetNetworkStatus(), NetworkStatus::Stopped);
}

TEST_F(BackendAccountTest, ConfirmationAnswersThatDoNotSignIn)
{
    struct Case {
        const char* status;
        bool checkAnswer;
        bool confirmAnswer;
        bool confirmedLine;
    };
    for (const Case& c : {Case{"confirming", false, false, false}, Case{"suspended", true, false, true}}) {
        SCOPED_TRACE(c.status);
        service().reply("POST", "/api/v1/auth/confirm",
                        Reply::Json(200, std::string(R"({"status":")") + c.status + R"("})"));
        ASSERT_TRUE(backend().Signup("Bob", "bob@example.test", "secret"));
        LogCapture::clear();
        SignInEvents events;
        EXPECT_EQ(backend().CheckAccountConfirmed(), c.checkAnswer);
        EXPECT_EQ(backend().ConfirmAccount("https://app.test/confirm/1"), c.confirmAnswer);
        EXPECT_EQ(LogCapture::count("(ACCOUNT_CONFIRMED) "), c.confirmedLine ? 2 : 0);
        EXPECT_EQ(events.count("login required"), c.confirmedLine ? 2 : 0);
        EXPECT_FALSE(backend().IsLoggedIn());
    }
    // A failing confirmation reaches the host; the pending token stays.
    service().reply("POST", "/api/v1/auth/confirm", Reply::Json(500, "{}"));
    EXPECT_THROW(backend().CheckAccountConfirmed(), Exception::ServerError);
    EXPECT_THROW(backend().ConfirmAccount("https://app.test/confirm/1"), Exception::ServerError);
    EXPECT_TRUE(backend().IsAwaitingConfirmation());
}

TEST_F(BackendAccountTest, DeletingTheAccount)
{
    // Nobody signed in: refused before any request.
    EXPECT_THROW(backend().DeleteAccount(), Exception::UnauthorizedError);
    EXPECT_TRUE(LogCapture::has("DeleteAccount called without being logged in"));
    EXPECT_EQ(requestsTo("DELETE", "/users/current"), 0u);

    // Refused by the server: the user stays signed in.
    backend().Login("ann@example.test", "secret");
    service().reply("DELETE", "/api/v1/users/current", Reply::Json(500, "{}"));
    EXPECT_THROW(backend().DeleteAccount(), Exception::ServerError);
    EXPECT_EQ(LogCapture::count("DeleteAccount failed"), 1);
    EXPECT_TRUE(backend().IsLoggedIn());

    service().reply("DELETE", "/api/v1/users/current", Reply::Status(204));
    backend().DeleteAccount();
    EXPECT_FALSE(backend().IsLoggedIn());
    EXPECT_EQ(backend_testing::stepsLogged({"(LOGOUT) ", "(ACCOUNT_DELETE) "}),
              (std::vector<std::string>{"(LOGOUT) ", "(ACCOUNT_DELETE) "}));
    EXPECT_TRUE(LogCapture::has("(ACCOUNT_DELETE) User deleted account: ann@example.test"));
    EXPECT_EQ(Configuration::Get<std::string>("account.email", "x"), "");
    EXPECT_EQ(Configuration::Get<std::string>("account.user_id", "x"), "");
}

TEST_F(BackendAccountTest, AProvisioningTextThatDoesNotInstallKeepsTheUserSignedIn)
{
    backend().Login("ann@example.test", "secret");
    EXPECT_FALSE(backend().Provision((root / "no such profile").string()));
    EXPECT_TRUE(backend().IsLoggedIn());
}

// The user's channel becomes the build type unless the installation pins it with "build"; either way it is
// one escaped path segment of the update feed.
TEST_F(BackendAccountTest, TheUserChannelNamesTheUpdateFeed)
{
    struct Case {
        const char* setting;
        const char* feed;
        int updateChecks;
    };
    for (const Case& c : {Case{"build", "appcast/release.xml?", 0}, Case{"", "appcast/..%2Fbeta%3Fx.xml?", 1}}) {
        SCOPED_TRACE(c.setting);
        Configuration::Set<std::string>("client.channel", c.setting);
        service().reply("POST", "/api/v1/auth",
                        Reply::Json(200,
                                    R"({"status":"active","id":"7","email":"c@example.test",)"
                                    R"("api_token":"t","settings":{"channel":"../beta?x"}})"));
        SignInEvents events;
        backend().Login("c@example.test", "secret");
        EXPECT_EQ(events.count("update check"), c.updateChecks);
        const std::string feed = backend().GetUpdateFeedUrl(false);
        EXPECT_EQ(feed.substr(0, feed.find('?') + 1), service().url() + "/" + c.feed);
        backend().Logout(true);
    }
}

TEST_F(BackendAccountTest, WebAddressesFollowTheServer)
{
    backend().SetServerUrl("https://app.example.test/api/v1");
    const std::string web = "https://app.example.test/";
    EXPECT_EQ(backend().GetWebBaseUrl(), web);
    EXPECT_EQ(backend().GetDashboardUrl(), web + "dashboard/");
    EXPECT_EQ(backend().GetForgotPasswordUrl(), web + "forgot_password");
    EXPECT_EQ(backend().GetTimeEntriesUrl(), web + "time_entries");
    EXPECT_EQ(backend().GetSignupUrl(), web + "signup");
    Task task;
    task.id = 42;
    EXPECT_EQ(backend().GetTaskUrl(task), web + "tasks/42/redirect");
    EXPECT_EQ(backend().GetTaskUrl(Task()), web + "tasks/0/redirect");
    EXPECT_FALSE(backend().IsDefaultServer());
    EXPECT_EQ(host->storage().ServerFilePath("x"), "data/app.example.test/x") << "the store follows the server";

    // The query values are escaped; only an end of life adds its flag.
    Server::Instance().SetClientId("id 1&x=2");
    const std::string feed = web + "appcast/release.xml?version=" + std::string(ClientVersionText) +
        "&platform=Windows&client_id=id%201%26x%3D2";
    EXPECT_EQ(backend().GetUpdateFeedUrl(false), feed);
    EXPECT_EQ(backend().GetUpdateFeedUrl(true), feed + "&end_of_life=1");

    // An API base without "/api/" gives the service's default web address.
    backend().SetServerUrl("https://other.example.test");
    EXPECT_NE(backend().GetWebBaseUrl().find("kestrion.com/"), std::string::npos);

    backend().SetEnvironment(1);
    EXPECT_TRUE(backend().IsDefaultServer());
    EXPECT_EQ(host->storage().ServerFilePath("x"), "data/kestrion.com/x");
}

TEST_F(BackendAccountTest, SignedInWebAddresses)
{
    const std::string onSite = service().url() + "/reports/1";
    EXPECT_EQ(backend().GetAuthenticatedUrl("https://elsewhere.test/reports/1", true),
              "https://elsewhere.test/reports/1");
    EXPECT_EQ(requestsTo("POST", "/auth/get_web_token"), 0u) << "another site's address is handed back as it is";
    EXPECT_EQ(backend().GetAuthenticatedUrl(onSite, true), onSite + "?web_token=w-1");
    EXPECT_EQ(requestsTo("POST", "/auth/get_web_token"), 1u);

    service().reply("POST", "/api/v1/auth/get_web_token", Reply::Json(500, "{}"));
    EXPECT_EQ(backend().GetAuthenticatedUrl(onSite, false), onSite);
}

TEST_F(BackendAccountTest, AFailedPushTokenRegistrationKeepsTheTokenOutOfTheLog)
{
    // The service names the token in its error answer.
    service().reply("POST", "/api/v1/client/push_token",
                    Reply::Json(400, R"({"error":"unknown device push-secret-77"})"));
    EXPECT_FALSE(backend().RegisterPushToken("fcm", "push-secret-77"));
    EXPECT_EQ(LogCapture::count("Failed to register push token: fcm"), 1);
    EXPECT_EQ(LogCapture::countExceptionsContaining("push-secret-77"), 0);
    EXPECT_EQ(LogCapture::countExceptionsContaining("[redacted]"), 1);

    service().reply("POST", "/api/v1/client/push_token", Reply::Status(204));
    EXPECT_TRUE(backend().RegisterPushToken("fcm", "push-secret-77"));
}

} // namespace
