#include "core/HttpError.h"

#include "core/Exception.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

namespace HttpError {
namespace {

// What the answer's body says, as the tags carry it.
struct BodyDetails {
    ParsedBody parsed;
    std::string errorMessage;
    std::string userMessage;
    std::string clickableUrl;
    bool discard = false;
};

// Only web links are offered to the user as clickable.
std::string webLinkOnly(const std::string& url)
{
    return boost::istarts_with(url, "http://") || boost::istarts_with(url, "https://") ? url : std::string();
}

BodyDetails readBody(const Response& response)
{
    BodyDetails details;
    details.parsed = ParseBody(response.contentType, response.body);
    const auto& tree = details.parsed.tree;
    if (details.parsed.json) {
        details.errorMessage = tree.get<std::string>("error", "Unknown");
        details.userMessage = tree.get<std::string>("description", "");
        details.clickableUrl = webLinkOnly(tree.get<std::string>("url", ""));
        details.discard = tree.get_optional<bool>("discard_request").value_or(false);
    } else {
        details.errorMessage = response.body;
    }
    return details;
}

enum class Family { UserFacing, UserFacingNoUrl, Other };

template <class E>
[[noreturn]] void raise(E error, Family family, const Response& response, const BodyDetails& details)
{
    error << Exception::tag_api_discard_request(details.discard)
          << Exception::tag_api_ptree_content(details.parsed.tree)
          << Exception::tag_api_content_type(response.contentType);
    if (family != Family::UserFacingNoUrl) error << Exception::tag_http_request_url(response.url);
    error << Exception::tag_http_result_code(response.status)
          << Exception::tag_http_error_message(details.errorMessage);
    if (family != Family::Other)
        error << Exception::tag_user_error_message(details.userMessage)
              << Exception::tag_user_clickable_url(details.clickableUrl);
    BOOST_THROW_EXCEPTION(error);
}

} // namespace

bool IsSuccess(unsigned int status) { return status == 200 || status == 201 || status == 204; }

std::string MediaType(const std::string& contentType)
{
    std::string type = contentType.substr(0, contentType.find(';'));
    boost::trim(type);
    boost::to_lower(type);
    return type;
}

ParsedBody ParseBody(const std::string& contentType, const std::string& body)
{
    ParsedBody result;
    std::string type = MediaType(contentType);
    bool json = type == "application/json";
    bool xml = type == "application/xml";
    if (!json && !xml) return result;
    try {
        std::istringstream in(body);
        if (json)
            boost::property_tree::read_json(in, result.tree);
        else
            boost::property_tree::read_xml(in, result.tree);
        result.json = json;
        result.parsed = true;
    } catch (const boost::property_tree::ptree_error&) {
        result.tree.clear();
        result.failed = true;
    }
    return result;
}

void ThrowForStatus(const Response& response)
{
    if (IsSuccess(response.status)) return;
    BodyDetails details = readBody(response);
    switch (response.status) {
    case 400: raise(Exception::BadRequestError(), Family::UserFacing, response, details);
    case 401: raise(Exception::UnauthorizedError(), Family::UserFacing, response, details);
    case 403: raise(Exception::ForbiddenError(), Family::UserFacing, response, details);
    case 404: raise(Exception::NotFoundError(), Family::UserFacingNoUrl, response, details);
    case 409: raise(Exception::ConflictError(), Family::UserFacingNoUrl, response, details);
    case 410: raise(Exception::GoneError(), Family::UserFacingNoUrl, response, details);
    case 301:
    case 302:
    case 303:
    case 307:
    case 308: raise(Exception::MovedError(response.location), Family::Other, response, details);
    case 304: raise(Exception::NotModifiedError(), Family::Other, response, details);
    case 503: raise(Exception::ServiceUnavailableError(), Family::Other, response, details);
    default: raise(Exception::InternalServerError(), Family::Other, response, details);
    }
}

void ThrowBadResponse(const std::string& url, const std::string& reason)
{
    Exception::BadResponseError error;
    error << Exception::tag_http_request_url(url) << Exception::tag_api_discard_request(false);
    if (!reason.empty()) error << Exception::tag_what_message(reason);
    BOOST_THROW_EXCEPTION(error);
}

bool DiscardRequested(const boost::exception& error)
{
    const bool* discard = boost::get_error_info<Exception::tag_api_discard_request>(error);
    return discard != nullptr && *discard;
}

std::string TransmissionDetail(double uploaded, double uploadTotal, double downloaded, double downloadTotal)
{
    std::ostringstream text;
    text << "bytes sent: " << uploaded << "/" << uploadTotal << ", bytes received: " << downloaded << "/"
         << downloadTotal;
    return text.str();
}

namespace {

template <class Error>
[[noreturn]] void throwTransferError(Error error, const std::string& url, unsigned int curlCode,
                                     const std::string& curlText, const std::string& errorBuffer, double uploaded,
                                     double uploadTotal, double downloaded, double downloadTotal)
{
    BOOST_THROW_EXCEPTION(
        error << Exception::tag_http_request_url(url) << Exception::tag_curl_result_code(curlCode)
              << Exception::tag_curl_error_message("error: " + curlText + " detailed error: " + errorBuffer)
              << Exception::tag_curl_transmission_detail(
                     TransmissionDetail(uploaded, uploadTotal, downloaded, downloadTotal)));
}

} // namespace

void ThrowNetworkError(const std::string& url, unsigned int curlCode, const std::string& curlText,
                       const std::string& errorBuffer, double uploaded, double uploadTotal, double downloaded,
                       double downloadTotal)
{
    throwTransferError(Exception::NetworkError(), url, curlCode, curlText, errorBuffer, uploaded, uploadTotal,
                       downloaded, downloadTotal);
}

void ThrowNoAnswer(const std::string& url, unsigned int curlCode, const std::string& curlText,
                   const std::string& errorBuffer, double uploaded, double uploadTotal, double downloaded,
                   double downloadTotal)
{
    throwTransferError(Exception::NoAnswerError(), url, curlCode, curlText, errorBuffer, uploaded, uploadTotal,
                       downloaded, downloadTotal);
}

} // namespace HttpError
