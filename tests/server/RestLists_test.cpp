// Project, task, site and rule lists and the combined feed against the test double.
#include "EndpointSupport.h"

#include "common/LogCapture.h"
#include "core/Exception.h"
#include "core/TimeUtil.h"
#include "model/ProjectMap.h"
#include "server/ReplyReaders.h"

#include <boost/date_time/posix_time/posix_time.hpp>

using namespace endpoint_testing;
using boost::posix_time::ptime;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

class RestLists : public EndpointTest {};

const ptime kSince = boost::posix_time::time_from_string("2024-03-05 14:02:11.750");

// A JSON array of count empty objects.
std::string manyObjects(std::size_t count)
{
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
    return text + "]";
}

} // namespace

TEST_F(RestLists, RequestsGoOutInTheirWireForm)
{
    checkWire({
        {"projects since a time", [](auto& s) { s.GetProjects(kSince, true); }, "GET",
         api("/projects?activity_since=2024-03-05T14%3A02%3A11Z&with_settings=1&manual=1"), ""},
        {"projects, all",
         [](auto& s) {
             s.clearEtags();
             s.GetProjects(ptime(), false);
         },
         "GET", api("/projects?with_settings=1&manual=0"), ""},
        {"tasks", [](auto& s) { s.GetTasks(true); }, "GET", api("/tasks?completed=true&manual=1"), ""},
        {"sites", [](auto& s) { s.GetSites(); }, "GET", api("/sites"), ""},
        {"rules", [](auto& s) { s.GetRules(); }, "GET", api("/rules"), ""},
    });

    // The combined feed is a form.
    server.GetCombined(kSince, false, {"limit_groups", "sites", "rules"});
    auto request = service.last();
    EXPECT_EQ(request.target, api("/combined"));
    EXPECT_NE(request.body.find("name=\"activity_since\"\r\n\r\n2024-03-05T14:02:11Z\r\n"), std::string::npos);
    EXPECT_NE(request.body.find("name=\"manual\"\r\n\r\n0\r\n"), std::string::npos);
    EXPECT_NE(request.body.find("name=\"full\"\r\n\r\nlimit_groups,sites,rules\r\n"), std::string::npos);
    server.clearEtags();
    server.GetCombined(ptime(), true, {});
    request = service.last();
    EXPECT_EQ(request.body.find("name=\"full\""), std::string::npos);
    EXPECT_EQ(request.body.find("name=\"activity_since\""), std::string::npos);
}

