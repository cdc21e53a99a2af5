// Uploads of tracked records and the client-state calls against the test double: the wire form of every call,
// and how replies and failures come back.
#include "EndpointSupport.h"

#include "core/Exception.h"

#include <boost/date_time/posix_time/posix_time.hpp>

using namespace endpoint_testing;
using boost::posix_time::ptime;
using testing_service::Reply;

namespace {

const ptime kStart = boost::posix_time::time_from_string("2024-03-05 14:02:11.500");
const ptime kWhole = boost::posix_time::time_from_string("2024-03-05 14:02:11");
const ptime kSlot = boost::posix_time::time_from_string("2024-03-05 14:00:00");

class RestUploads : public EndpointTest {};

} // namespace

TEST_F(RestUploads, RecordsGoOutInTheirWireForm)
{
    const std::list<Kestrion::TaskNoteAttachment> attachments = {{"p/shot.png", "shot.png", ""},
                                                                 {"", "big.bin", "size_limit"}};
    Kestrion::Activity::Application app;
    app.id = "com.example";
    app.binary = "example.exe";
    app.tracked = 30;
    app.activation = 2;
    Kestrion::Activity::Application bare;
    bare.tracked = 5;
    Kestrion::Activity::Url url{"https://example.test/", "Example", 12, 0};
    Kestrion::ScreenInfo screen{1, 1920, 1080, -1920, 0};

    checkWire({
        {"activity without task", [](auto& s) { s.PutActivity(42, 0, kStart, 1, 2, 3, 600, 0x10, "desktop"); }, "POST",
         api("/activities"),
         R"({"activity":{"project_id":"42","starts_at":"2024-03-05T14:02:11Z","keyboard":"1","mouse":"2",
             "overall":"3","tracked":"600","source":"desktop","flags":"16"}})"},
        {"activity with task", [](auto& s) { s.PutActivity(42, 7, kWhole, 0, 0, 0, 1, 0, "desktop"); }, "POST",
         api("/activities"),
         R"({"activity":{"project_id":"42","starts_at":"2024-03-05T14:02:11Z","keyboard":"0","mouse":"0",
             "overall":"0","tracked":"1","source":"desktop","flags":"0","task_id":"7"}})"},
        {"break with a fractional start",
         [](auto& s) { s.PutBreakActivity(42, 0, 9, true, kStart, kWhole, 300, 1, "desktop"); }, "POST",
         api("/activities"),
         R"({"activity":{"project_id":"42","starts_at":"2024-03-05T14:02:11Z","keyboard":"0","mouse":"0",
             "overall":"0","tracked":"300","source":"desktop","flags":"1","work_break_policy_id":"9",
             "work_break_paid":"true","work_break_start":"2024-Mar-05 14:02:11.500000"}})"},
        {"break without start",
         [](auto& s) { s.PutBreakActivity(42, 7, 0, false, ptime(), kWhole, 300, 0, "desktop"); }, "POST",
         api("/activities"),
         R"({"activity":{"project_id":"42","starts_at":"2024-03-05T14:02:11Z","keyboard":"0","mouse":"0",
             "overall":"0","tracked":"300","source":"desktop","flags":"0","task_id":"7",
             "work_break_policy_id":"0","work_break_paid":"false"}})"},
        {"break at a whole second",
         [](auto& s) { s.PutBreakActivity(1, 0, 2, false, kWhole, kWhole, 1, 0, "desktop"); }, "POST",
         api("/activities"),
         R"({"activity":{"project_id":"1","starts_at":"2024-03-05T14:02:11Z","keyboard":"0","mouse":"0",
             "overall":"0","tracked":"1","source":"desktop","flags":"0","work_break_policy_id":"2",
             "work_break_paid":"false","work_break_start":"2024-Mar-05 14:02:11"}})"},
        {"screen left of the primary display", [&](auto& s) { s.PutScreen(42, kSlot, kStart, "p/base", screen); },
         "POST", api("/screens"),
         R"({"screen":{"project_id":"42","time_slot":"2024-03-05T14:00:00Z","recorded_at":"2024-03-05T14:02:11Z",
             "screen":"1","width":"1920","height":"1080","offset_x":"-1920","offset_y":"0","base_name":"p/base"}})"},
        {"task completion", [](auto& s) { s.PutTaskComplete(7); }, "POST", api("/tasks/7/complete"), "{}"},
        {"task deletion", [](auto& s) { s.DeleteTask(7); }, "DELETE", api("/tasks/7"), ""},
        {"task note", [&](auto& s) { s.PutTaskNote(7, kStart, "done", attachments, "desktop"); }, "POST",
         api("/tasks/7/notes"),
         R"({"task_note":{"task_id":"7","recorded_at":"2024-03-05T14:02:11Z","attachments":[
             {"path":"p/shot.png","filename":"shot.png"},{"error":"size_limit","filename":"big.bin"}],
             "text":"done","source":"desktop"}})"},
        {"task note without attachments", [](auto& s) { s.PutTaskNote(7, kStart, "", {}, "desktop"); }, "POST",
         api("/tasks/7/notes"),
         R"({"task_note":{"task_id":"7","recorded_at":"2024-03-05T14:02:11Z","attachments":"","text":"",
             "source":"desktop"}})"},
        {"time-slot note with task 0", [](auto& s) { s.PutNote(42, 0, kSlot, kStart, "meeting", "desktop"); }, "POST",
         api("/notes"),
         R"({"note":{"project_id":"42","task_id":"0","time_slot":"2024-03-05T14:00:00Z",
             "recorded_at":"2024-03-05T14:02:11Z","description":"meeting","source":"desktop"}})"},
        {"applications",
         [&](auto& s) {
             s.PutApplications(42, 0, kSlot, "Windows", {app, bare});
         },
         "POST", api("/activities/applications"),
         R"({"activity":{"project_id":"42","starts_at":"2024-03-05T14:00:00Z","platform":"Windows",
             "applications":[{"id":"com.example","binary":"example.exe","tracked":"30","activations":"2"},
                             {"tracked":"5","activations":"0"}]}})"},
        {"urls", [&](auto& s) { s.PutUrls(42, 7, kSlot, "Windows", {url}); }, "POST", api("/activities/urls"),
         R"({"activity":{"project_id":"42","task_id":"7","starts_at":"2024-03-05T14:00:00Z","platform":"Windows",
             "urls":[{"url":"https://example.test/","title":"Example","tracked":"12"}]}})"},
        {"urls, none", [](auto& s) { s.PutUrls(42, 0, kSlot, "Windows", {}); }, "POST", api("/activities/urls"),
         R"({"activity":{"project_id":"42","starts_at":"2024-03-05T14:00:00Z","platform":"Windows","urls":""}})"},
        {"location without project, task and site",
         [](auto& s) {
             s.PutLocation(0, 0, kStart, 37.774929f, -122.419418f, 65.0f, 0, Kestrion::LocationMoveWhileTracking,
                           "desktop");
         },
         "POST", api("/locations"),
         R"({"location":{"recorded_at":"2024-03-05T14:02:11Z","latitude":"37.77493","longitude":"-122.4194",
             "accuracy":"65","source":"desktop","event":"move"}})"},
        {"location at a site",
         [](auto& s) { s.PutLocation(42, 7, kStart, 1.5f, 2.5f, 1e-9f, 3, Kestrion::LocationSiteExit, "desktop"); },
         "POST", api("/locations"),
         R"({"location":{"project_id":"42","task_id":"7","recorded_at":"2024-03-05T14:02:11Z","latitude":"1.5",
             "longitude":"2.5","accuracy":"1e-09","source":"desktop","site_id":"3","event":"exit"}})"},
        {"location of an unknown kind",
         [](auto& s) {
             s.PutLocation(1, 0, kStart, 0, 0, 0, 0, static_cast<Kestrion::LocationEventType>(9), "desktop");
         },
         "POST", api("/locations"),
         R"({"location":{"project_id":"1","recorded_at":"2024-03-05T14:02:11Z","latitude":"0","longitude":"0",
             "accuracy":"0","source":"desktop"}})"},
        {"passive location with sites",
         [](auto& s) {
             s.PutPassiveLocation(0, kStart, 1, 2, 3, {9, 3, 5}, Kestrion::LocationPassiveEnter, "desktop");
         },
         "POST", api("/locations/passive"),
         R"({"location":{"organization_id":"0","recorded_at":"2024-03-05T14:02:11Z","latitude":"1","longitude":"2",
             "accuracy":"3","source":"desktop","site_ids":["3","5","9"],"event":"enter"}})"},
        {"passive location without sites",
         [](auto& s) { s.PutPassiveLocation(4, kStart, 1, 2, 3, {}, Kestrion::LocationPassiveExit, "desktop"); },
         "POST", api("/locations/passive"),
         R"({"location":{"organization_id":"4","recorded_at":"2024-03-05T14:02:11Z","latitude":"1","longitude":"2",
             "accuracy":"3","source":"desktop","event":"exit"}})"},
    });
}

