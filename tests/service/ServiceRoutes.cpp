// The service's endpoints as the double answers them by default. To add one: write a handler below and add a
// row to kRoutes (method, path under "/api/v1", handler). Tests that need another answer override a route with
// FakeService::reply() or on() after installServiceRoutes().
#include "FakeService.h"

namespace testing_service {
namespace {

// "/config": the configuration with its entity tag; a request that names the current tag gets 304.
constexpr const char* kConfigEtag = "\"config-1\"";
Reply config(const RecordedRequest& request)
{
    if (request.header("if-none-match") == kConfigEtag || request.header("x-if-none-match") == kConfigEtag)
        return Reply::Status(304).header("ETag", kConfigEtag);
    return Reply::Json(200,
                       R"({"config":{"checkInterval":"30","features":{"core":["delta_feed"],"beta":["task_notes"]}}})")
        .header("ETag", kConfigEtag);
}

// ---- configuration and refresh ----
// "/config/segment": the analytics settings with their entity tag; the current tag gets 304.
constexpr const char* kAnalyticsEtag = "\"segment-1\"";
Reply analyticsConfig(const RecordedRequest& request)
{
    if (request.header("if-none-match") == kAnalyticsEtag) return Reply::Status(304).header("ETag", kAnalyticsEtag);
    return Reply::Json(200, R"({"write_key":"key-1","check_interval":"3600"})").header("ETag", kAnalyticsEtag);
}
// ---- end of configuration and refresh ----

// ---- sign-in: the identity provider (OpenID discovery and the OAuth2 token endpoint) ----
// The issuer is the service's own address. The token endpoint takes form bodies with HTTP Basic client
// credentials; the authorization code "good-code" gives tokens, any other code and a refresh token other than
// "refresh-1" get invalid_grant. Tests that need rotation or other answers override the route.
std::string issuerOf(const RecordedRequest& request)
{
    return (request.tls ? "https://" : "http://") + request.header("host");
}

Reply openIdConfiguration(const RecordedRequest& request)
{
    const std::string issuer = issuerOf(request);
    return Reply::Json(200,
                       R"({"issuer":")" + issuer + R"(","authorization_endpoint":")" + issuer +
                           R"(/oauth/authorize","jwks_uri":")" + issuer +
                           R"(/oauth/jwks",)"
                           R"("response_types_supported":["code"],"subject_types_supported":["public"],)"
                           R"("id_token_signing_alg_values_supported":["RS256"],"token_endpoint":")" +
                           issuer + R"(/oauth/token","userinfo_endpoint":")" + issuer +
                           R"(/oauth/userinfo","scopes_supported":["openid","kestrion_client"],)"
                           R"("grant_types_supported":["authorization_code","refresh_token"],)"
                           R"("request_object_signing_alg_values_supported":[],)"
                           R"("token_endpoint_auth_methods_supported":["client_secret_basic"],)"
                           R"("claims_supported":["sub","email"]})");
}

std::string formValue(const std::string& body, const std::string& name)
{
    RecordedRequest parsed;
    parsed.query = body;
    return parsed.queryParameter(name);
}

