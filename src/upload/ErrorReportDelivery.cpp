#include "upload/ErrorReportDelivery.h"

#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Version.h"
#include "platform/Platform.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "settings/Configuration.h"

#include <boost/date_time/posix_time/posix_time_io.hpp>

#include <locale>
#include <sstream>

namespace Kestrion {
namespace {

std::string rfc3339(const boost::posix_time::ptime& time) {
    std::ostringstream out;
    out.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_facet("%Y-%m-%dT%H:%M:%SZ")));
    out << time;
    return out.str();
}

unsigned int reportingUserId() { return Configuration::Get<unsigned int>("account.user_id", 0); }

} // namespace

ErrorReportDelivery::ErrorReportDelivery()
    : storage_(Server::Instance().GetStorage(StorageArea::ErrorReport, "text/plain; charset=utf-8", "gzip")) {}

std::string ErrorReportDelivery::upload(const std::string& key, std::istream& input, std::streamoff length) {
    const S3Storage::UploadTicket ticket = storage_.ticket();
    boost::property_tree::ptree fields = ticket.params;
    fields.put("key", ticket.prefix + key);
    NetworkAccess::POST(NetworkAccess::NullCredentials::Instance(), ticket.url, fields, "file", input, length);
    return ticket.prefix + key;
}

bool ErrorReportDelivery::post(const std::string& classification, const std::string& details,
                               const std::vector<std::string>& keys) {
    boost::property_tree::ptree body;
    const unsigned int userId = reportingUserId();
    if (userId != 0) body.put("error_report.user_id", userId);
    body.put("error_report.occurred_at", rfc3339(Clock::Now()));
    body.put("error_report.os_version", Platform::Instance().GetOSVersion());
    body.put("error_report.os_type", "Windows");
    body.put("error_report.arch", "x86_64");
    body.put("error_report.client_version", std::string(ClientVersion));
    body.put("error_report.client_id", Configuration::Get<std::string>("client.client_id", ""));
    body.put("error_report.details", details);
    body.put("error_report.classification", classification);
    if (!keys.empty()) {
        boost::property_tree::ptree names;
        for (const std::string& key : keys) names.push_back({"", boost::property_tree::ptree(key)});
        body.add_child("error_report.filenames", names);
    }
    Server& server = Server::Instance();
    try {
        NetworkAccess::JsonPOST(server.credentials(), server.apiBaseUrl() + "/error_reports", body);
        return true;
    } catch (const Exception::NetworkError& e) {
        LOG_ERROR_EX(e, "Network unavailable when sending logs");
    } catch (const Exception::ServerError& e) {
        LOG_ERROR_EX(e, "Unexpected Server error while sending logs");
    }
    return false;
}

} // namespace Kestrion
