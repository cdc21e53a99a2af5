// The refresh of a signed-in backend against the service double: its status notifications, a change reported
// only when something changed, the entity tags of "/config", errors that end the running state, refreshes that
// are skipped; and what sign-in loads from the store.
#include "BackendHost.h"
#include "SignInSupport.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/ProjectMRU.h"
#include "model/RefreshStatus.h"
#include "model/Task.h"
#include "model/NetworkStatus.h"
#include "model/UserInfo.h"
#include "storage/Storage.h"
#include "upload/NetworkUploader.h"

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Kestrion;
using boost::property_tree::ptree;
using testing_service::Reply;

namespace {

class BackendRefreshTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        testing_service::installServiceRoutes(host->service());
        host->signInAs(12);
        unsubscribe_.push_back(RefreshStatusChanged.subscribe([this](RefreshStatus status) {
            std::lock_guard<std::mutex> lock(mutex_);
            statuses_.push_back(static_cast<int>(status));
        }));
        unsubscribe_.push_back(ConfigurationChanged.subscribe([this] { ++featureNotices; }));
        takeStatuses(); // the notification replays its last value to a new subscriber
    }
    void TearDown() override
    {
        for (auto& unsubscribe : unsubscribe_) unsubscribe();
        RunningBackendTest::TearDown();
    }
    std::vector<int> takeStatuses()
    {
        testing_support::drainNotifications();
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> taken;
        taken.swap(statuses_);
        return taken;
    }
    // The configuration requests of the refreshes so far (the delta pass that follows them has its own tests).
    std::vector<testing_service::RecordedRequest> configRequests()
    {
        std::vector<testing_service::RecordedRequest> result;
        for (const auto& request : host->service().requests())
            if (request.path != "/api/v1/combined") result.push_back(request);
        return result;
    }
    std::vector<std::string> paths()
    {
        std::vector<std::string> result;
        for (const auto& request : configRequests()) result.push_back(request.path);
        host->service().clearRequests();
        return result;
    }
    ptree storedConfig()
    {
        ptree config;
        host->storage().LoadConfigFile(config);
        return config;
    }

    int featureNotices = 0;
    std::vector<std::function<void()>> unsubscribe_;

private:
    std::mutex mutex_;
    std::vector<int> statuses_;
};