Reply oauthToken(const RecordedRequest& request)
{
    if (request.header("authorization").rfind("Basic ", 0) != 0)
        return Reply::Json(401, R"({"error":"invalid_client"})");
    const std::string grant = formValue(request.body, "grant_type");
    const bool granted = (grant == "authorization_code" && formValue(request.body, "code") == "good-code") ||
        (grant == "refresh_token" && formValue(request.body, "refresh_token") == "refresh-1");
    if (!granted) return Reply::Json(400, R"({"error":"invalid_grant"})");
    return Reply::Json(200,
                       R"({"access_token":"access-1","refresh_token":"refresh-1","id_token":"id-1",)"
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

// ---- REST endpoints: uploads, client state, queries, commands, sign-in, lists, task fields, organizations,
// time entries and forms. Paths with ids answer for the ids the endpoint tests use (task 7, project 5,
// organization 3, user 12, job 17, time entry "te1", form path "things", record 42). ----
Reply accepted(const RecordedRequest&) { return Reply::Json(201, "{}"); }
Reply noContent(const RecordedRequest&) { return Reply::Status(204); }
Reply echoed(const RecordedRequest& request)
{
    return Reply::Json(200, R"({"echo":"ok"})").header("ETag", request.path);
}

constexpr const char* kSignedIn = R"({"status":"active","id":"12345","name":"Ann","email":"ann@example.test",)"
                                  R"("api_token":"token-from-service","has_orgs":"true",)"
                                  R"("settings":{"channel":"beta","duration_format":"decimal"},)"
                                  R"("avatar":{"normal":"https://pictures.test/ann.png"}})";
Reply signedIn(const RecordedRequest&) { return Reply::Json(200, kSignedIn); }
Reply clientCheck(const RecordedRequest&)
{
    return Reply::Json(200,
                       R"({"status":"current","version":"2.0.0","client_id":"client-from-service",)"
                       R"("time_delta":"0","help_url":"https://help.test/"})");
}
// A wrong password answers 401; an account that awaits confirmation answers 401 with its check token.
Reply signIn(const RecordedRequest& request)
{
    if (request.body.find("\"unconfirmed@example.test\"") != std::string::npos)
        return Reply::Json(401, R"({"error":"unconfirmed","status":"confirming","check_token":"check-1"})");
    if (request.body.find("\"wrong\"") != std::string::npos) return Reply::Json(401, R"({"error":"invalid"})");
    return Reply::Json(200, kSignedIn);
}
Reply signedUp(const RecordedRequest&)
{
    return Reply::Json(201, R"({"status":"confirming","check_token":"check-2"})");
}

// Lists with entity tags: a request that names the current tag gets 304.
Reply tagged(const RecordedRequest& request, const char* tag, const char* body)
{
    if (request.header("if-none-match") == tag) return Reply::Status(304).header("ETag", tag);
    return Reply::Json(200, body).header("ETag", tag);
}
Reply projects(const RecordedRequest& r)
{
    return tagged(r, "\"projects-1\"", R"([{"id":"5","name":"Website","tracked":"3600","categories":["Acme"]}])");
}
Reply tasks(const RecordedRequest& r)
{
    return tagged(r, "\"tasks-1\"", R"([{"id":"7","summary":"Fix","project_id":"5","status":"active"}])");
}
Reply rules(const RecordedRequest& r)
{
    return tagged(r, "\"rules-1\"", R"({"rules":[{"type":"site","site_id":"1","enter_action":"track"}]})");
}
Reply combined(const RecordedRequest& r) { return tagged(r, "\"combined-1\"", R"({"interval":"600","config":{}})"); }
Reply sites(const RecordedRequest&)
{
    return Reply::Json(200, R"({"sites":[{"id":"1","name":"HQ","latitude":"1.5","longitude":"2.5","radius":"100"}]})");
}
Reply taskObject(const RecordedRequest&)
{
    return Reply::Json(200, R"({"task":{"id":"7","summary":"Fix","project_id":"5","status":"active"}})");
}
Reply addTaskFields(const RecordedRequest&)
{
    return Reply::Json(200,
                       R"({"add_task_fields":["summary"],"fields":{"summary":{"label":"Summary","type":"string"}}})");
}
Reply editTaskFields(const RecordedRequest&)
{
    return Reply::Json(200,
                       R"({"edit_task_fields":["summary"],"fields":{"summary":{"label":"Summary","type":"string"}},)"
                       R"("task":{"summary":"Fix"}})");
}
Reply fieldValues(const RecordedRequest&) { return Reply::Json(200, R"({"priority":[["1","Low"],["2","High"]]})"); }
Reply wizard(const RecordedRequest&)
{
    return Reply::Json(200, R"({"order":["name"],"fields":{"name":{"label":"Name","type":"string"}}})");
}
// ---- the command queue: one queued command, then nothing after its entity tag ----
constexpr const char* kCommandEtag = "\"commands-1\"";
Reply command(const RecordedRequest& request)
{
    if (request.header("if-none-match") == kCommandEtag) return Reply::Status(304).header("x-etag", kCommandEtag);
    return Reply::Json(200, R"({"command":"FetchStandard"})").header("x-etag", kCommandEtag);
}
// ---- end of the command queue ----
Reply message(const RecordedRequest&) { return Reply::Json(201, R"({"message_id":"m-1"})"); }
Reply validation(const RecordedRequest&)
{
    return Reply::Json(200, R"({"validation_token":"v-1","immutable":"false","allowed":"true","collisions":[]})");
}
Reply optionPage(const RecordedRequest&)
{
    return Reply::Json(
        200,
        R"({"results":[{"id":"5","text":"Website"}],"pagination":{"more":"false","offset":"0","next_offset":"0"}})");
}
Reply form(const RecordedRequest&)
{
    return Reply::Json(200,
                       R"({"field_order":["name"],"fields":{"name":{"label":"Name","type":"string"}},)"
                       R"("field_values":{"name":"x"}})");
}

// ---- error reports and screenshots ----
// "/upload_ticket": a ticket for the double's own object store at "/storage/" (a test routes that path), on the
// scheme the request came on; keys under "reports/error_report/" for error reports, else under "<use>/".
Reply uploadTicket(const RecordedRequest& request)
{
    std::string prefix = "other/";
    for (const char* use : {"screens", "task_attachments", "downloads"})
        if (request.body.find(std::string("\"") + use + "\"") != std::string::npos) prefix = std::string(use) + "/";
    if (request.body.find("\"error_report\"") != std::string::npos) prefix = "reports/error_report/";
    return Reply::Json(200,
                       R"({"url":")" + issuerOf(request) + R"(/storage/","max_size":"1048576",)" + R"("prefix":")" +
                           prefix + R"(","params":{"policy":"p1","signature":"s1"},)" +
                           R"("expires":"2999-01-01T00:00:00Z"})");
}

// ---- account and web addresses of the backend ----
// "/auth/get_web_token": a signed-in form of the "redirect" address.
Reply webToken(const RecordedRequest& request)
{
    const auto at = request.body.find("\"redirect\"");
    const auto open = request.body.find('"', request.body.find(':', at) + 1);
    const std::string redirect = request.body.substr(open + 1, request.body.find('"', open + 1) - open - 1);
    return Reply::Json(200, R"({"url":")" + redirect + R"(?web_token=w-1"})");
}

struct Route {
    const char* method;
    const char* path;
    Reply (*handler)(const RecordedRequest&);
};

const Route kRoutes[] = {
    {"GET", "/config", &config},
    {"GET", "/config/segment", &analyticsConfig},
    // REST endpoints
    {"POST", "/activities", &accepted},
    {"POST", "/screens", &accepted},
    {"POST", "/tasks/7/complete", &taskObject},
    {"DELETE", "/tasks/7", &noContent},
    {"POST", "/tasks/7/notes", &accepted},
    {"POST", "/notes", &accepted},
    {"POST", "/activities/applications", &accepted},
    {"POST", "/activities/urls", &accepted},
    {"POST", "/locations", &accepted},
    {"POST", "/locations/passive", &accepted},
    {"POST", "/client/settings", &noContent},
    {"POST", "/client/tracking_state", &noContent},
    {"POST", "/error_reports", &accepted},
    {"POST", "/releases", &accepted},
    {"GET", "/organizations", &echoed},
    {"POST", "/organizations/3/data", &echoed},
    {"POST", "/organizations/3/schedules", &echoed},
    {"GET", "/users", &echoed},
    {"GET", "/users/last_location", &echoed},
    {"POST", "/users/12/locations", &echoed},
    {"GET", "/map/sites", &echoed},
    {"GET", "/map/12/user_sites", &echoed},
    {"POST", "/users/12/data", &echoed},
    {"GET", "/jobs/17", &echoed},
    {"POST", "/client_commands", &command},
    {"POST", "/messaging", &message},
    {"POST", "/auth/client", &clientCheck},
    {"POST", "/auth/validate", &signedIn},
    {"POST", "/auth", &signIn},
    {"POST", "/auth/signup", &signedUp},
    {"POST", "/auth/confirm", &signedIn},
    {"DELETE", "/users/current", &noContent},
    {"GET", "/auth/info", &signedIn},
    {"GET", "/projects", &projects},
    {"GET", "/tasks", &tasks},
    {"POST", "/combined", &combined},
    {"GET", "/sites", &sites},
    {"GET", "/rules", &rules},
    {"POST", "/tasks/config", &addTaskFields},
    {"GET", "/tasks/7/edit", &editTaskFields},
    {"POST", "/tasks/config/values", &fieldValues},
    {"POST", "/tasks", &taskObject},
    {"POST", "/tasks/7", &taskObject},
    {"POST", "/organizations/request", &noContent},
    {"GET", "/organizations/wizard", &wizard},
    {"POST", "/organizations", &accepted},
    {"POST", "/users/12/time_entries", &echoed},
    {"GET", "/time_entries/te1", &echoed},
    {"DELETE", "/time_entries/te1", &noContent},
    {"GET", "/time_entries/te1/projects", &optionPage},
    {"GET", "/time_entries/te1/projects/5/tasks", &optionPage},
    {"POST", "/time_entries/te1/validate", &validation},
    {"POST", "/time_entries/te1", &accepted},
    {"POST", "/time_entries", &accepted},
    {"GET", "/things/new", &form},
    {"POST", "/things/new", &form},
    {"GET", "/things/42/edit", &form},
    {"POST", "/things/values", &form},
    {"POST", "/things/validate", &form},
    {"POST", "/things", &form},
    {"POST", "/things/42", &form},
    // error reports and screenshots
    {"POST", "/upload_ticket", &uploadTicket},
    // ---- account and web addresses of the backend ----
    {"POST", "/auth/get_web_token", &webToken},
    {"POST", "/client/push_token", &noContent},
};

} // namespace

void installServiceRoutes(FakeService& service)
{
    for (const Route& route : kRoutes) service.on(route.method, std::string("/api/v1") + route.path, route.handler);
    for (const SignInRoute& route : kSignInRoutes) service.on(route.method, route.path, route.handler);
}

} // namespace testing_service
