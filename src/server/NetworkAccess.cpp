#include "server/NetworkAccessDetail.h"

#include "core/DataUtil.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/RankedMutex.h"
#include "model/JsonWriter.h"
#include "platform/SharedWork.h"

#include <mutex>

namespace NetworkAccess {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
// Requests that follow redirects stop after this many.
constexpr long kMaxRedirects = 10;

// The URL as log lines show it: a query the caller put in it is left out.
std::string logged(const std::string& url) { return url.substr(0, url.find('?')); }

std::string withQuery(const std::string& url, const std::string& query)
{
    if (query.empty()) return url;
    return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

void installHeaders(CURL* handle, const HeaderList& headers)
{
    if (!headers.empty()) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
}

void commonOptions(CURL* handle, const std::string& requestUrl)
{
    curl_easy_setopt(handle, CURLOPT_URL, requestUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
}

void conditional(HeaderList& headers, const std::string& etag)
{
    if (etag.empty()) return;
    headers.append("If-None-Match: " + etag);
    headers.append("X-If-None-Match: " + etag);
}

std::string replyEtag(const ptree& headers)
{
    std::string tag = headers.get<std::string>(ptree::path_type("x-etag", '\0'), "");
    if (tag.empty()) tag = headers.get<std::string>(ptree::path_type("etag", '\0'), "");
    return tag;
}

void addTextParts(curl_mime* mime, const ptree& parameters)
{
    for (const auto& [key, child] : parameters) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, key.c_str());
        const std::string& value = child.data();
        curl_mime_data(part, value.data(), value.size());
    }
}

void followRedirects(CURL* handle, const std::string& url)
{
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols(url));
}

// The set-up every request shares: a pooled handle, the credentials' lines signed over method, URL and the
// query (the body text of GET, HEAD, DELETE and DOWNLOAD), the entity-tag condition, one extra header line,
// the URL with its query, the connect time-out, and the reply body collected in memory (bounded) or written
// to the caller's stream.
class Request {
public:
    Request(const std::string& method, const Credentials& credentials, const std::string& url, std::string query,
            const std::string* etag = nullptr, const char* extraHeader = nullptr, const char* logName = nullptr,
            std::ostream* output = nullptr, std::size_t maxBytes = kMaxReplyBytes)
        : requestUrl_(withQuery(url, query)), download_(output != nullptr), maxBytes_(maxBytes), sink_{&body_, maxBytes}
    {
        LOG_DEBUG((logName ? logName : method.c_str()) << " " << logged(url));
        applyCredentials(handle_.get(), method, url, query, credentials, headers_);
        if (etag) conditional(headers_, *etag);
        if (extraHeader) headers_.append(extraHeader);
        installHeaders(handle_.get(), headers_);
        commonOptions(handle_.get(), requestUrl_);
        if (output) {
            setWriteStream(handle_.get(), *output);
        } else {
            setBodySink(handle_.get(), sink_);
        }
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    CURL* handle() const { return handle_.get(); }

    // Sends the request; the reply's entity tag goes into etag after a success. errorUrl: the URL that errors
    // name, when not the request URL.
    ptree perform(std::string* etag = nullptr, const std::string& errorUrl = std::string(),
                  TransferProgress* progress = nullptr)
    {
        Kestrion::AssertNoLockHeld("sending a request");
        ResponseTree response;
        handleResponse(handle_.get(), errorUrl.empty() ? requestUrl_ : errorUrl, download_ ? nullptr : &body_, response,
                       progress, maxBytes_);
        if (etag) *etag = replyEtag(response.headers);
        return std::move(response.body);
    }

private:
    EasyHandle handle_;
    HeaderList headers_;
    std::string requestUrl_;
    bool download_;
    std::size_t maxBytes_;
    std::stringstream body_;
    BodySink sink_;
};

CURLcode (*globalInit)(long) = &curl_global_init;
Kestrion::RankedMutex<> initMutex{Kestrion::LockRank::NetworkInit};
bool initialized = false;

} // namespace

const NullCredentials& NullCredentials::Instance()
{
    static const NullCredentials instance;
    return instance;
}

bool isNullCredentials(const Credentials& credentials) { return &credentials == &NullCredentials::Instance(); }

