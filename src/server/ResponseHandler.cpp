#include "server/NetworkAccessDetail.h"

#include "core/AfterLocks.h"
#include "core/Exception.h"
#include "core/HttpError.h"
#include "core/Log.h"
#include "core/Notification.h"
#include "core/RankedMutex.h"
#include "core/StringUtil.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <atomic>
#include <cstdio>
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
    Kestrion::RankedMutex<> mutex{Kestrion::LockRank::ResponseHeaders};
    std::map<std::string, std::shared_ptr<HeaderNotification>> entries;
};
HeaderRegistry& headerRegistry()
{
    static HeaderRegistry registry;
    return registry;
}

// Each watched header of the reply is announced once the request's thread holds no lock a notification may not
// be taken under (a token refresh, a discovery download): at once for any other request.
void notifyHeaderSubscribers(const ptree& headers)
{
    std::vector<std::pair<std::string, std::shared_ptr<HeaderNotification>>> entries;
    {
        auto& registry = headerRegistry();
        Kestrion::LockGuard lock(registry.mutex);
        entries.assign(registry.entries.begin(), registry.entries.end());
    }
    for (const auto& [name, notification] : entries) {
        auto found = headers.find(name);
        if (found == headers.not_found()) continue;
        Kestrion::AfterLocks::Run([notification = notification, name = name, value = ptree(found->second)] {
            notification->notify(name, value);
        });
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

// Set by the first request that met the revocation server's failure; every later request asks for no
// revocation checks.
std::atomic<bool> revocationOff{false};
std::atomic<PerformFunction> performOverride{nullptr};

CURLcode perform(CURL* handle, bool noRevocationChecks, char* errorText)
{
    const PerformFunction override = performOverride.load();
    return override ? override(handle, noRevocationChecks, errorText) : curl_easy_perform(handle);
}

bool askForNoRevocationChecks(CURL* handle)
{
    return curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE)) == CURLE_OK;
}

} // namespace

void setPerformForTest(PerformFunction function) { performOverride = function; }
void resetRevocationChecksForTest() { revocationOff = false; }
bool revocationChecksOff() { return revocationOff.load(); }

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
    Kestrion::LockGuard lock(registry.mutex);
    auto& entry = registry.entries[name];
    if (!entry) entry = std::make_shared<HeaderNotification>();
    return *entry;
}

std::string unansweredText(CURL* handle, CURLcode result, const MonitorProgress& monitor)
{
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 0 || monitor.downloaded > 0)
        return "";
    if (result == CURLE_ABORTED_BY_CALLBACK && monitor.stalled)
        return "the connection was taken and nothing came back for 60 s";
    // libcurl names the connection's local port once the server took it (none while the connect itself waits).
    long localPort = 0;
    if (result == CURLE_OPERATION_TIMEDOUT && curl_easy_getinfo(handle, CURLINFO_LOCAL_PORT, &localPort) == CURLE_OK &&
        localPort > 0)
        return "the connection was taken and the TLS handshake was not answered in time";
    // libcurl's "Empty reply from server": the connection ended before a whole line of a reply came.
    long headerBytes = 0;
    if (result == CURLE_GOT_NOTHING && curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headerBytes) == CURLE_OK &&
        headerBytes == 0)
        return "the connection was taken and closed without a reply";
    return "";
}

bool IsTlsFailure(const Exception::NetworkError& error)
{
    const unsigned* code = boost::get_error_info<Exception::tag_curl_result_code>(error);
    if (code == nullptr) return false;
    switch (static_cast<CURLcode>(*code)) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED: return true;
    default: return false;
    }
}

bool isRevocationFailure(CURLcode result, const std::string& errorText)
{
    return result == CURLE_SSL_CONNECT_ERROR &&
        (errorText.find("0x80092013") != std::string::npos || errorText.find("0x80092012") != std::string::npos);
}

