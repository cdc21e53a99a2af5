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

struct Route {
    const char* method;
    const char* path;
    Reply (*handler)(const RecordedRequest&);
};

const Route kRoutes[] = {
    {"GET", "/config", &config},
};

} // namespace

void installServiceRoutes(FakeService& service) {
    for (const Route& route : kRoutes) service.on(route.method, std::string("/api/v1") + route.path, route.handler);
}

} // namespace testing_service