void setGlobalInitForTest(CURLcode (*init)(long))
{
    Kestrion::LockGuard lock(initMutex);
    globalInit = init ? init : &curl_global_init;
    initialized = false;
}

void Initialize()
{
    Kestrion::LockGuard lock(initMutex);
    if (initialized) return;
    const CURLcode result = globalInit(CURL_GLOBAL_ALL);
    if (result != CURLE_OK) {
        const std::string text = curl_easy_strerror(result);
        LOG_ERROR("libcurl cound not be initialized.");
        LOG_ERROR("  Code: " << result << " - " << text);
        BOOST_THROW_EXCEPTION(Exception::NetworkError()
                              << Exception::tag_curl_result_code(static_cast<unsigned int>(result))
                              << Exception::tag_curl_error_message("error: " + text));
    }
    initialized = true;
    // libcurl's start had its TLS library register its clean-up at the exit, which frees what the library's
    // thread-exit handler uses: the shared work, whose threads may have used it, is stopped before that.
    static std::once_flag exitOrdered;
    std::call_once(exitOrdered, &Kestrion::StopSharedWorkBeforeTheExitHandlersSoFar);
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    LOG_INFO("CURL Version: " << info->version);
    LOG_INFO("     Host: " << info->host);
    LOG_INFO("     IPV6 Support: " << ((info->features & CURL_VERSION_IPV6) ? "Yes" : "No"));
}

void Cleanup()
{
    releasePooledHandles();
    curl_global_cleanup();
}

std::string QueryString(const ptree& parameters)
{
    std::string query;
    for (const auto& [key, child] : parameters) {
        char* name = curl_easy_escape(nullptr, key.data(), static_cast<int>(key.size()));
        char* value = curl_easy_escape(nullptr, child.data().data(), static_cast<int>(child.data().size()));
        if (!query.empty()) query += '&';
        query += std::string(name ? name : "") + "=" + (value ? value : "");
        curl_free(name);
        curl_free(value);
    }
    return query;
}

std::string ToJson(const ptree& tree)
{
    std::ostringstream text;
    json_parser::write_json(text, tree, true);
    std::string json = text.str();
    if (json.empty() || json.back() != '\n') json += '\n';
    return json;
}

ptree GET(const Credentials& credentials, const std::string& url, std::string& etag, const ptree& parameters)
{
    Request request("GET", credentials, url, QueryString(parameters), &etag);
    curl_easy_setopt(request.handle(), CURLOPT_FORBID_REUSE, 1L);
    return request.perform(&etag);
}

ptree GET(const Credentials& credentials, const std::string& url, const ptree& parameters)
{
    std::string etag;
    return GET(credentials, url, etag, parameters);
}

ptree POST(const Credentials& credentials, const std::string& url, std::string& etag, const ptree& parameters)
{
    Request request("POST", credentials, url, "", &etag);
    MimeForm form(request.handle());
    addTextParts(form.get(), parameters);
    curl_easy_setopt(request.handle(), CURLOPT_MIMEPOST, form.get());
    return request.perform(&etag);
}

ptree POST(const Credentials& credentials, const std::string& url, const ptree& parameters)
{
    std::string etag;
    return POST(credentials, url, etag, parameters);
}

ptree DELETE(const Credentials& credentials, const std::string& url, const ptree& parameters)
{
    Request request("DELETE", credentials, url, QueryString(parameters));
    curl_easy_setopt(request.handle(), CURLOPT_CUSTOMREQUEST, "DELETE");
    return request.perform();
}