void handleResponse(CURL* handle, const std::string& requestUrl, std::stringstream* body, ResponseTree& response,
                    TransferProgress* progress, std::size_t bodyLimit)
{
    applyCurrentProxy(handle, requestUrl);
    const std::string url = redactUrl(requestUrl);
    applyCaBundle(handle);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    MonitorProgress monitor(url, progress, handle);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &progressTrampoline);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &monitor);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response.headers);

    bool noRevocationChecks = revocationOff.load() && askForNoRevocationChecks(handle);
    CURLcode result = perform(handle, noRevocationChecks, errorText);
    // The revocation server could not be reached: this request is sent once more without the check, and so is
    // every later request of the process.
    if (!noRevocationChecks && isRevocationFailure(result, errorText)) {
        if (!revocationOff.exchange(true))
            LOG_AUDIT("(SSL_INIT) "
                      << "Disable revocation checks (cannot reach server) : " << errorText);
        if (askForNoRevocationChecks(handle)) {
            errorText[0] = '\0';
            response.headers.clear();
            noRevocationChecks = true;
            result = perform(handle, noRevocationChecks, errorText);
        } else {
            LOG_ERROR("Cannot enable NO_REVOKE");
        }
    }
    // The buffer lives on this frame only.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    LOG_DEBUG("Check CURL Response");

    long status = 0;
    if (result == CURLE_OK && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 0) {
        // No HTTP status: not an answer of any server, so its body is neither logged nor read.
        result = CURLE_UNSUPPORTED_PROTOCOL;
        std::snprintf(errorText, sizeof errorText, "%s", "the reply carries no HTTP status");
    }
    if (result == CURLE_WRITE_ERROR && body != nullptr && !body->bad()) {
        // The body's sink refused what went past its bound.
        std::snprintf(errorText, sizeof errorText, "the reply holds more than %zu bytes", bodyLimit);
    }
    if (result != CURLE_OK || status == 0) {
        const double uploaded = monitor.uploaded;
        const double downloaded = monitor.downloaded;
        const double uploadTotal = monitor.uploadTotal;
        const double downloadTotal = monitor.downloadTotal;
        const std::string curlText = curl_easy_strerror(result);
        LOG_TRACE(
            "Network Error: code=" << result << " message=" << curlText << " errbuff=" << errorText << " detail="
                                   << HttpError::TransmissionDetail(uploaded, uploadTotal, downloaded, downloadTotal));
        if (const std::string unanswered = unansweredText(handle, result, monitor); !unanswered.empty())
            HttpError::ThrowNoAnswer(url, static_cast<unsigned int>(result), curlText, unanswered, uploaded,
                                     uploadTotal, downloaded, downloadTotal);
        HttpError::ThrowNetworkError(url, static_cast<unsigned int>(result), curlText, errorText, uploaded, uploadTotal,
                                     downloaded, downloadTotal);
    }

    notifyHeaderSubscribers(response.headers);

    const char* type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
    const std::string contentType = type ? type : "";
    LOG_DEBUG("Response: " << status << " Type: " << StringUtil::LoggedPrefix(contentType));

    if (HttpError::IsSuccess(static_cast<unsigned int>(status))) {
        if (body == nullptr) return;
        const std::string text = body->str();
        // No content is an empty tree, whatever media type the reply names.
        if (status == 204 || text.empty()) return;
        BoundedBody read = parseBoundedBody(contentType, text);
        if (read.parsed.failed) {
            if (!read.refused.empty()) {
                LOG_ERROR("Error parsing response: the reply " << read.refused);
                HttpError::ThrowBadResponse(url, "the reply " + read.refused);
            }
            logParseFailure(contentType, text, "Error parsing XML response");
            HttpError::ThrowBadResponse(url);
        }
        response.body = std::move(read.parsed.tree);
        return;
    }

    HttpError::Response reply;
    reply.url = url;
    reply.status = static_cast<unsigned int>(status);
    reply.contentType = contentType;
    if (body != nullptr) reply.body = body->str();
    // An empty body is no body (a HEAD's never has one), whatever media type the reply names.
    if (!reply.body.empty()) {
        const BoundedBody read = parseBoundedBody(contentType, reply.body);
        if (!read.refused.empty()) {
            // Refused unread: the status still decides the class, the body is only kept as text.
            LOG_ERROR("Error parsing response: the reply " << read.refused);
            reply.contentType.clear();
        } else if (read.parsed.failed) {
            logParseFailure(contentType, reply.body, "Error parsing XML response:");
        }
    }
    reply.location = response.headers.get<std::string>(ptree::path_type("location", '\0'), "");
    try {
        HttpError::ThrowForStatus(reply);
    } catch (const Exception::ServerError& error) {
        const std::string* message = boost::get_error_info<Exception::tag_http_error_message>(error);
        LOG_DEBUG("Server Error: Discard=" << (HttpError::DiscardRequested(error) ? 1 : 0)
                                           << " message: " << StringUtil::LoggedPrefix(message ? *message : ""));
        throw;
    }
}

} // namespace NetworkAccess
