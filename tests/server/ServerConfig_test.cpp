// Configuration, upload tickets and device endpoints against the test double.
#include "server/Server.h"

#include "EndpointSupport.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/TimeUtil.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>

using boost::property_tree::ptree;
using testing_service::RecordedRequest;
using testing_service::Reply;

namespace {

ptree json(const std::string& text) { return endpoint_testing::tree(text); }

class ServerEndpoints : public endpoint_testing::EndpointTest {};

} // namespace

TEST_F(ServerEndpoints, ConfigurationWithItsEntityTag200Then304)
{
    const ptree first = server.GetConfiguration("", "");
    EXPECT_EQ(first.get<std::string>("config.checkInterval"), "30");
    EXPECT_EQ(first.get<std::string>("Etag"), "\"config-1\"");
    RecordedRequest request = service.last();
    EXPECT_EQ(request.target, "/api/v1/config?config_version=");
    EXPECT_FALSE(request.hasHeader("if-none-match"));
    EXPECT_NE(request.header("authorization").find("&auth=user%2Dtoken&"), std::string::npos);
    EXPECT_EQ(request.header("kr-client"), "client-1");

    try {
        server.GetConfiguration("7", first.get<std::string>("Etag"));
        FAIL() << "an unchanged configuration is not modified";
    } catch (const Exception::NotModifiedError&) {
    }
    request = service.last();
    EXPECT_EQ(request.queryParameter("config_version"), "7");
    EXPECT_EQ(request.header("if-none-match"), "\"config-1\"");
    EXPECT_EQ(request.header("x-if-none-match"), "\"config-1\"");

    service.reply("GET", "/api/v1/config", Reply::Json(200, R"({"Etag":"stale"})"));
    EXPECT_EQ(server.GetConfiguration("", "old").get<std::string>("Etag"), "") << "no tag in the reply";
}

TEST_F(ServerEndpoints, AnalyticsConfigurationIsSignedByTheApplicationAndKeepsItsSlot)
{
    service.on("GET", "/api/v1/config/segment", [](const RecordedRequest& r) {
        if (r.header("if-none-match") == "s1") return Reply::Status(304);
        return Reply::Json(200, R"({"write_key":"k"})").header("ETag", "s1");
    });
    EXPECT_EQ(server.GetAnalyticsConfiguration("windows").get<std::string>("write_key"), "k");
    EXPECT_EQ(service.last().queryParameter("platform"), "windows");
    EXPECT_NE(service.last().header("authorization").find("&auth=&"), std::string::npos);
    EXPECT_EQ(server.etag(Kestrion::Server::AnalyticsEtag), "s1");
    EXPECT_THROW(server.GetAnalyticsConfiguration("windows"), Exception::NotModifiedError);
    EXPECT_EQ(server.etag(Kestrion::Server::AnalyticsEtag), "s1");
}