TEST_F(RestUploads, ClientStateGoesOutInItsWireForm)
{
    ptree extra;
    extra.put("beta", "1");
    extra.push_back({"a.b", ptree("2")}); // one member whose key holds a point
    checkWire({
        {"location feature state, real booleans",
         [](auto& s) { s.PutLocationFeatureState(true, false, true, false, true, false); }, "POST",
         api("/client/settings"),
         R"({"location":{"enabled":true,"service_enabled":false,"permissions_enabled":true,"precise_enabled":false,
             "accuracy_enabled":true,"motion_enabled":false}})"},
        {"automatic tracking, consent granted and permission refused",
         [](auto& s) { s.PutTrackingFeatureState(0x40, false, true, false); }, "POST", api("/client/settings"),
         R"({"automatic_tracking":{"enabled":false,"consent_enabled":true,"permissions_enabled":false}})"},
        {"input feature", [](auto& s) { s.PutTrackingFeatureState(0x02, true, true, true); }, "POST",
         api("/client/settings"), R"({"input":{"enabled":true,"consent_enabled":true,"permissions_enabled":true}})"},
        {"feature bit outside the table", [](auto& s) { s.PutTrackingFeatureState(0x100, true, true, true); }, "POST",
         api("/client/settings"), "{}"},
        {"tracking state while tracking",
         [](auto& s) { s.PutTrackingState(true, 42, 7, Kestrion::NotificationSource::IDLE_DETECTED, kWhole); }, "POST",
         api("/client/tracking_state"),
         R"({"time":"2024-03-05T14:02:11.000000Z","project_id":"42","task_id":"7","source":"IDLE_DETECTED"})"},
        {"tracking state without task",
         [](auto& s) { s.PutTrackingState(true, 42, 0, Kestrion::NotificationSource::USER, kStart); }, "POST",
         api("/client/tracking_state"), R"({"time":"2024-03-05T14:02:11.500000Z","project_id":"42","source":"USER"})"},
        {"tracking state when stopped",
         [](auto& s) { s.PutTrackingState(false, 42, 7, static_cast<Kestrion::NotificationSource>(99), kWhole); },
         "POST", api("/client/tracking_state"), R"({"time":"2024-03-05T14:02:11.000000Z","source":"UNKNOWN"})"},
        {"release", [&](auto& s) { s.CheckRelease("2.0", "Windows", "stable", extra); }, "POST", api("/releases"),
         R"({"release":{"version":"2.0","platform":"Windows","channel":"stable","beta":"1","a":{"b":"2"}}})"},
    });
    EXPECT_THROW(server.PutTrackingFeatureState(0x20, true, true, true), std::invalid_argument);
}

