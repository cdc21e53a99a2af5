// Organization and user queries, client commands and messages against the test double.
#include "EndpointSupport.h"

#include "core/Exception.h"

#include <boost/date_time/posix_time/posix_time.hpp>

using namespace endpoint_testing;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using testing_service::RecordedRequest;
using testing_service::Reply;

namespace {

class RestQueries : public EndpointTest {};

const Kestrion::Server::DatesMap kDates = {
    {time_from_string("2024-03-01 10:00:00"), "a"},
    {time_from_string("2024-02-28 23:59:59"), "b"},
};

} // namespace

TEST_F(RestQueries, RequestsGoOutInTheirWireForm)
{
    const ptime day = time_from_string("2024-03-01 10:00:00");
    const Kestrion::Server::DatesMap sameDay = {{day, "first"}, {day + boost::posix_time::hours(2), "second"}};
    checkWire({
        {"organizations", [](auto& s) { s.getOrganizations("e1"); }, "GET", api("/organizations"), ""},
        {"users", [](auto& s) { s.getUsers(""); }, "GET", api("/users"), ""},
        {"recent locations", [](auto& s) { s.getRecentLocations(""); }, "GET", api("/users/last_location"), ""},
        {"sites", [](auto& s) { s.getSites(""); }, "GET", api("/map/sites"), ""},
        {"user sites", [](auto& s) { s.getUserSites(12, ""); }, "GET", api("/map/12/user_sites"), ""},
        {"job", [](auto& s) { s.getJob(17, ""); }, "GET", api("/jobs/17"), ""},
        {"organization data, one date", [=](auto& s) { s.requestOrganizationData(3, day, "x"); }, "POST",
         api("/organizations/3/data"), R"({"dates":{"2024-03-01":"x"}})"},
        {"organization data, dates in order", [](auto& s) { s.requestOrganizationDataForDates(3, kDates); }, "POST",
         api("/organizations/3/data"), R"({"dates":{"2024-02-28":"b","2024-03-01":"a"}})"},
        {"organization data, no dates", [](auto& s) { s.requestOrganizationDataForDates(3, {}); }, "POST",
         api("/organizations/3/data"), "{}"},
        {"user locations, same day twice", [=](auto& s) { s.requestUserLocations(12, sameDay); }, "POST",
         api("/users/12/locations"), R"({"dates":{"2024-03-01":"second"}})"},
        {"user data, no date", [](auto& s) { s.requestUserData(12, ptime(), "t"); }, "POST", api("/users/12/data"),
         R"({"dates":{"<not-a-valid-date-time>":"t"}})"},
        {"user data for dates", [](auto& s) { s.requestUserDataForDates(12, kDates); }, "POST", api("/users/12/data"),
         R"({"dates":{"2024-02-28":"b","2024-03-01":"a"}})"},
        {"organization schedules", [](auto& s) { s.requestOrganizationSchedules(3, kDates); }, "POST",
         api("/organizations/3/schedules"), R"({"dates":{"2024-02-28":"b","2024-03-01":"a"}})"},
        {"message", [](auto& s) { s.sendMessage(tree(R"({"to":"u1","text":"hi"})")); }, "POST", api("/messaging"),
         R"({"to":"u1","text":"hi"})"},
    });
    EXPECT_EQ(service.requests().front().header("if-none-match"), "") << "cleared per row";
}

TEST_F(RestQueries, ReadsCarryTheirEntityTagAndLeaveTheCallersAlone)
{
    const std::string mine = "\"old\"";
    ptree reply = server.getJob(17, mine);
    EXPECT_EQ(service.last().header("if-none-match"), "\"old\"");
    EXPECT_EQ(reply.get<std::string>("etag"), "/api/v1/jobs/17") << "the reply's tag";
    EXPECT_EQ(mine, "\"old\"");

    service.reply("GET", api("/users"), Reply::Json(200, R"({"etag":"stale","list":[]})"));
    reply = server.getUsers("");
    EXPECT_EQ(reply.get<std::string>("etag"), "") << "no tag in the reply replaces the reply's own member";
    EXPECT_EQ(reply.count("etag"), 1u);
    EXPECT_FALSE(service.last().hasHeader("if-none-match"));

    service.reply("GET", api("/map/sites"), Reply::Status(304));
    EXPECT_THROW(server.getSites("\"s\""), Exception::NotModifiedError);
}

