#include "server/NetworkAccessDetail.h"

#include "core/Exception.h"
#include "core/HttpError.h"
#include "core/Log.h"
#include "core/Notification.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace NetworkAccess {
namespace {

int progressTrampoline(void* monitor, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                       curl_off_t uploaded)
{
    return monitorProgressFunction(*static_cast<MonitorProgress*>(monitor), static_cast<double>(downloadTotal),
                                   static_cast<double>(downloaded), static_cast<double>(uploadTotal),
                                   static_cast<double>(uploaded));
}

// Response-header subscriptions by lower-case name; entries live until the process ends.
struct HeaderRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<HeaderNotification>> entries;
};
HeaderRegistry& headerRegistry()
{
    static HeaderRegistry registry;
    return registry;
}

void notifyHeaderSubscribers(const ptree& headers)
{
    std::vector<std::pair<std::string, std::shared_ptr<HeaderNotification>>> entries;
    {
        auto& registry = headerRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        entries.assign(registry.entries.begin(), registry.entries.end());
    }
    for (const auto& [name, notification] : entries) {
        auto found = headers.find(name);
        if (found != headers.not_found()) notification->notify(name, ptree(found->second));
    }
}

// Logs why a declared JSON or XML body did not parse.
void logParseFailure(const std::string& contentType, const std::string& body, const char* xmlLine)
{
    const bool json = HttpError::MediaType(contentType) == "application/json";
    try {
        ptree ignored;
        std::istringstream in(body);
        if (json)
            boost::property_tree::read_json(in, ignored);
        else
            boost::property_tree::read_xml(in, ignored);
    } catch (const std::exception& e) {
        if (json)
            LOG_ERROR_EX(e, "Error parsing JSON response");
        else
            LOG_ERROR_EX(e, xmlLine);
    }
}

// The body as the parsers may read it: one nested deeper than they should recurse reads as unparsable.
HttpError::ParsedBody parseBounded(const std::string& contentType, const std::string& body)
{
    const std::string type = HttpError::MediaType(contentType);
    if ((type == "application/json" || type == "application/xml") &&
        nestingDepth(body, type == "application/xml") > kMaxReplyDepth) {
        HttpError::ParsedBody refused;
        refused.failed = true;
        return refused;
    }
    return HttpError::ParseBody(contentType, body);
}

} // namespace

std::string redactUrl(const std::string& url)
{
    static const std::string marker = "X-Kestrion-Auth=";
    const auto at = url.find(marker);
    if (at == std::string::npos) return url;
    const auto start = at + marker.size();
    const auto end = url.find('&', start);
    return url.substr(0, start) + "<redacted>" + (end == std::string::npos ? "" : url.substr(end));
}

HeaderNotification& ResponseHeaderSignal(const std::string& name)
{
    auto& registry = headerRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto& entry = registry.entries[name];
    if (!entry) entry = std::make_shared<HeaderNotification>();
    return *entry;
}

bool isRevocationFailure(CURLcode result, const std::string& errorText)
{
    return result == CURLE_SSL_CONNECT_ERROR &&
        (errorText.find("0x80092013") != std::string::npos || errorText.find("0x80092012") != std::string::npos);
}

void handleResponse(CURL* handle, const std::string& requestUrl, std::stringstream* body, ResponseTree& response,
                    TransferProgress* progress)
{
    applyCurrentProxy(handle, requestUrl);
    const std::string url = redactUrl(requestUrl);
    applyCaBundle(handle);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    MonitorProgress monitor(url, progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &progressTrampoline);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &monitor);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response.headers);

    CURLcode result = curl_easy_perform(handle);
    // The revocation server could not be reached: this request only is sent once more without the check.
    if (isRevocationFailure(result, errorText)) {
        LOG_AUDIT("(SSL_INIT) "
                  << "Disable revocation checks (cannot reach server) : " << errorText);
        if (curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE)) == CURLE_OK) {
            errorText[0] = '\0';
            response.headers.clear();
            result = curl_easy_perform(handle);
        } else {
            LOG_ERROR("Cannot enable NO_REVOKE");
        }
    }
    // The buffer lives on this frame only.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    LOG_DEBUG("Check CURL Response");

    long status = 0;
    if (result != CURLE_OK || curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        const double uploaded = monitor.uploaded;
        const double downloaded = monitor.downloaded;
        const double uploadTotal = monitor.uploadTotal;
        const double downloadTotal = monitor.downloadTotal;
        const std::string curlText = curl_easy_strerror(result);
        LOG_TRACE(
            "Network Error: code=" << result << " message=" << curlText << " errbuff=" << errorText << " detail="
                                   << HttpError::TransmissionDetail(uploaded, uploadTotal, downloaded, downloadTotal));
        HttpError::ThrowNetworkError(url, static_cast<unsigned int>(result), curlText, errorText, uploaded, uploadTotal,
                                     downloaded, downloadTotal);
    }

    notifyHeaderSubscribers(response.headers);

    const char* type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
    const std::string contentType = type ? type : "";
    LOG_DEBUG("Response: " << status << " Type: " << contentType);

    if (HttpError::IsSuccess(static_cast<unsigned int>(status))) {
        if (body == nullptr) return;
        const std::string text = body->str();
        // No content is an empty tree, whatever media type the reply names.
        if (status == 204 || text.empty()) return;
        HttpError::ParsedBody parsed = parseBounded(contentType, text);
        if (parsed.failed) {
            if (nestingDepth(text, HttpError::MediaType(contentType) == "application/xml") > kMaxReplyDepth)
                LOG_ERROR("Error parsing response: nested deeper than " << kMaxReplyDepth << " levels");
            else
                logParseFailure(contentType, text, "Error parsing XML response");
            HttpError::ThrowBadResponse(url);
        }
        response.body = std::move(parsed.tree);
        return;
    }

    HttpError::Response reply;
    reply.url = url;
    reply.status = static_cast<unsigned int>(status);
    reply.contentType = contentType;
    if (body != nullptr) {
        reply.body = body->str();
        if (nestingDepth(reply.body, HttpError::MediaType(contentType) == "application/xml") > kMaxReplyDepth) {
            // Too deep to parse: the status still decides the class, the body is only kept as text.
            LOG_ERROR("Error parsing response: nested deeper than " << kMaxReplyDepth << " levels");
            reply.contentType.clear();
        } else if (HttpError::ParseBody(contentType, reply.body).failed) {
            logParseFailure(contentType, reply.body, "Error parsing XML response:");
        }
    }
    reply.location = response.headers.get<std::string>(ptree::path_type("location", '\0'), "");
    try {
        HttpError::ThrowForStatus(reply);
    } catch (const Exception::ServerError& error) {
        const std::string* message = boost::get_error_info<Exception::tag_http_error_message>(error);
        LOG_DEBUG("Server Error: Discard=" << (HttpError::DiscardRequested(error) ? 1 : 0)
                                           << " message: " << (message ? *message : std::string()));
        throw;
    }
}

} // namespace NetworkAccess