TEST_F(RestUploads, ErrorReportIsSignedWithoutTheUsersToken)
{
    server.PutErrorReport(0, "client-1", kStart, "2.0", "Windows", "x86_64", "send_logs", "details", {});
    auto request = service.last();
    EXPECT_EQ(request.path, api("/error_reports"));
    EXPECT_NE(request.header("authorization").find("&auth=&"), std::string::npos);
    Json sent = body(request);
    EXPECT_FALSE(sent["error_report"].contains("user_id"));
    EXPECT_FALSE(sent["error_report"].contains("filenames"));
    EXPECT_TRUE(sent["error_report"].contains("os_version"));

    server.PutErrorReport(12, "client-1", kStart, "2.0", "Windows", "x86_64", "program_error", "d", {"a.gz", "b.gz"});
    sent = body(service.last());
    EXPECT_EQ(sent["error_report"]["user_id"], "12");
    EXPECT_EQ(sent["error_report"]["occurred_at"], "2024-03-05T14:02:11Z");
    EXPECT_EQ(sent["error_report"]["filenames"], Json::parse(R"(["a.gz","b.gz"])"));
    EXPECT_EQ(sent["error_report"]["classification"], "program_error");
}

TEST_F(RestUploads, RepliesAndFailures)
{
    // Task completion reads the task, or gives the default task.
    const Kestrion::Task done = server.PutTaskComplete(7);
    EXPECT_EQ(done.id, 7u);
    EXPECT_EQ(done.summary, "Fix");
    service.reply("POST", api("/tasks/7/complete"), Reply::Json(200, R"({"ok":"1"})"));
    EXPECT_EQ(server.PutTaskComplete(7).id, 0u);
    EXPECT_EQ(server.PutTaskComplete(7).summary, "(No Task)");
    EXPECT_TRUE(server.DeleteTask(7).empty());

    // A 204 with an empty body is success; an error reply keeps its class and discard flag.
    service.reply("POST", api("/activities"), Reply::Status(204));
    EXPECT_NO_THROW(server.PutActivity(1, 0, kWhole, 0, 0, 0, 1, 0, "desktop"));
    service.reply("POST", api("/activities"),
                  Reply::Json(400, R"({"error":"invalid","description":"bad slot","discard_request":true})"));
    try {
        server.PutActivity(1, 0, kWhole, 0, 0, 0, 1, 0, "desktop");
        FAIL() << "a 400 is a bad request";
    } catch (const Exception::BadRequestError& error) {
        const bool* discard = boost::get_error_info<Exception::tag_api_discard_request>(error);
        ASSERT_NE(discard, nullptr);
        EXPECT_TRUE(*discard);
    }
    service.reply("POST", api("/screens"), Reply::Status(401));
    EXPECT_THROW(server.PutScreen(1, kSlot, kSlot, "b", {}), Exception::UnauthorizedError);
    service.reply("POST", api("/notes"), Reply::Json(200, R"({"broken": )"));
    EXPECT_THROW(server.PutNote(1, 0, kSlot, kSlot, "", "desktop"), Exception::BadResponseError);
    service.reply("POST", api("/locations"), Reply::Dropped());
    EXPECT_THROW(server.PutLocation(1, 0, kSlot, 0, 0, 0, 0, Kestrion::LocationSiteEnter, "desktop"),
                 Exception::NetworkError);
}
