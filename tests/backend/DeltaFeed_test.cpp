// The delta feed of a running, signed-in backend against the service double: replies of each feed applied to
// the cached account and saved, the entity tag and the 304 answer, the fetch intervals, hostile replies, the
// notifications after the state lock, and the tracking that follows the changed data.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/NotificationSource.h"
#include "model/BreakPolicy.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "model/Task.h"
#include "model/mru_list.h"
#include "server/ReplyReaders.h"
#include "server/Server.h"
#include "settings/Preferences.h"
#include "storage/Storage.h"
#include "tracker/AutoStartStopController.h"
#include "tracker/TrackingBackend.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using testing_service::RecordedRequest;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(KESTRION_TEST_FIXTURES) + "/delta/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

std::vector<unsigned int> ids(const mru_list<unsigned int, 5>& list) { return {list.begin(), list.end()}; }

class DeltaFeedTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        // Deliveries run inside the delta pass, so each one shows whether the pass held the state lock then.
        inside_.emplace();
        host->signInAs(42);
        Server::Instance().clearEtags();
        seed();
        host->service().on("POST", "/api/v1/combined", [this](const RecordedRequest& request) {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::string tag = "\"d-" + std::to_string(version_) + "\"";
            if (request.header("if-none-match") == tag) return Reply::Status(304).header("ETag", tag);
            return Reply::Json(200, body_).header("ETag", tag);
        });
        watch(ProjectsChanged, "projects");
        watch(TasksChanged, "tasks");
        watch(ProjectMRUChanged, "recent");
        watch(ConfigurationChanged, "features");
    }
    void TearDown() override
    {
        for (auto& unsubscribe : unsubscribes_) unsubscribe();
        inside_.reset();
        host.reset();
        Clock::Reset();
        RunningBackendTest::TearDown();
    }

    // The double answers with this body and a new entity tag from now on.
    void serve(const std::string& body)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = body;
        ++version_;
    }
    std::string servedTag()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return "\"d-" + std::to_string(version_) + "\"";
    }

    // The cached account before each reply: organizations 3 and 4, projects 12 and 13 (organization 3) and 41
    // (organization 4), task 7 of project 12, break policy 3 of organization 4, recent projects 13 and 12.
    void seed()
    {
        backend().updateAccountData([](BackendPrivate::AccountData& account) {
            const UserInfo user = account.user;
            account = BackendPrivate::AccountData();
            account.user = user;
            Organization acme;
            acme.organization_id = 3;
            acme.name = "Acme";
            acme.metadata.features = {"projects", "location_tracking"};
            account.organizations.push_back(acme);
            Organization fourth;
            fourth.organization_id = 4;
            fourth.name = "Fourth";
            fourth.metadata.supports_breaks = true;
            account.organizations.push_back(fourth);
            for (auto [id, org] : {std::pair<uint32_t, uint32_t>{12, 3}, {13, 3}, {41, 4}}) {
                Project p;
                p.id = id;
                p.name = "P" + std::to_string(id);
                p.metadata.organization_id = org;
                p.metadata.supports_breaks = org == 4;
                if (id == 12) {
                    p.metadata.idle_timeout = 900;
                    p.metadata.overriden_fields.insert(ProjectMetadata::idle_timeout_override);
                    p.metadata.integration = IntegrationData{"Old", "site", "account", "remote", "alt"};
                    p.server_tracked = seconds(1800);
                    p.total_tracked = seconds(2000);
                }
                account.projects.insert(p);
            }
            Task task;
            task.id = 7;
            task.project = 12;
            task.summary = "Fix";
            task.attributes = {{"status", "active"}};
            account.tasks.insert(task);
            BreakPolicy policy;
            policy.break_id = 3;
            policy.organization_id = 4;
            account.breakPolicies.push_back(policy);
            account.recentProjects.add(12);
            account.recentProjects.add(13);
            WorkBreakSession other;
            other.id = 77;
            other.organization_id = 9;
            account.workBreakSessions.push_back(other);
            account.remoteTracking.project_id = 3;
            account.remoteTracking.platform = "android";
        });
        posted_.clear();
    }

    BackendPrivate::AccountData account()
    {
        BackendPrivate::AccountData copy;
        backend().updateAccountData([&copy](BackendPrivate::AccountData& account) { copy = account; });
        return copy;
    }

    // Records each delivery, and whether another thread could take the state lock while it ran.
    template <class N>
    void watch(N& notification, const std::string& name)
    {
        unsubscribes_.push_back(notification.subscribe([this, name](const auto&...) {
            // Detached, so that a lock held by this thread fails the test instead of hanging it.
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> probe = done->get_future();
            std::thread([this, done] {
                backend().GetUserInfo();
                done->set_value();
            }).detach();
            const bool free = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back(name + (free ? "" : " (under the state lock)"));
        }));
    }
    std::vector<std::string> posted()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted_;
    }

    std::mutex mutex_;
    std::string body_ = "{}";
    int version_ = 1;
    std::vector<std::string> posted_;
    std::vector<std::function<void()>> unsubscribes_;
    std::optional<testing_support::InlineNotifications> inside_;
};

