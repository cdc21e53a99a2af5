// The transport's inner pieces, shared by its source files and reachable by its tests.
#pragma once
#include "server/NetworkAccess.h"
#include "server/ReplyDepth.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <curl/curl.h>

#include <chrono>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace NetworkAccess {

// ---- handles ----

// A reset easy handle borrowed from the process-wide pool for one request; given back (reset) when it ends.
class EasyHandle {
public:
    EasyHandle();
    ~EasyHandle();
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;
    CURL* get() const { return handle_; }

private:
    CURL* handle_;
};
// Frees the idle handles of the pool (their connections close).
void releasePooledHandles();

// A libcurl header list, freed with the guard.
class HeaderList {
public:
    HeaderList() = default;
    ~HeaderList() { curl_slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    void append(const std::string& line);
    curl_slist* get() const { return list_; }
    bool empty() const { return list_ == nullptr; }

private:
    curl_slist* list_ = nullptr;
};

// A libcurl mime form, freed with the guard.
class MimeForm {
public:
    explicit MimeForm(CURL* handle) : mime_(curl_mime_init(handle)) {}
    ~MimeForm() { curl_mime_free(mime_); }
    MimeForm(const MimeForm&) = delete;
    MimeForm& operator=(const MimeForm&) = delete;
    curl_mime* get() const { return mime_; }

private:
    curl_mime* mime_;
};

// Calls the credentials and installs their lines as the request's header list (nothing when they add none).
void applyCredentials(CURL* handle, const std::string& method, const std::string& url, const std::string& body,
                      const Credentials& credentials, HeaderList& headers);

// ---- data callbacks ----

// A stream and the bytes still to be sent from it.
struct LimitedRead {
    std::istream* stream;
    int64_t remaining;
};
size_t writeCallback(char* data, size_t size, size_t count, void* stream);
// A reply body collected in memory, and the bytes it may still take: a longer reply ends the transfer.
constexpr std::size_t kMaxReplyBytes = 32u << 20;
// The plain-http answer of the client check is read for two short fields.
constexpr std::size_t kMaxPlainAnswerBytes = 4096;
struct BodySink {
    std::ostream* stream;
    std::size_t remaining;
};
size_t boundedWriteCallback(char* data, size_t size, size_t count, void* sink);
void setBodySink(CURL* handle, BodySink& sink);
size_t streamReader(char* buffer, size_t size, size_t count, void* stream);
size_t limitedReader(char* buffer, size_t size, size_t count, void* limited);
size_t headerCallback(char* data, size_t size, size_t count, void* headers);
void setWriteStream(CURL* handle, std::ostream& stream);
// Stores one header line ("Name:  value\r\n") in the tree under the lower-case name; lines without ":" are skipped.
void storeHeaderLine(const std::string& line, ptree& headers);

// ---- watchdog ----

struct MonitorProgress {
    MonitorProgress(std::string url, TransferProgress* progress, CURL* handle = nullptr);
    std::string url;
    // The request's handle, asked before each call whether the request has been issued (null: never asked).
    CURL* handle;
    // The request line and headers went out.
    bool requestIssued = false;
    // When the request's stop (the thread's interruption, or a RequestStop) was first seen after it went out whole.
    std::optional<std::chrono::steady_clock::time_point> stopSeenAt;
    // The watchdog ended the transfer for its silence.
    bool stalled = false;
    double downloaded = 0;
    double downloadTotal = 0;
    double uploaded = 0;
    double uploadTotal = 0;
    boost::posix_time::ptime startTime;
    boost::posix_time::ptime lastTraffic;
    boost::posix_time::ptime lastWarning;
    TransferProgress* progress;
};
// 0 goes on, 1 ends the transfer: no traffic for more than 60 s, a stop of the request (the thread's interruption
// requested, or a RequestStop of the thread asked), or the caller's progress callback said false. A stop ends a
// request at once until it has gone out whole; after that the service may have acted on it, so its reply is
// awaited for the reply grace (real time, whatever the clock seam says), and a reply whose declared length has
// come in whole is never cut.
int monitorProgressFunction(MonitorProgress& monitor, double downloadTotal, double downloaded, double uploadTotal,
                            double uploaded);
// Why a failed transfer got no answer although the server took its connection, nothing of a reply having come: the
// watchdog ended it for its silence, the connect time-out ran out in the TLS handshake, or the server closed it
// without a line of a reply. Empty otherwise.
std::string unansweredText(CURL* handle, CURLcode result, const MonitorProgress& monitor);
// How long a stopped request that went out whole waits for its reply: 5 s. Test seam: another grace (zero
// restores it).
std::chrono::milliseconds replyGrace();
void setReplyGraceForTest(std::chrono::milliseconds grace);
// Test seam: called on the transfer's thread each time the watchdog has looked at a transfer's progress, before it
// judges it (null: none), so that a test can wait until a transfer's bytes are counted.
using ProgressObserver = void (*)(const MonitorProgress& monitor);
void setProgressObserverForTest(ProgressObserver observer);

// ---- proxy and certificates ----

// One proxy option as applyProxySettings sets it.
struct ProxyOption {
    CURLoption option;
    bool isText;
    long number;
    std::string text;
    bool operator==(const ProxyOption&) const = default;
};
std::vector<ProxyOption> proxyOptions(const ProxySettings& settings);
void applyProxySettings(CURL* handle, const ProxySettings& settings);
ProxySettings getSystemProxySettings(const std::string& url);
// The options of the current settings for a request to the URL, and applies them: for a URL whose host the address
// rule takes for this computer, the no-proxy list "*" alone.
std::vector<ProxyOption> currentProxyOptions(const std::string& url);
void applyCurrentProxy(CURL* handle, const std::string& url);
void applyCaBundle(CURL* handle);

// ---- schemes and redirects ----

// The protocols every request may use: "https", or "http,https" while plain http is allowed.
const char* requestProtocols();

// The protocols a redirect that libcurl follows may lead to: "https" from an https URL, else "http,https".
const char* redirectProtocols(const std::string& url);
// A Location value resolved against the URL it came from; empty when it is not a URL.
std::string resolveRedirect(const std::string& requestUrl, const std::string& location);
// Whether a redirect from requestUrl may be followed to target: https always, http only from http.
bool mayRedirect(const std::string& requestUrl, const std::string& target);
// Same scheme, host and port (the scheme's default when none is given).
bool sameOrigin(const std::string& a, const std::string& b);

// ---- response ----

// The URL as errors and log lines carry it: the value of a signature parameter ("X-Kestrion-Auth=", which holds
// the user's token) is replaced by "<redacted>".
std::string redactUrl(const std::string& url);

// Whether a failed TLS connect is the revocation server's failure, which one retry without revocation checks
// gets past.
bool isRevocationFailure(CURLcode result, const std::string& errorText);
// Whether the process asks for no revocation checks: set by the first request whose TLS connect failed with the
// revocation server's failure (that request is sent once more without the check).
bool revocationChecksOff();
// Test seams: what performs a prepared request (it learns whether the request asked for no revocation checks;
// null restores curl_easy_perform), and the revocation flag back to its start value.
using PerformFunction = CURLcode (*)(CURL* handle, bool noRevocationChecks, char* errorText);
void setPerformForTest(PerformFunction function);
void resetRevocationChecksForTest();
// Performs the prepared request and interprets the reply (see NetworkAccess.h); body is null for DOWNLOAD.
// bodyLimit: the bound of the body's sink, which a transfer ended by it names.
void handleResponse(CURL* handle, const std::string& url, std::stringstream* body, ResponseTree& response,
                    TransferProgress* progress, std::size_t bodyLimit = kMaxReplyBytes);

// Test seam: the global start that Initialize calls (null restores curl_global_init).
void setGlobalInitForTest(CURLcode (*init)(long flags));

} // namespace NetworkAccess