TEST_F(ServerEndpoints, UploadTicketRequestAndReply)
{
    Kestrion::Clock::SetNow(boost::posix_time::ptime(boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(9)));
    service.reply("POST", "/api/v1/upload_ticket", Reply::Json(200, R"({"params":{"key":"v"}})"));
    ptree extra;
    extra.put("content_type", "image/jpeg");
    const auto ticket = server.GetUploadTicket(Kestrion::StorageArea::TaskAttachments, extra);
    const ptree body = json(service.last().body);
    EXPECT_EQ(body.get<std::string>("use"), "task_attachments");
    EXPECT_EQ(body.get_child("extra").size(), 1u);
    EXPECT_EQ(body.get<std::string>("extra.content_type"), "image/jpeg");
    EXPECT_EQ(ticket.url, "");
    EXPECT_EQ(ticket.max_size, 0);
    EXPECT_EQ(ticket.params.get<std::string>("key"), "v");
    EXPECT_EQ(ticket.expires, Kestrion::Clock::NowSeconds() + boost::posix_time::minutes(5));

    service.reply("POST", "/api/v1/upload_ticket",
                  Reply::Json(200,
                              R"({"url":"https://s.test/","max_size":"1048576","prefix":"p/","params":{},)"
                              R"("expires":"2024-01-31T10:00:00.000000Z","read_url":"https+sign://r.test/"})"));
    const auto full = server.GetUploadTicket(Kestrion::StorageArea::Screens, ptree());
    EXPECT_EQ(full.max_size, 1048576);
    EXPECT_EQ(full.expires, Utility::ParseRFC3339("2024-01-31T10:00:00Z"));
    EXPECT_EQ(full.read_url, "https+sign://r.test/");

    service.reply("POST", "/api/v1/upload_ticket", Reply::Json(200, R"({"url":"x"})"));
    EXPECT_THROW(server.GetUploadTicket(Kestrion::StorageArea::Screens, ptree()), boost::property_tree::ptree_bad_path);
    Kestrion::Clock::Reset();
}

TEST_F(ServerEndpoints, StorageAsksForTicketsAndChecksObjectsThroughTheServer)
{
    service.reply("POST", "/api/v1/upload_ticket",
                  Reply::Json(200,
                              R"({"url":")" + service.url() +
                                  R"(/store/","prefix":"p/","params":{},)"
                                  R"("read_url":")" +
                                  "http+sign://127.0.0.1:" + std::to_string(service.port()) + R"(/read/"})"));
    service.reply("HEAD", "/read/present", Reply::Text(200, ""));
    service.reply("HEAD", "/read/denied", Reply::Status(403));
    S3Storage storage = server.GetStorage(Kestrion::StorageArea::ErrorReport, "text/plain; charset=utf-8", "gzip");
    EXPECT_EQ(service.requestCount(), 0u) << "no request until the storage is used";
    EXPECT_TRUE(storage.Exists("present"));
    const auto ticketRequest = json(service.requests().front().body);
    EXPECT_EQ(ticketRequest.get<std::string>("use"), "error_report");
    EXPECT_EQ(ticketRequest.get<std::string>("extra.content_encoding"), "gzip");
    EXPECT_EQ(service.last().path, "/read/present");
    EXPECT_TRUE(service.last().hasHeader("authorization")) << "a +sign URL is checked signed";
    EXPECT_FALSE(storage.Exists("missing"));
    EXPECT_FALSE(storage.Exists("denied"));
}

TEST_F(ServerEndpoints, CheckUrlSignsOnlyMarkedSchemes)
{
    service.reply("HEAD", "/obj", Reply::Text(200, ""));
    const std::string host = "127.0.0.1:" + std::to_string(service.port());
    EXPECT_TRUE(server.CheckUrl("http+sign://" + host + "/obj"));
    EXPECT_TRUE(service.last().hasHeader("authorization"));
    EXPECT_TRUE(server.CheckUrl("http://" + host + "/obj"));
    EXPECT_FALSE(service.last().hasHeader("authorization"));
    EXPECT_THROW(server.CheckUrl("http+sign://" + host + "/obj?x=1"), Exception::BadRequestError);
}

TEST_F(ServerEndpoints, DeviceEndpoints)
{
    service.on("POST", "/api/v1/auth/get_web_token",
               [](const RecordedRequest&) { return Reply::Json(200, R"({"url":"https://web.test/signed"})"); });
    EXPECT_EQ(server.GetWebToken("https://web.test/page", false), "https://web.test/signed");
    EXPECT_EQ(json(service.last().body).get<std::string>("embed"), "false");
    EXPECT_EQ(json(service.last().body).get<std::string>("redirect"), "https://web.test/page");

    service.reply("POST", "/api/v1/client/primary", Reply::Json(200, "{}"));
    server.PutPrimaryClient("c1");
    EXPECT_EQ(json(service.last().body).get<std::string>("primary.client_id"), "c1");
    EXPECT_EQ(json(service.last().body).get<std::string>("primary.name"), "c1");

    struct Case {
        const char* reply;
        int state;
    };
    const Case cases[] = {
        {R"({"primary":{"is_primary":"true","client_id":"c1","name":"n"}})", 1},
        {R"({"primary":{"is_primary":"false","client_id":"c1"}})", 2},
        {R"({"primary":{"is_primary":"maybe","client_id":"c1"}})", 2},
        {R"({"primary":{"is_primary":"true"}})", 0},
    };
    for (const auto& c : cases) {
        service.reply("GET", "/api/v1/client/primary", Reply::Json(200, c.reply));
        EXPECT_EQ(server.GetPrimaryClient().state, c.state) << c.reply;
    }

    service.reply("POST", "/api/v1/client/push_token", Reply::Json(200, "{}"));
    server.RegisterPushToken("a.b", "push-secret");
    EXPECT_EQ(json(service.last().body).get<std::string>("a.b"), "push-secret");
}