namespace {

ptree jsonRequest(const std::string& method, const Credentials& credentials, const std::string& url,
                  const std::string& json, const char* protocols = nullptr, std::size_t maxBytes = kMaxReplyBytes)
{
    Request request(method, credentials, url, "", nullptr, "Content-Type: application/json", nullptr, nullptr,
                    maxBytes);
    if (protocols) curl_easy_setopt(request.handle(), CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(request.handle(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(request.handle(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
    curl_easy_setopt(request.handle(), CURLOPT_POSTFIELDS, json.data());
    return request.perform();
}

} // namespace

ptree JsonRequest(const std::string& method, const Credentials& credentials, const std::string& url,
                  const std::string& json)
{
    return jsonRequest(method, credentials, url, json);
}

ptree JsonPOSTOverPlainHttp(const std::string& url, const ptree& tree)
{
    return jsonRequest("POST", NullCredentials::Instance(), url, ToJson(tree), "http,https", kMaxPlainAnswerBytes);
}

ptree JsonPOST(const Credentials& credentials, const std::string& url, const ptree& tree)
{
    return JsonRequest("POST", credentials, url, ToJson(tree));
}

ptree JsonPOSTText(const Credentials& credentials, const std::string& url, const std::string& json)
{
    return JsonRequest("POST", credentials, url, json);
}

ptree JsonPUT(const Credentials& credentials, const std::string& url, const ptree& tree)
{
    return JsonRequest("PUT", credentials, url, ToJson(tree));
}

ptree JsonDELETE(const Credentials& credentials, const std::string& url, const ptree& tree)
{
    return JsonRequest("DELETE", credentials, url, ToJson(tree));
}

namespace {

// libcurl would carry the credentials' lines wherever a redirect points: a signed HEAD follows its redirects
// here, signed again for the same origin and unsigned for another.
bool head(const Credentials& credentials, const std::string& url, const ptree& parameters, long redirectsLeft)
{
    const std::string query = QueryString(parameters);
    try {
        Request request("HEAD", credentials, url, query);
        curl_easy_setopt(request.handle(), CURLOPT_NOBODY, 1L);
        if (isNullCredentials(credentials)) followRedirects(request.handle(), url);
        request.perform(nullptr, url);
        return true;
    } catch (const Exception::MovedError& moved) {
        if (isNullCredentials(credentials) || moved.location().empty() || redirectsLeft <= 0) throw;
        const std::string target = resolveRedirect(withQuery(url, query), moved.location());
        if (target.empty() || !mayRedirect(url, target)) throw;
        const Credentials& next = sameOrigin(url, target) ? credentials : NullCredentials::Instance();
        return head(next, target, ptree(), redirectsLeft - 1);
    } catch (const Exception::NotFoundError&) {
        return false;
    }
}

} // namespace

bool HEAD(const Credentials& credentials, const std::string& url, const ptree& parameters)
{
    return head(credentials, url, parameters, kMaxRedirects);
}

bool HEADWithoutCredentials(const std::string& url, const ptree& parameters)
{
    return HEAD(NullCredentials::Instance(), url, parameters);
}

ptree PUT(const Credentials& credentials, const std::string& url, std::istream& input, int64_t length)
{
    Request request("PUT", credentials, url, "");
    LimitedRead limited{&input, length};
    curl_easy_setopt(request.handle(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(request.handle(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(request.handle(), CURLOPT_READFUNCTION, &limitedReader);
    curl_easy_setopt(request.handle(), CURLOPT_READDATA, &limited);
    return request.perform();
}

ptree POST(const Credentials& credentials, const std::string& url, const ptree& fields, const std::string& partName,
           std::istream& input, int64_t length)
{
    Request request("POST", credentials, url, "", nullptr, nullptr, "POST[file]");
    MimeForm form(request.handle());
    addTextParts(form.get(), fields);
    LimitedRead limited{&input, length};
    curl_mimepart* file = curl_mime_addpart(form.get());
    curl_mime_name(file, partName.c_str());
    curl_mime_filename(file, partName.c_str());
    curl_mime_type(file, "image/jpeg");
    curl_mime_data_cb(file, static_cast<curl_off_t>(length), &limitedReader, nullptr, nullptr, &limited);
    curl_easy_setopt(request.handle(), CURLOPT_MIMEPOST, form.get());
    return request.perform();
}

void DOWNLOAD(const Credentials& credentials, const std::string& url, const ptree& parameters, std::ostream& output,
              TransferProgress& progress)
{
    Request request("GET", credentials, url, QueryString(parameters), nullptr, nullptr, "DOWNLOAD", &output);
    followRedirects(request.handle(), url);
    curl_easy_setopt(request.handle(), CURLOPT_FORBID_REUSE, 1L);
    request.perform(nullptr, std::string(), progress ? &progress : nullptr);
}

} // namespace NetworkAccess