TEST_F(RestQueries, ClientCommandPayloads)
{
    struct Case {
        const char* reply;
        const char* command;
        const char* payloadJson; // the payload tree as JSON, or its value text when it has no members
    };
    const Case cases[] = {
        {R"({"command":"refresh"})", "refresh", ""},
        {R"({"command":"c","payload":{"a":"1"}})", "c", R"({"a":"1"})"},
        {R"({"command":"c","payload":"{\"a\":{\"b\":\"2\"}}"})", "c", R"({"a":{"b":"2"}})"},
        {R"({"command":"c","payload":"hello"})", "c", "hello"},
        {R"({"payload":{"a":"1"}})", "", R"({"a":"1"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        service.reply("POST", api("/client_commands"), Reply::Json(200, c.reply));
        std::string tag;
        ptree payload = tree(R"({"left":"over"})");
        EXPECT_EQ(server.getClientCommand(tag, payload), c.command);
        if (*c.payloadJson == '{') {
            std::ostringstream text;
            boost::property_tree::write_json(text, payload, false);
            EXPECT_EQ(Json::parse(text.str()), Json::parse(c.payloadJson));
        } else {
            EXPECT_TRUE(payload.empty());
            EXPECT_EQ(payload.data(), c.payloadJson);
        }
    }
    EXPECT_EQ(service.last().method, "POST");
    EXPECT_NE(service.last().header("content-type").find("multipart/form-data"), std::string::npos);

    // A payload text nested past the JSON reader's bound is not parsed: it stays the payload's text.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    service.reply("POST", api("/client_commands"), Reply::Json(200, R"({"command":"c","payload":")" + deep + "\"}"));
    std::string tag;
    ptree payload;
    EXPECT_EQ(server.getClientCommand(tag, payload), "c");
    EXPECT_TRUE(payload.empty());
    EXPECT_EQ(payload.data(), deep);

    // So is a payload text past 1 MiB, even when it is valid JSON.
    const std::string large = R"({\"a\":\")" + std::string(1u << 20, 'x') + R"(\"})";
    service.reply("POST", api("/client_commands"), Reply::Json(200, R"({"command":"c","payload":")" + large + "\"}"));
    EXPECT_EQ(server.getClientCommand(tag, payload), "c");
    EXPECT_TRUE(payload.empty());
    EXPECT_EQ(payload.data().size(), (1u << 20) + 8) << "the text as it came";
}

TEST_F(RestQueries, ClientCommandEntityTagIsUpdatedInPlace)
{
    service.on("POST", api("/client_commands"), [](const RecordedRequest& r) {
        if (r.header("if-none-match") == "c2") return Reply::Status(304);
        if (r.header("if-none-match") == "c1") return Reply::Json(200, R"({"command":"b"})");
        return Reply::Json(200, R"({"command":"a"})").header("ETag", "c1");
    });
    std::string tag;
    ptree payload;
    EXPECT_EQ(server.getClientCommand(tag, payload), "a");
    EXPECT_EQ(tag, "c1");
    EXPECT_EQ(server.getClientCommand(tag, payload), "b");
    EXPECT_EQ(tag, "") << "a success without a tag empties it";
    tag = "c2";
    payload = tree(R"({"kept":"1"})");
    EXPECT_THROW(server.getClientCommand(tag, payload), Exception::NotModifiedError);
    EXPECT_EQ(tag, "c2");
    EXPECT_EQ(payload.get<std::string>("kept"), "1");
}

TEST_F(RestQueries, MessageIdIsRequired)
{
    EXPECT_EQ(server.sendMessage(ptree()), "m-1");
    service.reply("POST", api("/messaging"), Reply::Json(201, R"({"id":"m-1"})"));
    EXPECT_THROW(server.sendMessage(ptree()), boost::property_tree::ptree_bad_path);
}
