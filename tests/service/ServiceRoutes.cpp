// The service's endpoints as the double answers them by default. To add one: write a handler below and add a
// row to kRoutes (method, path under "/api/v1", handler). Tests that need another answer override a route with
// FakeService::reply() or on() after installServiceRoutes().
#include "FakeService.h"

namespace testing_service {
namespace {

// "/config": the configuration with its entity tag; a request that names the current tag gets 304.
constexpr const char* kConfigEtag = "\"config-1\"";
Reply config(const RecordedRequest& request) {
    if (request.header("if-none-match") == kConfigEtag || request.header("x-if-none-match") == kConfigEtag)
        return Reply::Status(304).header("ETag", kConfigEtag);
    return Reply::Json(200, R"({"check_interval":"3600","features":{"new_tracking_loop":"true"}})")
        .header("ETag", kConfigEtag);
}

// ---- error reports ----
// "/upload_ticket": a ticket for the double's own object store at "/storage/" (a test routes that path), keys
// under "reports/<use>/". "/error_reports": accepted.
Reply uploadTicket(const RecordedRequest& request) {
    const std::string use = request.body.find("\"error_report\"") != std::string::npos ? "error_report" : "other";
    return Reply::Json(200, R"({"url":"http://)" + request.header("host") + R"(/storage/","max_size":"1048576",)" +
                                R"("prefix":"reports/)" + use + R"(/","params":{"policy":"p1","signature":"s1"},)" +
                                R"("expires":"2999-01-01T00:00:00Z"})");
}
Reply errorReports(const RecordedRequest&) { return Reply::Json(201, "{}"); }

struct Route {
    const char* method;
    const char* path;
    Reply (*handler)(const RecordedRequest&);
};

const Route kRoutes[] = {
    {"GET", "/config", &config},
    // error reports
    {"POST", "/upload_ticket", &uploadTicket},
    {"POST", "/error_reports", &errorReports},
};

} // namespace

void installServiceRoutes(FakeService& service) {
    for (const Route& route : kRoutes) service.on(route.method, std::string("/api/v1") + route.path, route.handler);
}

} // namespace testing_service
