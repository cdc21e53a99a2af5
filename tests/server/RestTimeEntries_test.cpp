// Time entries against the test double: wire forms, the validation and page readers, and their bounds.
#include "EndpointSupport.h"

#include "core/Exception.h"
#include "server/ReplyReaders.h"

#include <boost/date_time/posix_time/posix_time.hpp>

using namespace endpoint_testing;
using boost::posix_time::time_from_string;
using testing_service::Reply;

namespace {

class RestTimeEntries : public EndpointTest {};

} // namespace

TEST_F(RestTimeEntries, RequestsGoOutInTheirWireForm)
{
    const Kestrion::Server::DatesMap dates = {{time_from_string("2024-03-02 23:00:00"), "b"},
                                              {time_from_string("2024-03-01 01:00:00"), "a"},
                                              {time_from_string("2024-03-02 01:00:00"), "early"}};
    const ptree entry = tree(R"({"minutes":"30","validation_token":"stale"})");
    checkWire({
        {"entries of days", [&](auto& s) { s.requestUserTimeEntries(12, "Europe/Oslo", dates); }, "POST",
         api("/users/12/time_entries"), R"({"time_zone":"Europe/Oslo","dates":{"2024-03-01":"a","2024-03-02":"b"}})"},
        {"entry with notes and reasons", [](auto& s) { s.getTimeEntry("te1", true, true); }, "GET",
         api("/time_entries/te1?include=notes%2Creasons"), ""},
        {"entry with reasons", [](auto& s) { s.getTimeEntry("te1", false, true); }, "GET",
         api("/time_entries/te1?include=reasons"), ""},
        {"entry alone", [](auto& s) { s.getTimeEntry("te1", false, false); }, "GET", api("/time_entries/te1"), ""},
        {"deletion with reason", [](auto& s) { s.deleteTimeEntry("te1", "mistake"); }, "DELETE",
         api("/time_entries/te1"), R"({"reason":"mistake"})"},
        {"deletion without reason", [](auto& s) { s.deleteTimeEntry("te1", ""); }, "DELETE", api("/time_entries/te1"),
         "{}"},
        {"projects page", [](auto& s) { s.getTimeEntryProjects("te1", 20, 10); }, "GET",
         api("/time_entries/te1/projects?limit=10&offset=20"), ""},
        {"tasks page, empty search", [](auto& s) { s.getTimeEntryProjectTasks("te1", 5, 0, 25, ""); }, "GET",
         api("/time_entries/te1/projects/5/tasks?limit=25&offset=0&search="), ""},
        {"tasks page, search", [](auto& s) { s.getTimeEntryProjectTasks("te1", 5, 0, 25, "a b"); }, "GET",
         api("/time_entries/te1/projects/5/tasks?limit=25&offset=0&search=a%20b"), ""},
        {"validation", [&](auto& s) { s.validateTimeEntry("te1", entry); }, "POST", api("/time_entries/te1/validate"),
         R"({"minutes":"30","validation_token":"stale"})"},
        {"update replaces the token", [&](auto& s) { s.updateTimeEntry("te1", "v-1", entry); }, "POST",
         api("/time_entries/te1"), R"({"minutes":"30","validation_token":"v-1"})"},
        {"creation without token", [](auto& s) { s.createTimeEntry("", tree(R"({"minutes":"5"})")); }, "POST",
         api("/time_entries"), R"({"minutes":"5"})"},
    });
}

TEST_F(RestTimeEntries, ValidationReplies)
{
    struct Case {
        const char* reply;
        const char* token;
        bool immutable;
        bool allowed;
        std::size_t collisions;
    };
    const Case cases[] = {
        {R"({"validation_token":"v","immutable":"true","allowed":"false"})", "", false, true, 0},
        {R"({"collisions":[],"validation_token":null})", "", false, true, 0},
        {R"({"collisions":[],"validation_token":"v","immutable":"true","allowed":"false"})", "v", true, false, 0},
        {R"({"collisions":[{}, {"amount":"x"}],"immutable":"sometimes"})", "", false, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        service.reply("POST", api("/time_entries/te1/validate"), Reply::Json(200, c.reply));
        const Kestrion::TimeEntryValidation v = server.validateTimeEntry("te1", ptree());
        EXPECT_EQ(v.validation_token, c.token);
        EXPECT_EQ(v.immutable, c.immutable);
        EXPECT_EQ(v.allowed, c.allowed);
        EXPECT_EQ(v.collisions.size(), c.collisions);
    }
    service.reply("POST", api("/time_entries/te1/validate"),
                  Reply::Json(200,
                              R"({"collisions":[{"project_name":"P","task_name":null,"amount":"-90",)"
                              R"("immutable":"true","allowed":"false"}]})"));
    const auto collision = server.validateTimeEntry("te1", ptree()).collisions.at(0);
    EXPECT_EQ(collision.project_name, "P");
    EXPECT_EQ(collision.task_name, "");
    EXPECT_EQ(collision.amount, -90);
    EXPECT_TRUE(collision.immutable);
    EXPECT_FALSE(collision.allowed);
}

TEST_F(RestTimeEntries, OptionPages)
{
    service.reply("GET", api("/time_entries/te1/projects"), Reply::Json(200, R"({"results":[
        {"id":"5","text":"Website","color":"red","children":[{"id":"51","text":"Design","children":[{"id":"511"}]}]},
        {"text":"No id"}],"pagination":{"more":"true","offset":"20","next_offset":"30"}})"));
    const Kestrion::TimeEntryOptionPage page = server.getTimeEntryProjects("te1", 20, 10);
    ASSERT_EQ(page.results.size(), 2u);
    const Kestrion::TimeEntryOption& top = page.results[0];
    EXPECT_EQ(top.id, "5");
    EXPECT_EQ(top.text, "Website");
    EXPECT_EQ(top.extra.get<std::string>("color"), "red");
    EXPECT_EQ(top.extra.count("children"), 1u);
    EXPECT_EQ(top.extra.count("id") + top.extra.count("text"), 0u);
    ASSERT_EQ(top.children.size(), 1u);
    EXPECT_EQ(top.children[0].text, "Design");
    ASSERT_EQ(top.children[0].children.size(), 1u);
    EXPECT_EQ(top.children[0].children[0].id, "511");
    EXPECT_EQ(page.results[1].id, "");
    EXPECT_TRUE(page.more);
    EXPECT_EQ(page.offset, 20);
    EXPECT_EQ(page.next_offset, 30);

    service.reply("GET", api("/time_entries/te1/projects"), Reply::Json(200, R"({"results":[]})"));
    const auto bare = server.getTimeEntryProjects("te1", 0, 10);
    EXPECT_FALSE(bare.more);
    EXPECT_EQ(bare.offset, 0);
    EXPECT_EQ(bare.next_offset, 0);

    // Choices nested past the bound are refused, not recursed into.
    std::string deep = R"({"id":"leaf"})";
    for (int level = 0; level < Kestrion::kMaxChoiceDepth; ++level) deep = R"({"children":[)" + deep + "]}";
    service.reply("GET", api("/time_entries/te1/projects"), Reply::Json(200, R"({"results":[)" + deep + "]}"));
    EXPECT_THROW(server.getTimeEntryProjects("te1", 0, 10), Exception::BadResponseError);

    service.reply("GET", api("/time_entries/te1/projects"), Reply::Status(404));
    EXPECT_THROW(server.getTimeEntryProjects("te1", 0, 10), Exception::NotFoundError);
}
