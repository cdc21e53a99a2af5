// The mapping from a server's answer (or a failed transfer) to the error class and its tags.
// The HTTP transport calls these after every request.
//
//   status            class                              tags besides the shared ones
//   200, 201, 204     none (success)
//   400, 401, 403     BadRequest/Unauthorized/Forbidden  request URL, user texts
//   404, 409, 410     NotFound/Conflict/Gone             user texts (no request URL)
//   301-303,307,308   MovedError(location)               request URL
//   304, 503          NotModified/ServiceUnavailable     request URL
//   any other         InternalServerError                request URL
// Shared by every failed answer: status, content type, parsed body, server error text, discard flag.
#pragma once
#include <boost/exception/exception.hpp>
#include <boost/property_tree/ptree.hpp>

#include <string>

namespace HttpError {

// One answer as the transport received it.
struct Response {
    std::string url; // of the request
    unsigned int status = 0; // HTTP status
    std::string contentType; // as received, parameters included; empty when absent
    std::string body;
    std::string location; // the "location" header; empty when absent
};

// 200, 201 and 204.
bool IsSuccess(unsigned int status);

// The media type of a Content-Type (up to its first ";", blanks trimmed, lower case).
std::string MediaType(const std::string& contentType);

// The body read by its media type: JSON for "application/json", XML for "application/xml".
struct ParsedBody {
    boost::property_tree::ptree tree; // empty for other types, no body, or a body that does not parse
    bool json = false; // a JSON body that parsed
    bool parsed = false; // a JSON or XML body that parsed
    bool failed = false; // declared JSON or XML, but did not parse
};
ParsedBody ParseBody(const std::string& contentType, const std::string& body);

// Throws the class for a failed answer with its tags; returns for a success status.
void ThrowForStatus(const Response& response);

// A success answer whose body cannot be parsed: Exception::BadResponseError (request URL, discard false, and the
// reason as its message when one is given).
[[noreturn]] void ThrowBadResponse(const std::string& url, const std::string& reason = std::string());

// A transfer that got no answer: Exception::NetworkError with the libcurl code, texts and byte counters.
[[noreturn]] void ThrowNetworkError(const std::string& url, unsigned int curlCode, const std::string& curlText,
                                    const std::string& errorBuffer, double uploaded, double uploadTotal,
                                    double downloaded, double downloadTotal);

// A transfer whose server took the connection and sent nothing back in time, or closed it without a reply:
// Exception::NoAnswerError, with the tags of ThrowNetworkError.
[[noreturn]] void ThrowNoAnswer(const std::string& url, unsigned int curlCode, const std::string& curlText,
                                const std::string& errorBuffer, double uploaded, double uploadTotal, double downloaded,
                                double downloadTotal);

// Whether a failed answer asked for its record to be discarded (the discard flag, false when absent).
bool DiscardRequested(const boost::exception& error);

// "bytes sent: 1/2, bytes received: 3/4" in the stream's default floating-point format.
std::string TransmissionDetail(double uploaded, double uploadTotal, double downloaded, double downloadTotal);

} // namespace HttpError