TEST_F(DeltaFeedTest, EachFeedsRepliesReachTheCachedAccountAndTheStore)
{
    struct Case {
        const char* fixture;
        std::vector<std::string> posted;
        std::function<void()> check;
    };
    Storage& store = host->storage();
    const Case cases[] = {
        {"organizations-projects.json",
         {"features", "recent", "projects"},
         [&] {
             EXPECT_EQ(backend().GetOrganization(3).name, "Acme Works");
             EXPECT_EQ(backend().GetOrganization(5).metadata.idle_timeout, 600u);
             const Project twelve = backend().GetProject(12);
             EXPECT_FALSE(twelve.metadata.overridesIdleTimeout()) << "null idle timeout";
             EXPECT_EQ(twelve.metadata.idle_timeout, 300u) << "the organization's";
             EXPECT_EQ(twelve.metadata.categories, std::vector<std::string>{"Acme Works"});
             EXPECT_EQ(twelve.metadata.integration.name, "Jira");
             EXPECT_EQ(twelve.metadata.integration.remote_id, "");
             EXPECT_EQ(twelve.server_tracked, seconds(3600));
             EXPECT_EQ(twelve.total_tracked, seconds(3600)) << "recalculated: nothing is waiting for upload";
             const Project launch = backend().GetProject(20);
             EXPECT_EQ(launch.metadata.categories, std::vector<std::string>{"Newco"});
             EXPECT_EQ(launch.metadata.screen_frequency, 2u);
             EXPECT_EQ(launch.metadata.color, "") << "null keeps the default";
             EXPECT_TRUE(backend().GetProject(13).empty());
             EXPECT_EQ(ids(backend().GetProjectMRU()), std::vector<unsigned int>{12});
             ProjectMap stored;
             ASSERT_TRUE(store.LoadProjects(stored));
             EXPECT_EQ(stored.size(), 3u) << "12, 20 and 41";
             EXPECT_EQ(stored.count(13), 0u);
             OrganizationMap organizations;
             ASSERT_TRUE(store.LoadOrganizations(organizations));
             EXPECT_EQ(organizations.size(), 3u);
             ProjectMRU recent;
             ASSERT_TRUE(store.LoadProjectMRU(recent));
             EXPECT_EQ(ids(recent), std::vector<unsigned int>{12});
             const auto a = account();
             EXPECT_EQ(a.refreshInterval, 600);
             EXPECT_GE(a.nextDelta, Clock::NowSeconds() + seconds(110));
         }},
        {"tasks.json",
         {"tasks"},
         [&] {
             EXPECT_EQ(backend().GetTask(7).status(), Task::Status::Completed);
             EXPECT_EQ(backend().GetTask(8).summary, "Write");
             TaskMap stored;
             ASSERT_TRUE(store.LoadTasks(stored));
             EXPECT_EQ(stored.size(), 2u);
             EXPECT_EQ(LogCapture::count("Malformed item 2 of the delta feed tasks skipped"), 1);
             EXPECT_TRUE(LogCapture::has("Unknown action: archive for type: tasks"));
             EXPECT_EQ(account().refreshInterval, 300) << "no config";
         }},
        {"limits.json",
         {},
         [&] {
             const auto a = account();
             ASSERT_EQ(a.limitPeriods.size(), 1u);
             const LimitPeriod& period = *a.limitPeriods.find("p1");
             EXPECT_EQ(period.group_organization_id, 3u);
             EXPECT_EQ(period.server_used, seconds(1200));
             LimitGroupMap groups;
             LimitPeriodMap periods;
             ASSERT_TRUE(store.LoadLimits(groups, periods));
             ASSERT_EQ(groups.size(), 1u);
             EXPECT_EQ(groups.begin()->type, LimitGroup::Weekly);
             EXPECT_TRUE(groups.begin()->restrict_duration);
             EXPECT_EQ(periods.begin()->allowed, seconds(3600));
         }},
        {"places.json",
         {},
         [&] {
             const SiteMap sites = backend().GetSites();
             ASSERT_EQ(sites.size(), 1u);
             EXPECT_EQ(sites.front().name, "Depot");
             EXPECT_FLOAT_EQ(sites.front().radius, 150.0f);
             Rules rules;
             ASSERT_TRUE(store.LoadRules(rules));
             ASSERT_EQ(rules.siteRules().size(), 1u);
             EXPECT_EQ(rules.siteRules().front(), (SiteRule{3, 8, SiteRule::Track, SiteRule::Notify, 12, 0}));
             ShiftPeriodMap shifts;
             ASSERT_TRUE(store.LoadShiftPeriods(shifts));
             EXPECT_EQ(shifts.find("s1")->shift_id, 4u);
         }},
        {"breaks.json",
         {"projects"},
         [&] {
             EXPECT_FALSE(backend().GetOrganization(4).metadata.supports_breaks) << "its only policy went";
             EXPECT_FALSE(backend().GetProject(41).metadata.supports_breaks);
             ProjectMap projects;
             ASSERT_TRUE(store.LoadProjects(projects));
             EXPECT_FALSE(projects.find(41)->metadata.supports_breaks);
             BreakPolicies policies;
             ASSERT_TRUE(store.LoadBreakPolicies(policies));
             ASSERT_EQ(policies.size(), 1u);
             EXPECT_EQ(policies.front().name, "Coffee");
             EXPECT_EQ(policies.front().duration, seconds(900));
             EXPECT_EQ(policies.front().restriction.restriction_earn_req_per_block, seconds(3600));
         }},
        {"work-sessions.json",
         {},
         [&] {
             const auto a = account();
             ASSERT_EQ(a.workBreakSessions.size(), 2u) << "the clear empties only the pass's own list";
             const WorkBreakSession* session = a.workBreakSessions.find(4);
             ASSERT_NE(session, nullptr);
             EXPECT_EQ(session->id, 30u);
             EXPECT_EQ(session->local_tracked, seconds(7200));
             ASSERT_EQ(session->work_session_blocks.size(), 1u) << "only taken breaks";
             const WorkBreakSession::Block& taken = session->work_session_blocks.at(3);
             EXPECT_EQ(taken.break_taken_at, boost::posix_time::time_from_string("2026-03-02 09:30:00"))
                 << "the latest per policy";
             EXPECT_EQ(taken.break_session_elapsed, seconds(5400));
             EXPECT_NE(a.workBreakSessions.find(9), nullptr);
         }},
        {"tracking-state.json",
         {},
         [&] {
             const auto a = account();
             EXPECT_EQ(a.remoteTracking.project_id, 0u) << "a null project: that client does not track";
             EXPECT_EQ(a.remoteTracking.client_id, "phone-1");
             EXPECT_EQ(backend().GetRemotePlatformName(), "iOS");
             EXPECT_FALSE(backend().IsTracking()) << "the server has not enabled the tracking state";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        seed();
        std::string reply = fixture(c.fixture);
        // A remote tracking state is only taken with times near now: move the fixture's start to an hour ago.
        const std::string fixedStart = "2026-03-02T09:00:00Z";
        if (const auto at = reply.find(fixedStart); std::string(c.fixture) == "tracking-state.json" && at != std::string::npos)
            reply.replace(at, fixedStart.size(),
                          Utility::FormatRFC3339(Clock::Now() - boost::posix_time::hours(1), false));
        serve(reply);
        ASSERT_TRUE(backend().fetchDelta(true));
        c.check();
        EXPECT_EQ(posted(), c.posted);
    }
}

TEST_F(DeltaFeedTest, TheEntityTagIsSentBackAndNothingNewIsA304)
{
    serve(R"({"config":{"min_interval":"30"},"tasks":[{"id":"9","summary":"New"}]})");
    ASSERT_TRUE(backend().fetchDelta(true));
    EXPECT_EQ(host->service().last().header("if-none-match"), "");
    EXPECT_EQ(Server::Instance().etag(Server::CombinedEtag), servedTag());
    const ptime next = account().nextDelta;

    EXPECT_FALSE(backend().fetchDelta(true));
    EXPECT_EQ(host->service().last().header("if-none-match"), servedTag());
    EXPECT_TRUE(LogCapture::has("No detla updates available"));
    EXPECT_EQ(account().nextDelta, next) << "a 304 leaves the intervals";
    EXPECT_EQ(posted(), std::vector<std::string>{"tasks"});
}

// A reply that cannot be applied keeps the tag it was asked with, so the next fetch asks for the same changes
// again; a reply with a malformed item is applied without it, and its tag is kept.
TEST_F(DeltaFeedTest, OnlyAnAppliedReplyMovesTheEntityTag)
{
    serve(R"({"tasks":[{"id":"9"}]})");
    ASSERT_TRUE(backend().fetchDelta(true));
    const std::string applied = servedTag();

    std::string deep;
    for (int i = 0; i < 100; ++i) deep += R"({"tasks":)";
    deep += "[]" + std::string(100, '}');
    std::string tooMany = R"({"tasks":[)";
    for (std::size_t i = 0; i <= kMaxReplyEntries; ++i) tooMany += i == 0 ? R"({"id":"10"})" : R"(,{})";
    tooMany += "]}";
    for (const std::string& hostile : {deep, tooMany}) {
        serve(hostile);
        EXPECT_THROW(backend().fetchDelta(true), Exception::BadResponseError);
        EXPECT_EQ(Server::Instance().etag(Server::CombinedEtag), applied);
        EXPECT_TRUE(backend().GetTask(10).empty()) << "nothing of the reply applied";
    }

    serve(R"({"tasks":[{"id":"bad"},{"id":"11"}]})");
    ASSERT_TRUE(backend().fetchDelta(true));
    EXPECT_EQ(host->service().last().header("if-none-match"), applied);
    EXPECT_EQ(Server::Instance().etag(Server::CombinedEtag), servedTag());
    EXPECT_FALSE(backend().GetTask(11).empty());
}

TEST_F(DeltaFeedTest, UnforcedFetchesWaitForTheMinimumInterval)
{
    const ptime start = boost::posix_time::time_from_string("2026-03-02 10:00:00");
    const backend_testing::FixedClock clock(start);
    const auto sent = [this] { return host->service().requestCount(); };

    serve(R"({"config":{"min_interval":"60","interval":"120"}})");
    ASSERT_TRUE(backend().fetchDelta(false)) << "the first fetch after sign-in";
    EXPECT_EQ(account().nextDelta, start + seconds(60));
    EXPECT_EQ(account().refreshInterval, 120);
    Clock::Advance(seconds(10));
    std::size_t before = sent();
    EXPECT_FALSE(backend().fetchDelta(false));
    EXPECT_EQ(sent(), before) << "nothing sent";
    serve(R"({"config":{"min_interval":"60"}})");
    EXPECT_TRUE(backend().fetchDelta(true)) << "a forced fetch goes out";
    EXPECT_EQ(account().nextDelta, start + seconds(70));

    Clock::SetNow(start + seconds(70));
    before = sent();
    EXPECT_FALSE(backend().fetchDelta(false)) << "due at this very second";
    EXPECT_EQ(sent(), before);
    Clock::Advance(seconds(1));
    serve(R"({"config":{"min_interval":"soon","interval":"0"}})");
    EXPECT_TRUE(backend().fetchDelta(false));
    EXPECT_EQ(account().nextDelta, start + seconds(71 + 60)) << "an unreadable minimum counts as absent";
    EXPECT_EQ(account().refreshInterval, 300) << "a period that is not positive counts as absent";
    Clock::Advance(seconds(61));
    serve("{}");
    EXPECT_TRUE(backend().fetchDelta(false));
    EXPECT_EQ(account().nextDelta, start + seconds(132 + 60));
    EXPECT_EQ(account().refreshInterval, 300);
}

class DeltaTrackingTest : public DeltaFeedTest {
protected:
    void SetUp() override
    {
        DeltaFeedTest::SetUp();
        backend_testing::consentToTracking();
    }
};

// The rules of the feed reach the controllers the tracker asks: a start restricted to a site is refused outside
// it, and the installed automatic rule is the one the tracker reads.
TEST_F(DeltaTrackingTest, SiteRestrictionsAndTheAutomaticRuleReachTheTracker)
{
    serve(R"({"sites":[{"action":"clear"},{"id":"8","organization_id":"3","name":"Depot","address":"1 Road",)"
          R"("longitude":"2.5","latitude":"48.5","radius":"150"}],)"
          R"("rules":[{"action":"clear"},{"type":"sites_projects","project_ids":["13"],"site_ids":["8"],)"
          R"("restrict_start":true},{"type":"automatic_tracking_always","organization_id":"3","id":"2",)"
          R"("name":"Always","start_project_id":"12"}]})");
    ASSERT_TRUE(backend().fetchDelta(true));

    EXPECT_FALSE(backend().StartTrackingProject(13));
    EXPECT_TRUE(LogCapture::has(
        "(START_IGNORED) Unable to start tracking project(13) because project tracking has site restrictions."));
    EXPECT_FALSE(backend().IsTracking());

    const AutoStartStopState rule = TrackingBackend::Instance().GetAutoStartStopRule();
    EXPECT_TRUE(rule.hasRule());
    EXPECT_EQ(rule.organizationId(), 3u);
}

// Another client's tracking state with impossible times is skipped like any malformed item: nothing is
// mirrored and the last good state stays. A sound one is mirrored.
TEST_F(DeltaTrackingTest, ARemoteTrackingStateWithImpossibleTimesIsSkipped)
{
    host->service().reply("GET", "/api/v1/config",
                          Reply::Json(200, R"({"config":{"features":{"core":["delta_feed","tracking_state"]}}})"));
    host->storage().SaveConfigFile(boost::property_tree::ptree());
    backend().fetchConfig();
    ASSERT_TRUE(backend().HasFeature("tracking_state"));
    const ptime now = Clock::NowSeconds();
    const auto text = [](const ptime& t) { return Utility::FormatRFC3339(t, false); };
    const auto state = [](const std::string& started, const std::string& stops) {
        return R"({"tracking_state":{"project_id":"12","client_id":"other-client","started_at":")" + started +
            R"(","last_stops_at":")" + stops + R"("}})";
    };
    using boost::posix_time::hours;
    using boost::posix_time::minutes;
    const struct {
        const char* name;
        std::string started;
        std::string stops;
    } cases[] = {
        {"started in 2000, stopped in 1999", "2000-01-01T00:00:00Z", "1999-06-01T00:00:00Z"},
        {"started after its last stop", text(now - minutes(5)), text(now - minutes(10))},
        {"last stop in the year 9999", text(now - minutes(5)), "9999-12-31T23:59:59Z"},
        {"started three days ago", text(now - hours(72)), text(now - minutes(1))},
    };
    LogCapture log(Log::ERROR);
    int skipped = 0;
    const uint32_t kept = account().remoteTracking.project_id;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(state(c.started, c.stops));
        backend().fetchDelta(true);
        EXPECT_FALSE(backend().IsTracking());
        EXPECT_EQ(log.countContaining("Malformed tracking state of the delta feed skipped"), ++skipped);
        EXPECT_EQ(account().remoteTracking.project_id, kept) << "not kept";
    }
    serve(state(text(now - minutes(10)), text(now - minutes(1))));
    backend().fetchDelta(true);
    EXPECT_TRUE(backend().IsTracking());
    EXPECT_EQ(account().remoteTracking.project_id, 12u);
    EXPECT_EQ(log.countContaining("Malformed tracking state of the delta feed skipped"), skipped);
}

