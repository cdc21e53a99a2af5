#include "DemoService.h"

#include <nlohmann/json.hpp>

#include <boost/filesystem.hpp>

#include <fstream>
#include <set>

namespace testing_service {
namespace {

// What the service acknowledges as received records (paths below "/api/v1").
bool isUpload(const RecordedRequest& request)
{
    static const std::set<std::string> uploads = {
        "/activities",      "/activities/applications", "/activities/urls", "/screens",
        "/notes",           "/locations",               "/locations/passive", "/client/settings",
        "/client/tracking_state", "/error_reports",
    };
    const std::string prefix = "/api/v1";
    if (request.method != "POST" || request.path.rfind(prefix, 0) != 0) return false;
    const std::string path = request.path.substr(prefix.size());
    return uploads.count(path) > 0 || (path.rfind("/tasks/", 0) == 0 && path.size() > 6 &&
                                       path.compare(path.size() - 6, 6, "/notes") == 0);
}

const std::size_t kJournalLimit = 64u << 20; // bytes; later requests are counted, not written
const std::size_t kBodyLimit = 64u << 10;

// Requests whose bodies carry a password or a code.
bool isSignIn(const RecordedRequest& request)
{
    return request.path == "/api/v1/auth" || request.path == "/oauth/token";
}

std::string demoUser()
{
    return std::string(R"({"status":"active","id":"12","name":"Demo User","email":")") + DemoService::kEmail +
        R"(","api_token":")" + DemoService::kPlainToken + R"(","has_orgs":"true",)"
        R"("settings":{"channel":"release","duration_format":"decimal"}})";
}

// The account's data as the delta feed delivers it: one organization with one project. A request that names
// the current entity tag gets 304.
constexpr const char* kCombinedTag = "\"demo-combined-1\"";
Reply combined(const RecordedRequest& request)
{
    if (request.header("if-none-match") == kCombinedTag || request.header("x-if-none-match") == kCombinedTag)
        return Reply::Status(304).header("ETag", kCombinedTag);
    return Reply::Json(200,
                       std::string(R"({"config":{"min_interval":"60","interval":"300"},)"
                                   R"("organizations":[{"id":"3","name":"Demo organization",)"
                                   R"("settings":{"screenshot_frequency":"0","idle_timeout":"300","keep_idle":"1",)"
                                   R"("location_tracking":"false","app_and_url_tracking":"2"},)"
                                   R"("features":["projects"],"time_zone":"UTC"}],)"
                                   R"("projects":[{"id":"5","name":")") +
                           DemoService::kProjectName +
                           R"(","organization_id":"3","settings":{"allow_project_tracking":"true",)"
                           R"("input_tracking":"true"}}],"tasks":[]})")
        .header("ETag", kCombinedTag);
}

} // namespace

DemoService::DemoService(const std::string& folder, bool tls)
    : pki_(TestPki::Generate("Kestrion Demo CA")), service_(FakeService::Options{tls, &pki_, false})
{
    boost::filesystem::create_directories(folder);
    caFile_ = (boost::filesystem::path(folder) / "demo-ca.pem").string();
    pki_.writeCa(caFile_);
    journalFile_ = (boost::filesystem::path(folder) / "received.jsonl").string();
    std::ofstream(journalFile_, std::ios::trunc);

    installServiceRoutes(service_);
    service_.on("POST", "/api/v1/auth", [this](const RecordedRequest& request) {
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        const bool demo = body.is_object() && body.value("email", "") == kEmail && body.value("password", "") == kPassword;
        if (!demo) return Reply::Json(401, R"({"error":"invalid"})");
        std::lock_guard<std::mutex> lock(mutex_);
        ++signIns_;
        return Reply::Json(200, demoUser());
    });
    service_.on("POST", "/api/v1/combined", &combined);
    signIn_.install(service_);
    const auto signedInUser = [this](const RecordedRequest& request) {
        return signIn_.signedIn(request) ? Reply::Json(200, demoUser()) : Reply::Json(401, R"({"error":"invalid"})");
    };
    service_.on("POST", "/api/v1/auth/validate", signedInUser);
    service_.on("GET", "/api/v1/auth/info", signedInUser);
    service_.observe([this](const RecordedRequest& request, const Reply& reply) {
        write(request, reply, isUpload(request));
    });
}

DemoService::~DemoService() { service_.stop(); }

std::map<std::string, std::size_t> DemoService::acknowledged() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return acknowledged_;
}

std::size_t DemoService::signIns() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return signIns_;
}

void DemoService::write(const RecordedRequest& request, const Reply& reply, bool upload)
{
    const bool ok = reply.status >= 200 && reply.status < 300;
    nlohmann::json line = {{"method", request.method}, {"path", request.path}, {"status", reply.status}};
    if (isSignIn(request)) {
        line["body"] = "(not kept)";
    } else {
        line["body"] = request.body.substr(0, kBodyLimit);
        if (request.body.size() > kBodyLimit) line["truncated"] = request.body.size();
    }
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    std::lock_guard<std::mutex> lock(mutex_);
    if (upload && ok) ++acknowledged_[request.path.substr(7)];
    if (journalBytes_ + text.size() > kJournalLimit) return;
    journalBytes_ += text.size();
    std::ofstream(journalFile_, std::ios::app | std::ios::binary) << text;
}

} // namespace testing_service