TEST_F(BackendRefreshTest, AChangeIsReportedOnlyWhenSomethingChanged)
{
    host->uploader().Start();

    backend().doRefresh(true);
    EXPECT_EQ(takeStatuses(), (std::vector<int>{0, 2}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/v1/config", "/api/v1/config/segment"}));
    EXPECT_TRUE(backend().HasFeature("delta_feed"));
    EXPECT_TRUE(backend().HasFeature("task_notes")) << "beta features follow the core ones";
    EXPECT_FALSE(backend().HasFeature("Delta_feed"));
    EXPECT_EQ(featureNotices, 1);
    const auto next = Utility::GetRFC3339(storedConfig(), "config.nextUpdate");
    EXPECT_GT(next, Clock::Now() + boost::posix_time::minutes(29));

    // Both configurations are current: nobody is asked and nothing changed.
    backend().doRefresh(true);
    EXPECT_EQ(takeStatuses(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(paths().empty());

    // Sign-in clears the next update: the server is asked with the tag and answers 304.
    backend().Initialize();
    EXPECT_EQ(storedConfig().get<std::string>("config.nextUpdate"), "");
    takeStatuses();
    featureNotices = 0;
    backend().doRefresh(true);
    EXPECT_EQ(takeStatuses(), (std::vector<int>{0, 1}));
    ASSERT_FALSE(configRequests().empty());
    EXPECT_EQ(configRequests().front().header("if-none-match"), "\"config-1\"");
    EXPECT_EQ(featureNotices, 0);
    EXPECT_FALSE(Utility::GetRFC3339(storedConfig(), "config.nextUpdate").is_not_a_date_time())
        << "a 304 still moves the next update forward";
}

TEST_F(BackendRefreshTest, ConfigurationErrorsStayInsideTheRefresh)
{
    host->uploader().Start();
    host->service().reply("GET", "/api/v1/config", testing_service::Reply::Dropped());
    host->service().reply("GET", "/api/v1/config/segment", testing_service::Reply::Json(500, "{}"));
    host->service().reply("POST", "/api/v1/combined", testing_service::Reply::Status(304)); // the feed unchanged
    backend().doRefresh(true);
    EXPECT_EQ(takeStatuses(), (std::vector<int>{0, 1}));
    EXPECT_EQ(log.countContaining("Could not parse configuration"), 1);
    EXPECT_EQ(log.countContaining("Could not get analytics configuration"), 1);
    EXPECT_TRUE(storedConfig().empty());
}

TEST_F(BackendRefreshTest, ErrorsEndTheRunningState)
{
    host->uploader().Start();
    // The tracking-selection notice of a changed refresh is the one step a test can make fail: its subscriber runs
    // inside the refresh here.
    const testing_support::InlineNotifications inside;
    std::function<void()> failure;
    unsubscribe_.push_back(ActiveProjectChanged.subscribe(
        [&](const Project&, const Task&, const LimitInfo&, const BreakInfo&) {
            if (failure) failure();
        }));
    struct Case {
        const char* name;
        std::function<void()> raise;
        int status;
        const char* line;
    } cases[] = {
        {"network", [] { BOOST_THROW_EXCEPTION(Exception::NetworkError() << Exception::tag_curl_error_message("down")); },
         3, "Network Error: down"},
        {"server", [] { BOOST_THROW_EXCEPTION(Exception::BadRequestError() << Exception::tag_http_result_code(400)); },
         4, "Server Error: 400 : "},
        {"other", [] { throw std::runtime_error("bad reply"); }, 4, "Refresh failed: bad reply"},
        {"unauthorized",
         [] {
             BOOST_THROW_EXCEPTION(Exception::UnauthorizedError() << Exception::tag_http_result_code(401)
                                                                  << Exception::tag_http_error_message("expired"));
         },
         5, "Unauthorized: 401 : expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->storage().SaveConfigFile(ptree()); // the next fetch is new again, so the refresh changes
        failure = c.raise;
        backend().doRefresh(true);
        EXPECT_EQ(takeStatuses(), (std::vector<int>{0, c.status}));
        EXPECT_EQ(log.countContaining(c.line), 1);
    }
    EXPECT_TRUE(log.has("(AUTH_FAIL) Authentication error. Checking severity with network manager"));
    failure = nullptr;
}

TEST_F(BackendRefreshTest, RefreshesAreSkippedWhileStoppedOrBusy)
{
    backend().doRefresh(true);
    EXPECT_TRUE(takeStatuses().empty()) << "the uploader is stopped: nobody is signed in";
    EXPECT_EQ(host->service().requestCount(), 0u);

    host->uploader().Start();
    host->service().reply("GET", "/api/v1/config", testing_service::Reply::Stalled());
    std::atomic<bool> done{false};
    std::thread first([&] {
        backend().doRefresh(true);
        done = true;
    });
    ASSERT_TRUE(host->service().waitForRequests(1, std::chrono::seconds(5)));
    backend().doRefresh(true); // returns at once
    EXPECT_EQ(takeStatuses(), (std::vector<int>{0}));
    // Released until the stalled answer went out: a release before the stall began would be lost.
    EXPECT_TRUE(backend_testing::eventually([&] {
        host->service().releaseStalls();
        return done.load();
    }));
    first.join();
    EXPECT_EQ(takeStatuses().size(), 1u);
    EXPECT_EQ(configRequests().size(), 2u) << "the second refresh asked nobody";
}

TEST_F(BackendRefreshTest, TheUserIsReloadedAndSavedAndErrorsAreSwallowed)
{
    backend().RefreshUserInfo();
    EXPECT_EQ(backend().GetUserInfo().email, "ann@example.test");
    UserInfo saved;
    ASSERT_TRUE(host->storage().LoadUser(saved, "user"));
    EXPECT_EQ(saved.email, "ann@example.test");

    struct Case {
        Reply reply;
        const char* line;
    } cases[] = {
        {Reply::Dropped(), "Network Error: "},
        {Reply::Json(401, R"({"error":"expired"})"), "Unauthorized: 401 : "},
        {Reply::Json(500, "{}"), "Server Error: 500 : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        host->service().reply("GET", "/api/v1/auth/info", c.reply);
        EXPECT_NO_THROW(backend().RefreshUserInfo());
        EXPECT_EQ(log.countContaining(c.line), 1);
    }
}

TEST_F(BackendRefreshTest, StartupWorkChecksTheClientAndRefreshes)
{
    backend().scheduleStartupWork();
    ASSERT_TRUE(host->service().waitForRequests(3, std::chrono::seconds(10)));
    // The next run is due at the next five-minute mark.
    ASSERT_TRUE(
        backend_testing::eventually([&] { return log.countContaining(" interval: 300 ~= ") > 0; }));
    std::vector<std::string> seen = paths();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"/api/v1/auth/client", "/api/v1/config", "/api/v1/config/segment"}));
    EXPECT_EQ(takeStatuses(), (std::vector<int>{0, 2}));
    EXPECT_NE(backend().GetNetworkStatus(), NetworkStatus::Stopped);
}

TEST_F(BackendRefreshTest, SignInLoadsTheStoredConfigurationAndLists)
{
    ptree config;
    config.put("Etag", "\"config-1\"");
    config.put("config.nextUpdate", "2999-01-01T00:00:00Z");
    config.put("config.features.core", "");
    config.get_child("config.features.core").push_back({"", ptree("tracking_state")});
    host->storage().SaveConfigFile(config);
    ProjectMRU recent;
    recent.add(5);
    host->storage().UpdateProjectMRU(recent);
    std::vector<std::vector<unsigned int>> shown;
    unsubscribe_.push_back(ProjectMRUChanged.subscribe([&](const mru_list<unsigned int, 5>& list) {
        shown.emplace_back(list.begin(), list.end());
    }));

    backend().Initialize();
    testing_support::drainNotifications();

    EXPECT_TRUE(backend().HasFeature("tracking_state"));
    EXPECT_EQ(featureNotices, 1);
    EXPECT_EQ(storedConfig().get<std::string>("config.nextUpdate"), "");
    EXPECT_EQ(storedConfig().get<std::string>("Etag"), "\"config-1\"");
    // No projects are stored, so the stored recent list names nothing to show.
    EXPECT_EQ(shown, (std::vector<std::vector<unsigned int>>{{}}));
}

} // namespace
