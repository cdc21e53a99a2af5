#include "DemoService.h"

#include <nlohmann/json.hpp>

#include <boost/filesystem.hpp>

#include <cctype>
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
const std::size_t kFileLimit = 1u << 20; // the tickets' "max_size"
const std::size_t kStoreLimit = 256u << 20; // bytes kept under "storage/"; later files are taken, not kept

namespace fs = boost::filesystem;

// The port this folder's service listened on last time; 0 when none is remembered.
int rememberedPort(const std::string& folder)
{
    std::ifstream in((fs::path(folder) / "port").string());
    char text[8] = {};
    in.read(text, sizeof text - 1);
    int port = 0;
    for (const char* c = text; *c >= '0' && *c <= '9' && port < 65536; ++c) port = port * 10 + (*c - '0');
    return port > 0 && port < 65536 ? port : 0;
}

// The fields of a multipart form ("name" -> content), empty when the body is not one.
std::map<std::string, std::string> formFields(const RecordedRequest& request)
{
    std::map<std::string, std::string> fields;
    const std::string type = request.header("content-type");
    const std::size_t boundaryAt = type.find("boundary=");
    if (boundaryAt == std::string::npos) return fields;
    std::string boundary = type.substr(boundaryAt + 9);
    if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
    boundary = "--" + boundary;
    std::size_t at = request.body.find(boundary);
    while (at != std::string::npos) {
        const std::size_t start = at + boundary.size();
        const std::size_t next = request.body.find(boundary, start);
        if (next == std::string::npos) break;
        const std::string part = request.body.substr(start, next - start);
        const std::size_t bodyAt = part.find("\r\n\r\n");
        const std::size_t nameAt = part.find("name=\"");
        if (bodyAt != std::string::npos && nameAt != std::string::npos && nameAt < bodyAt &&
            part.size() >= bodyAt + 6) {
            const std::string name = part.substr(nameAt + 6, part.find('"', nameAt + 6) - nameAt - 6);
            fields[name] = part.substr(bodyAt + 4, part.size() - bodyAt - 4 - 2); // without the closing CRLF
        }
        at = next;
    }
    return fields;
}

// An object key as one file name: letters, digits, '.', '-' and '_' stay, every other byte becomes '_'.
std::string fileNameOf(const std::string& key)
{
    std::string name;
    for (const unsigned char c : key)
        name += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    if (name.empty() || name[0] == '.') name.insert(0, "_");
    return name;
}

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
                                   R"("settings":{"screenshot_frequency":"3","idle_timeout":"300","keep_idle":"1",)"
                                   R"("location_tracking":"false","app_and_url_tracking":"2"},)"
                                   R"("features":["projects"],"time_zone":"UTC"}],)"
                                   R"("projects":[{"id":"5","name":")") +
                           DemoService::kProjectName +
                           R"(","organization_id":"3","settings":{"allow_project_tracking":"true",)"
                           R"("input_tracking":"true"}}],"tasks":[]})")
        .header("ETag", kCombinedTag);
}

} // namespace

DemoService::DemoService(const std::string& folder, bool tls, Peers peers)
    : pki_(TestPki::Generate("Kestrion Demo CA")),
      service_(FakeService::Options{tls, &pki_, false, rememberedPort(folder), "127.0.0.1", peers})
{
    fs::create_directories(folder);
    std::ofstream((fs::path(folder) / "port").string(), std::ios::trunc) << service_.port() << "\n";
    caFile_ = (fs::path(folder) / "demo-ca.pem").string();
    pki_.writeCa(caFile_);
    journalFile_ = (fs::path(folder) / "received.jsonl").string();
    boost::system::error_code error;
    journalBytes_ = static_cast<std::size_t>(fs::file_size(journalFile_, error));
    if (error) journalBytes_ = 0;
    if (journalBytes_ >= kJournalLimit) {
        fs::rename(journalFile_, journalFile_ + ".1", error);
        journalBytes_ = 0;
    }
    storeFolder_ = (fs::path(folder) / "storage").string();
    fs::create_directories(storeFolder_);
    fs::permissions(storeFolder_, fs::owner_all, error); // pictures of a person's screen
    for (fs::directory_iterator it(storeFolder_, error), end; !error && it != end; ++it)
        storedBytes_ += static_cast<std::size_t>(fs::file_size(it->path(), error));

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
    service_.on("POST", "/storage/", [this](const RecordedRequest& request) { return store(request); });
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

Reply DemoService::store(const RecordedRequest& request)
{
    const auto fields = formFields(request);
    const auto key = fields.find("key");
    const auto file = fields.find("file");
    if (key == fields.end() || key->second.empty() || file == fields.end())
        return Reply::Text(400, "<Error><Code>InvalidArgument</Code><Message>a key and a file</Message></Error>",
                           "application/xml");
    if (file->second.size() > kFileLimit)
        return Reply::Text(400, "<Error><Code>EntityTooLarge</Code><Message>past max_size</Message></Error>",
                           "application/xml");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (storedBytes_ + file->second.size() <= kStoreLimit) {
            storedBytes_ += file->second.size();
            std::ofstream((fs::path(storeFolder_) / fileNameOf(key->second)).string(),
                          std::ios::binary | std::ios::trunc)
                << file->second;
        }
    }
    // The client asks whether an object exists before it uploads it again.
    service_.reply("HEAD", "/storage/" + key->second, Reply::Status(200));
    return Reply::Status(204);
}

void DemoService::write(const RecordedRequest& request, const Reply& reply, bool upload)
{
    const bool ok = reply.status >= 200 && reply.status < 300;
    nlohmann::json line = {{"method", request.method}, {"path", request.path}, {"status", reply.status}};
    if (isSignIn(request)) {
        line["body"] = "(not kept)";
    } else if (request.path == "/storage/" && request.method == "POST") {
        const auto fields = formFields(request);
        line["key"] = fields.count("key") ? fields.at("key") : "";
        line["body"] = "(a file of " + std::to_string(fields.count("file") ? fields.at("file").size() : 0) + " bytes)";
    } else {
        line["body"] = request.body.substr(0, kBodyLimit);
        if (request.body.size() > kBodyLimit) line["truncated"] = request.body.size();
    }
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    std::lock_guard<std::mutex> lock(mutex_);
    if (upload && ok) ++acknowledged_[request.path.substr(7)];
    if (ok && request.method == "POST" && request.path == "/storage/") ++acknowledged_["/storage/"];
    if (journalBytes_ + text.size() > kJournalLimit) return;
    journalBytes_ += text.size();
    std::ofstream(journalFile_, std::ios::app | std::ios::binary) << text;
}

} // namespace testing_service