TEST_F(RestLists, ListsKeepTheirEntityTagSlots)
{
    struct Case {
        const char* name;
        std::function<void(Kestrion::Server&)> call;
        Kestrion::Server::EtagSlot slot;
        const char* tag;
    };
    const Case cases[] = {
        {"projects", [](auto& s) { s.GetProjects(ptime(), false); }, Kestrion::Server::ProjectsEtag, "\"projects-1\""},
        {"tasks", [](auto& s) { s.GetTasks(false); }, Kestrion::Server::TasksEtag, "\"tasks-1\""},
        {"rules", [](auto& s) { s.GetRules(); }, Kestrion::Server::RulesEtag, "\"rules-1\""},
        {"combined", [](auto& s) { s.GetCombined(ptime(), false, {}); }, Kestrion::Server::CombinedEtag,
         "\"combined-1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(server);
        EXPECT_FALSE(service.last().hasHeader("if-none-match"));
        EXPECT_EQ(server.etag(c.slot), c.tag);
        EXPECT_THROW(c.call(server), Exception::NotModifiedError);
        EXPECT_EQ(service.last().header("if-none-match"), c.tag);
        EXPECT_EQ(server.etag(c.slot), c.tag) << "kept on 304";
    }
    server.handleAuthenticated(tree("{}"));
    EXPECT_EQ(server.GetTasks(false).etag, "\"tasks-1\"") << "a sign-in empties the slots";
    EXPECT_FALSE(service.last().hasHeader("if-none-match"));
}

TEST_F(RestLists, ProjectReplies)
{
    service.reply("GET", api("/projects"), Reply::Json(200, R"([
        {"id":"5","name":"P","tracked":"3600","last_activity":"2024-03-01T10:00:00Z","categories":["A","B"],
         "budget_group_id":"3","integration":"jira","locked_until":"2024-04-01T00:00:00Z",
         "settings":{"screenshot_frequency":"3","idle_timeout":"600","screenshot_blur":"1","app_and_url_tracking":"2",
                     "allow_project_tracking":"false","keep_idle":"1","platforms_allowed":"4",
                     "location_tracking":"true"}},
        {"id":"5","name":"duplicate"},
        {"id":"0","name":"zero"},
        {"name":"no id"},
        {"id":"6","last_activity":null,"tracked":"lots","settings":{"idle_timeout":"soon"}}])"));
    const Kestrion::ProjectMap projects = server.GetProjects(ptime(), false);
    ASSERT_EQ(projects.size(), 2u);
    const Kestrion::Project& p = *projects.find(5u);
    EXPECT_EQ(p.name, "P");
    EXPECT_EQ(p.displayName, "A\nB\nP");
    EXPECT_EQ(p.server_tracked, boost::posix_time::hours(1));
    EXPECT_EQ(p.total_tracked, boost::posix_time::hours(1));
    EXPECT_EQ(p.last_activity, Utility::ParseRFC3339("2024-03-01T10:00:00Z"));
    EXPECT_EQ(p.metadata.screen_frequency, 3u);
    EXPECT_EQ(p.metadata.idle_timeout, 600u);
    EXPECT_EQ(p.metadata.screen_blur, 1u);
    EXPECT_EQ(p.metadata.organization_id, 3u);
    EXPECT_EQ(p.metadata.app_tracking, 2);
    EXPECT_FALSE(p.metadata.allow_project_tracking);
    EXPECT_EQ(p.metadata.keep_idle, 1);
    EXPECT_EQ(p.metadata.clients_allowed, 4u);
    EXPECT_TRUE(p.metadata.location_tracking);
    EXPECT_EQ(p.metadata.integration.name, "jira");
    EXPECT_EQ(p.metadata.locked_until, Utility::ParseRFC3339("2024-04-01T00:00:00Z"));

    const Kestrion::Project& d = *projects.find(6u);
    EXPECT_EQ(d.name, "(Unknown)");
    EXPECT_EQ(d.displayName, "(Unknown)");
    EXPECT_TRUE(d.last_activity.is_not_a_date_time());
    EXPECT_EQ(d.server_tracked, boost::posix_time::seconds(0));
    EXPECT_EQ(d.metadata.screen_frequency, 1u);
    EXPECT_EQ(d.metadata.idle_timeout, 300u);
    EXPECT_TRUE(d.metadata.allow_project_tracking);
    EXPECT_FALSE(d.metadata.location_tracking);
    EXPECT_TRUE(d.metadata.locked_until.is_not_a_date_time());
}

TEST_F(RestLists, TaskChanges)
{
    service.reply("GET", api("/tasks"), Reply::Json(200, R"([
        {"action":"task_clear"},
        {"id":"7","summary":"Fix","project_id":"5","next":"8","details":"d","created_at":"2024-03-01T10:00:00Z",
         "updated_at":null,"status":"active","custom":{"deep":"1"}},
        {"action":"task_remove","id":"9"},
        {"action":"task_rename","id":"10"}])"));
    const Kestrion::TaskListUpdate update = server.GetTasks(false);
    EXPECT_TRUE(update.clear);
    ASSERT_EQ(update.updated.size(), 1u);
    ASSERT_EQ(update.removed.size(), 1u);
    const Kestrion::Task& task = update.updated.front();
    EXPECT_EQ(task.id, 7u);
    EXPECT_EQ(task.project, 5u);
    EXPECT_EQ(task.next, 8u);
    EXPECT_EQ(task.details, "d");
    EXPECT_EQ(task.createdAt, Utility::ParseRFC3339("2024-03-01T10:00:00Z"));
    EXPECT_TRUE(task.updatedAt.is_not_a_date_time());
    EXPECT_EQ(task.attributes.at("status"), "active");
    EXPECT_EQ(task.attributes.at("custom"), "") << "an object member gives an empty text";
    EXPECT_TRUE(task.isActive());
    EXPECT_EQ(update.removed.front().id, 9u);
    EXPECT_EQ(update.removed.front().summary, "(Unknown)");
    EXPECT_EQ(update.removed.front().attributes.count("action"), 0u);
}

TEST_F(RestLists, SitesAndRules)
{
    service.reply("GET", api("/sites"), Reply::Json(200, R"({"sites":[
        {"id":"1","name":"HQ","latitude":"59.91","longitude":"10.75","radius":"100","address":"Main St"},
        {"id":"1"}, {"latitude":"north"}]})"));
    const Kestrion::SiteMap sites = server.GetSites();
    ASSERT_EQ(sites.size(), 3u) << "duplicates and zero ids stay";
    EXPECT_FLOAT_EQ(sites.front().latitude, 59.91f);
    EXPECT_EQ(sites.front().address, "Main St");
    EXPECT_EQ(std::next(sites.begin())->name, "<unknown>");
    EXPECT_EQ(sites.back().latitude, 0);
    EXPECT_EQ(sites.back().radius, 0);
    service.reply("GET", api("/sites"), Reply::Json(200, R"({"other":[]})"));
    EXPECT_TRUE(server.GetSites().empty());

    LogCapture capture(Log::DEBUG);
    service.reply("GET", api("/rules"), Reply::Json(200, R"({"rules":[
        {"type":"passive_tracking_always","organization_id":"3"},
        {"type":"passive_tracking_shift","site_ids":["4","x"],"restrict_to_times":[
            {"start_time":"2024-03-05T08:00:00Z","stop_time":null}]},
        {"type":"geo_magic","id":"1"},
        {"type":"sites_projects","organization_id":"9","project_ids":["5"],"site_ids":["1","2"]},
        {"type":"site","organization_id":"9","site_id":"1","enter_action":"track","exit_action":"notify",
         "start_project_id":"5","start_task_id":"7"},
        {"type":"site","enter_action":"wave"}]})"));
    const Kestrion::Rules rules = server.GetRules();
    EXPECT_TRUE(LogCapture::has("Unknown rule type (geo_magic)"));
    ASSERT_EQ(rules.passive_tracking_rules.size(), 2u);
    const auto& always = rules.passive_tracking_rules.front();
    EXPECT_EQ(always.type, Kestrion::PassiveTrackingRule::Always);
    EXPECT_EQ(always.org_id, 3u);
    EXPECT_TRUE(always.site_ids.empty());
    EXPECT_TRUE(always.shifts.empty());
    const auto& shift = rules.passive_tracking_rules.back();
    EXPECT_EQ(shift.type, Kestrion::PassiveTrackingRule::WithinShifts);
    EXPECT_EQ(shift.site_ids, (std::set<uint32_t>{0, 4}));
    ASSERT_EQ(shift.shifts.size(), 1u);
    EXPECT_EQ(shift.shifts.front().start_time, Utility::ParseRFC3339("2024-03-05T08:00:00Z"));
    EXPECT_TRUE(shift.shifts.front().stop_time.is_not_a_date_time());
    ASSERT_EQ(rules.project_rules.size(), 1u);
    EXPECT_EQ(rules.project_rules.front().organization_id, 0u);
    EXPECT_EQ(rules.project_rules.front().site_ids, (std::set<uint32_t>{1, 2}));
    EXPECT_FALSE(rules.project_rules.front().restrict_start);
    ASSERT_EQ(rules.site_rules.size(), 2u);
    const auto& site = rules.site_rules.front();
    EXPECT_EQ(site.organization_id, 0u);
    EXPECT_EQ(site.enter_action, Kestrion::SiteRule::Track);
    EXPECT_EQ(site.exit_action, Kestrion::SiteRule::Notify);
    EXPECT_EQ(site.start_task_id, 7u);
    EXPECT_EQ(rules.site_rules.back().enter_action, Kestrion::SiteRule::None);
    EXPECT_EQ(rules.site_rules.back().exit_action, Kestrion::SiteRule::None);
}

