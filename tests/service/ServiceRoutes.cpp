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

// ---- sign-in: the identity provider (OpenID discovery and the OAuth2 token endpoint) ----
// The issuer is the service's own address. The token endpoint takes form bodies with HTTP Basic client
// credentials; the authorization code "good-code" gives tokens, any other code and a refresh token other than
// "refresh-1" get invalid_grant. Tests that need rotation or other answers override the route.
std::string issuerOf(const RecordedRequest& request) { return "http://" + request.header("host"); }

Reply openIdConfiguration(const RecordedRequest& request) {
    const std::string issuer = issuerOf(request);
    return Reply::Json(200, R"({"issuer":")" + issuer + R"(","authorization_endpoint":")" + issuer +
                                R"(/oauth/authorize","jwks_uri":")" + issuer + R"(/oauth/jwks",)"
                                R"("response_types_supported":["code"],"subject_types_supported":["public"],)"
                                R"("id_token_signing_alg_values_supported":["RS256"],"token_endpoint":")" +
                                issuer + R"(/oauth/token","userinfo_endpoint":")" + issuer +
                                R"(/oauth/userinfo","scopes_supported":["openid","kestrion_client"],)"
                                R"("grant_types_supported":["authorization_code","refresh_token"],)"
                                R"("request_object_signing_alg_values_supported":[],)"
                                R"("token_endpoint_auth_methods_supported":["client_secret_basic"],)"
                                R"("claims_supported":["sub","email"]})");
}

std::string formValue(const std::string& body, const std::string& name) {
    RecordedRequest parsed;
    parsed.query = body;
    return parsed.queryParameter(name);
}

Reply oauthToken(const RecordedRequest& request) {
    if (request.header("authorization").rfind("Basic ", 0) != 0)
        return Reply::Json(401, R"({"error":"invalid_client"})");
    const std::string grant = formValue(request.body, "grant_type");
    const bool granted = (grant == "authorization_code" && formValue(request.body, "code") == "good-code") ||
                         (grant == "refresh_token" && formValue(request.body, "refresh_token") == "refresh-1");
    if (!granted) return Reply::Json(400, R"({"error":"invalid_grant"})");
    return Reply::Json(200, R"({"access_token":"access-1","refresh_token":"refresh-1","id_token":"id-1",)"
                            R"("token_type":"Bearer","expires_in":3600})");
}

struct SignInRoute {
    const char* method;
    const char* path; // not below "/api/v1"
    Reply (*handler)(const RecordedRequest&);
};
const SignInRoute kSignInRoutes[] = {
    {"GET", "/.well-known/openid-configuration", &openIdConfiguration},
    {"POST", "/oauth/token", &oauthToken},
};

// ---- end of sign-in ----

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
    for (const SignInRoute& route : kSignInRoutes) service.on(route.method, route.path, route.handler);
}

} // namespace testing_service