TEST_F(DeltaTrackingTest, ARemovedProjectStopsItsTrackingAndLeavesTheRecentList)
{
    ASSERT_TRUE(backend().StartTrackingProject(13)) << LogCapture::find("(");
    serve(R"({"projects":[{"action":"remove","id":"13"}]})");
    ASSERT_TRUE(backend().fetchDelta(true));
    EXPECT_FALSE(backend().IsTracking());
    EXPECT_TRUE(backend().GetCurrentProject().empty());
    EXPECT_EQ(ids(backend().GetProjectMRU()), std::vector<unsigned int>{12});
    EXPECT_TRUE(LogCapture::has("Project removed from MRU : 13"));
    EXPECT_EQ(posted(), (std::vector<std::string>{"recent", "projects"}));
}

TEST_F(DeltaTrackingTest, ATaskThatMovesOrEndsStopsItsTracking)
{
    struct Case {
        const char* item;
        const char* line;
    } cases[] = {
        {R"({"id":"7","project_id":"13"})", "Current tracked task has moved to a different project."},
        {R"({"id":"7","status":"completed"})", "Current tracked task is no longer valid. No longer tracking task."},
        {R"({"action":"remove","id":"7"})", "Current tracked task is no longer valid. No longer tracking task."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        seed();
        LogCapture::clear();
        ASSERT_TRUE(backend().StartTrackingTask(7)) << LogCapture::find("(");
        serve(std::string(R"({"tasks":[)") + c.item + "]}");
        ASSERT_TRUE(backend().fetchDelta(true));
        EXPECT_TRUE(LogCapture::has(c.line));
        EXPECT_FALSE(backend().IsTracking());
        EXPECT_EQ(backend().GetCurrentProject().id, 12u) << "the project stays selected";
        EXPECT_TRUE(backend().GetCurrentTask().empty());
    }

    // A task that is still valid is refreshed in the tracker.
    seed();
    ASSERT_TRUE(backend().StartTrackingTask(7));
    serve(R"({"tasks":[{"id":"7","summary":"Fix it now"}]})");
    ASSERT_TRUE(backend().fetchDelta(true));
    EXPECT_TRUE(backend().IsTracking());
    EXPECT_EQ(backend().GetCurrentTask().summary, "Fix it now");
}

} // namespace
