// The HTTP transport: every request of the system goes out through these free operations over libcurl.
//
//   NetworkAccess::Initialize();                                   // once, before the first request
//   ptree reply = NetworkAccess::JsonPOST(credentials, url, body); // blocks; throws an Exception:: class
//
// A request returns the reply body parsed by its content type (JSON or XML, else an empty tree) for 200, 201
// and 204; a failed transfer throws Exception::NetworkError (its Exception::NoAnswerError when the server took the
// connection and nothing came back in time, or closed it without a reply), any other status the
// Exception::ServerError subclass of core/HttpError.h with its tags. Any thread may send; a request ends early when
// no byte moves for more than 60 seconds, or when it is stopped (its thread interrupted through Boost.Thread, or a
// RequestStop of its thread asked: server/RequestStop.h): at once while the request has not gone out whole, else
// once its reply has not come within a few seconds (the service may have acted on it already).
//
// Easy handles are pooled: a request borrows a reset handle and gives it back, so a later request may reuse the
// connection (GET and DOWNLOAD close theirs after the transfer).
#pragma once
#include "settings/ProxySettings.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

template <class Signature>
class Notification;

namespace Exception {
class NetworkError;
}

namespace NetworkAccess {

using ptree = boost::property_tree::ptree;

// What a request is signed with: complete header lines ("Name: value", no line end) for one request.
class Credentials {
public:
    virtual ~Credentials() = default;
    // method as sent ("GET", "POST", "PUT", "DELETE", "HEAD"); url without the query string the transport
    // appends; body: the encoded query of GET, HEAD, DELETE and DOWNLOAD, empty for everything else.
    virtual void AddHeaders(std::vector<std::string>& lines, const std::string& method, const std::string& url,
                            const std::string& body) const = 0;
};

// Adds nothing; one process-wide instance for unsigned requests.
class NullCredentials : public Credentials {
public:
    void AddHeaders(std::vector<std::string>&, const std::string&, const std::string&,
                    const std::string&) const override
    {}
    static const NullCredentials& Instance();
};
bool isNullCredentials(const Credentials& credentials);

// The reply of one request: the parsed body and the headers (lower-case name -> trimmed value, last one wins).
struct ResponseTree {
    ptree body;
    ptree headers;
};

// A caller's progress callback: (download total, downloaded, upload total, uploaded); false ends the transfer.
using TransferProgress = std::function<bool(double, double, double, double)>;

// Library start and end. Initialize runs libcurl's global start once per process; a failure is logged and
// thrown as Exception::NetworkError (tag_curl_result_code, tag_curl_error_message) for the backend's start to
// report, and a later call tries again. Cleanup frees the pooled handles and ends libcurl.
void Initialize();
void Cleanup();

// Request operations. Each blocks until the transfer ends. An entity tag is sent as If-None-Match and
// X-If-None-Match when not empty and replaced by the reply's x-etag (else etag, else empty) after a success;
// on an exception it keeps its value.
ptree GET(const Credentials& credentials, const std::string& url, std::string& etag, const ptree& parameters);
ptree GET(const Credentials& credentials, const std::string& url, const ptree& parameters);
// A multipart/form-data POST with one text part per parameter; an empty form is still a POST.
ptree POST(const Credentials& credentials, const std::string& url, std::string& etag, const ptree& parameters);
ptree POST(const Credentials& credentials, const std::string& url, const ptree& parameters);
// Parameters go into the query string (and the signed body text), as for GET.
ptree DELETE(const Credentials& credentials, const std::string& url, const ptree& parameters);
// The body is sent as it stands with "Content-Type: application/json" as the last header line.
ptree JsonRequest(const std::string& method, const Credentials& credentials, const std::string& url,
                  const std::string& json);
ptree JsonPOST(const Credentials& credentials, const std::string& url, const ptree& tree);
ptree JsonPOSTText(const Credentials& credentials, const std::string& url, const std::string& json);
ptree JsonPUT(const Credentials& credentials, const std::string& url, const ptree& tree);
ptree JsonDELETE(const Credentials& credentials, const std::string& url, const ptree& tree);
// A JSON POST without credentials that may go over plain http whatever AllowPlainHttp says: its answer did not
// come over an authenticated channel, so it may only inform, and it is read only up to a few kilobytes.
ptree JsonPOSTOverPlainHttp(const std::string& url, const ptree& tree);
// Whether a request failed in its TLS set-up: the handshake, or the check of the server's certificate (which a
// wrong clock fails). A server that took the connection and did not answer is no such failure.
bool IsTlsFailure(const Exception::NetworkError& error);
// True for a success; false for 404. A redirect that libcurl did not follow is asked again, unsigned.
bool HEAD(const Credentials& credentials, const std::string& url, const ptree& parameters);
bool HEADWithoutCredentials(const std::string& url, const ptree& parameters);
// Uploads exactly length bytes read from the stream; a stream that ends early aborts the upload.
ptree PUT(const Credentials& credentials, const std::string& url, std::istream& input, int64_t length);
// The fields as text parts, then one file part (name and file name = partName, type "image/jpeg") streamed
// from the input, length bytes.
ptree POST(const Credentials& credentials, const std::string& url, const ptree& fields, const std::string& partName,
           std::istream& input, int64_t length);
// GET that follows redirects and writes the body (an error body too) into the output stream.
void DOWNLOAD(const Credentials& credentials, const std::string& url, const ptree& parameters, std::ostream& output,
              TransferProgress& progress);

// The tree as indented JSON through the system's JSON writer, with a final line end.
std::string ToJson(const ptree& tree);
// "k1=v1&k2=v2" of the top-level children, each escaped by libcurl (RFC 3986 unreserved characters stay).
std::string QueryString(const ptree& parameters);

// The subscribers of a response header (lower-case name): told, on the requesting thread, of every reply that
// carries it, before its status is looked at. The notification lives until the process ends.
using HeaderNotification = Notification<void(const std::string&, const ptree&)>;
HeaderNotification& ResponseHeaderSignal(const std::string& name);

// URL schemes. Every request may use https, and http only while the configured server is itself plain http
// (set with the server's address); any other scheme (file, ftp, gopher, ...) fails at once with
// Exception::NetworkError, before anything is opened.
void AllowPlainHttp(bool allowed);
bool PlainHttpAllowed();
// Whether a URL from a reply may be requested: https, or http while plain http is allowed.
bool IsAllowedUrl(const std::string& url);
// Logs and throws Exception::BadResponseError (naming what) unless IsAllowedUrl.
void CheckReplyUrl(const std::string& url, const std::string& what);

// Proxy and certificates. Requests that start later use the new settings.
void SetProxySettings(const ProxySettings& settings);
ProxySettings GetProxySettings();
// "no-validation" turns off the check of the server's certificate chain (the host name is still checked); any
// other non-empty text names the file of trusted certificate authorities; empty keeps libcurl's defaults.
// Meant to be set before requests start.
void SetCaBundle(const std::string& bundle);
std::string GetCaBundle();

} // namespace NetworkAccess
