// The client check against the service double, the rating prompt on a fixed clock, and the organization set-up.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/ClientStatus.h"
#include "model/UserInfo.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "settings/Configuration.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::time_from_string;
using testing_service::Reply;

namespace {

class BackendClientCheckTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        testing_service::installServiceRoutes(host->service());
        unsubscribe_ = ClientStatusChecked.subscribe([this](const boost::property_tree::ptree& reply, ClientStatus s) {
            notices.add({static_cast<int>(s), reply.get<std::string>("help_url", "")});
        });
        notices.clear(); // the notification replays its last value
    }
    void TearDown() override
    {
        unsubscribe_();
        RunningBackendTest::TearDown();
    }
    void answer(const std::string& status)
    {
        host->service().reply("POST", "/api/v1/auth/client",
                              Reply::Json(200, R"({"status":")" + status + R"(","version":"2.0.0","time_delta":"0"})"));
    }

    struct Notice {
        int status;
        std::string helpUrl;
    };
    // What the subscriber was told up to now.
    testing_support::Delivered<Notice> notices;

private:
    std::function<void()> unsubscribe_;
};

TEST_F(BackendClientCheckTest, VerdictsSetTheClientStatus)
{
    struct Case {
        const char* answer;
        bool result;
        int status;
        bool authorized;
        bool notified;
        const char* helpPath;
    } cases[] = {
        {"current", true, 0, true, true, ""},
        {"outdated", true, 1, true, true, ""},
        {"wrong_time", false, 2, false, true, "support/timezone-mismatch"},
        {"unsupported", false, 4, false, true, ""},
        {"unauthorized", false, 4, false, true, ""},
        // No verdict: true, so nobody is signed out, and nothing is announced.
        {"network", true, 3, false, false, ""},
    };
    backend_testing::FixedClock clock(time_from_string("2026-03-02 10:00:00"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Clock::Advance(minutes(11)); // past any cached verdict
        notices.clear();
        answer(c.answer);
        host->service().clearRequests();
        EXPECT_EQ(backend().CheckClient(), c.result);
        EXPECT_EQ(host->service().requestCount(), 1u);
        EXPECT_EQ(backend().IsAuthorized(), c.authorized);
        ASSERT_EQ(notices.all().size(), c.notified ? 1u : 0u);
        if (c.notified) {
            EXPECT_EQ(notices.all()[0].status, c.status);
            const std::string help = notices.all()[0].helpUrl;
            if (*c.helpPath)
                EXPECT_EQ(help.substr(help.size() - std::string(c.helpPath).size()), c.helpPath);
            else
                EXPECT_EQ(help, "");
        }
    }
}

TEST_F(BackendClientCheckTest, AVerdictThatLetsTheClientRunIsKeptForTenMinutes)
{
    backend_testing::FixedClock clock(time_from_string("2026-03-02 10:00:00"));
    answer("current");
    EXPECT_TRUE(backend().CheckClient());
    EXPECT_TRUE(backend().CheckClient());
    EXPECT_EQ(host->service().requestCount(), 1u) << "the second check asked nobody";
    Clock::Advance(minutes(10));
    EXPECT_TRUE(backend().CheckClient());
    EXPECT_EQ(host->service().requestCount(), 2u);

    answer("network");
    Clock::Advance(minutes(10));
    EXPECT_TRUE(backend().CheckClient());
    EXPECT_TRUE(backend().CheckClient());
    EXPECT_EQ(host->service().requestCount(), 4u) << "no verdict is never served from the cache";
}

TEST_F(BackendClientCheckTest, TheServersClientIdIsKeptWhenNoneWasSet)
{
    Configuration::Set<std::string>("client.client_id", "");
    backend().CheckClient();
    EXPECT_EQ(Configuration::Get<std::string>("client.client_id", ""), "client-from-service");
    EXPECT_EQ(host->service().last().body.find("client-from-service"), std::string::npos);
    EXPECT_EQ(Server::Instance().clientId(), "client-from-service") << "sent from now on";
}

TEST_F(BackendClientCheckTest, TheRatingPromptWaitsLongerEachTime)
{
    host->signInAs(12);
    const auto start = time_from_string("2026-03-02 10:00:00");
    backend_testing::FixedClock clock(start);
    EXPECT_FALSE(backend().ShouldPromptRating()) << "the first call starts the clock";
    Clock::SetNow(start + hours(24 * 9));
    EXPECT_FALSE(backend().ShouldPromptRating());
    Clock::SetNow(start + hours(24 * 10));
    EXPECT_TRUE(backend().ShouldPromptRating());

    backend().RecordRatingPrompt(false);
    Clock::Advance(hours(24 * 19));
    EXPECT_FALSE(backend().ShouldPromptRating());
    Clock::Advance(hours(24));
    EXPECT_TRUE(backend().ShouldPromptRating());

    backend().RecordRatingPrompt(true);
    Clock::Advance(hours(24 * 365));
    EXPECT_FALSE(backend().ShouldPromptRating()) << "never again";
}

// The https request fails its TLS handshake (the double, as a proxy, opens its tunnel onto no TLS); the plain retry
// reaches the double, which answers as anyone on the path could.
TEST_F(BackendClientCheckTest, AnUnverifiedPlainAnswerOnlyInforms)
{
    host->signInAs(12);
    ASSERT_TRUE(backend_testing::trackCachedProject(backend(), 7));
    Configuration::Set<std::string>("client.client_id", "");
    Server::Instance().SetClientId("");
    host->service().reply("POST", "/api/v1/auth/client",
                          Reply::Json(200, R"({"status":"wrong_time","time_delta":"-3600","client_id":"attacker"})"));
    NetworkAccess::ProxySettings viaDouble;
    viaDouble.mode = 1;
    viaDouble.host = "127.0.0.1";
    viaDouble.port = static_cast<uint16_t>(host->service().port());
    NetworkAccess::SetProxySettings(viaDouble);
    host->service().reply("CONNECT", "api.example.test:443", Reply::TunnelWithoutTls());
    const std::string api = Server::Instance().apiBaseUrl();
    Server::Instance().setApiBaseUrl("https://api.example.test/api/v1");

    backend_testing::FixedClock clock(time_from_string("2026-03-02 10:00:00"));
    Clock::Advance(minutes(11));
    backend().clientCheckWork();
    NetworkAccess::SetProxySettings(NetworkAccess::ProxySettings{});
    Server::Instance().setApiBaseUrl(api);

    EXPECT_EQ(host->service().last().target, "http://api.example.test/api/v1/auth/client") << "the plain retry";
    EXPECT_TRUE(backend().IsLoggedIn());
    EXPECT_TRUE(backend().IsTracking());
    EXPECT_TRUE(backend().IsAuthorized()) << "sign-ins are not refused";
    EXPECT_EQ(Configuration::Get<std::string>("client.client_id", ""), "");
    EXPECT_EQ(Server::Instance().clientId(), "");
    ASSERT_EQ(notices.all().size(), 1u) << "the user is told the clock seems wrong";
    EXPECT_EQ(notices.all()[0].status, static_cast<int>(ClientStatus::WrongTime));
    EXPECT_EQ(log.count("Client's clock seems off by -3600"), 1);
}

// The service's own answer names the clock's deviation in its log lines, but only so much of it.
TEST_F(BackendClientCheckTest, ALongDeviationTextIsLoggedInPart)
{
    host->service().reply("POST", "/api/v1/auth/client",
                          Reply::Json(200, R"({"status":"current","version":"2.0.0","time_delta":")" +
                                               std::string(100000, '9') + "\"}"));
    EXPECT_TRUE(backend().CheckClient());
    ASSERT_EQ(log.count("Client's clock is off by 9999"), 1);
    EXPECT_LT(log.find("Client's clock is off by ").size(), 200u);
}

TEST_F(BackendClientCheckTest, CreatingAnOrganizationGivesTheUserOne)
{
    host->signInAs(12);
    boost::property_tree::ptree organization;
    organization.put("name", "Acme");
    backend().PutCreateOrg(organization);
    EXPECT_EQ(host->service().last().path, "/api/v1/organizations");
    EXPECT_TRUE(backend().GetUserInfoState());

    host->service().reply("POST", "/api/v1/organizations/request", Reply::Json(404, "{}"));
    EXPECT_ANY_THROW(backend().PutJoinOrg("boss@example.test"));
    EXPECT_EQ(log.countContaining("PutJoinOrg failed"), 1);
}

} // namespace
