#include "TransportBench.h"

#include "core/Exception.h"
#include "core/Log.h"
#include "server/NetworkAccess.h"

#include <boost/core/demangle.hpp>
#include <boost/property_tree/ptree.hpp>

#include <typeinfo>

#include <vector>

namespace bench_support {

namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

} // namespace

std::unique_ptr<testing_service::FakeService> activityService()
{
    Log::SetLevel(Log::ERROR);
    NetworkAccess::Initialize();
    // The double speaks plain HTTP on this machine, as a plain-HTTP server a user configured.
    NetworkAccess::AllowPlainHttp(true);
    auto service = std::make_unique<testing_service::FakeService>();
    service->reply("POST", "/api/v1/activities", testing_service::Reply::Json(201, "{}"));
    return service;
}

boost::property_tree::ptree activityRecord()
{
    boost::property_tree::ptree body;
    body.put("activity.project_id", "1234");
    body.put("activity.starts_at", "2026-03-01T09:00:00Z");
    for (const char* key : {"keyboard", "mouse", "overall", "tracked", "flags"})
        body.put(std::string("activity.") + key, "60");
    body.put("activity.source", "desktop");
    return body;
}

std::string failureText(const std::exception& error)
{
    if (const auto* text = boost::get_error_info<Exception::tag_curl_error_message>(error)) return *text;
    if (const auto* status = boost::get_error_info<Exception::tag_http_result_code>(error))
        return "HTTP " + std::to_string(*status);
    return boost::core::demangle(typeid(error).name());
}

BarePost::BarePost() : handle(curl_easy_init()) {}

BarePost::~BarePost() { curl_easy_cleanup(handle); }

bool BarePost::operator()(const Kestrion::ServerCredentials& signer, const std::string& url, const std::string& json)
{
    std::vector<std::string> lines;
    signer.AddHeaders(lines, "POST", url, "");
    curl_slist* headers = nullptr;
    for (const auto& line : lines) headers = curl_slist_append(headers, line.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*"); // as the transport reaches this computer
    const bool sent = curl_easy_perform(handle) == CURLE_OK;
    curl_slist_free_all(headers);
    return sent;
}

} // namespace bench_support