TEST_F(RestLists, MalformedAndHostileReplies)
{
    struct Case {
        const char* name;
        std::function<void(Kestrion::Server&)> call;
        const char* method;
        const char* path;
        std::string reply;
        enum { BadPath, BadResponse } error;
    };
    const Case cases[] = {
        {"rule without type", [](auto& s) { s.GetRules(); }, "GET", "/rules", R"({"rules":[{"site_id":"1"}]})",
         Case::BadPath},
        {"binding without projects", [](auto& s) { s.GetRules(); }, "GET", "/rules",
         R"({"rules":[{"type":"sites_projects","site_ids":[]}]})", Case::BadPath},
        {"binding without sites", [](auto& s) { s.GetRules(); }, "GET", "/rules",
         R"({"rules":[{"type":"sites_projects","project_ids":[]}]})", Case::BadPath},
        {"too many tasks", [](auto& s) { s.GetTasks(false); }, "GET", "/tasks",
         manyObjects(Kestrion::kMaxReplyEntries + 1), Case::BadResponse},
        {"too many sites", [](auto& s) { s.GetSites(); }, "GET", "/sites",
         "{\"sites\":" + manyObjects(Kestrion::kMaxReplyEntries + 1) + "}", Case::BadResponse},
        {"truncated list", [](auto& s) { s.GetTasks(false); }, "GET", "/tasks", R"([{"id":"1"},{"id")",
         Case::BadResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.reply(c.method, api(c.path), Reply::Json(200, c.reply));
        if (c.error == Case::BadPath) {
            EXPECT_THROW(c.call(server), boost::property_tree::ptree_bad_path);
        } else {
            EXPECT_THROW(c.call(server), Exception::BadResponseError);
        }
    }
}
