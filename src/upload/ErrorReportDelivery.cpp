#include "upload/ErrorReportDelivery.h"

#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Version.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "upload/UploadBackend.h"

namespace Kestrion {
namespace {

// The user of the settings, else the running backend's signed-in user (0 for nobody).
unsigned int reportingUserId()
{
    const unsigned int stored = Configuration::Get<unsigned int>("account.user_id", 0);
    if (stored != 0) return stored;
    UploadBackend* backend = UploadBackend::Installed();
    return backend ? backend->SignedInUserId() : 0;
}

} // namespace

ErrorReportDelivery::ErrorReportDelivery()
    : storage_(Server::Instance().GetStorage(StorageArea::ErrorReport, "text/plain; charset=utf-8", "gzip"))
{}

std::string ErrorReportDelivery::upload(const std::string& key, std::istream& input, std::streamoff length)
{
    storage_.UploadFile(key, input, length);
    return storage_.FullKey(key);
}

bool ErrorReportDelivery::post(const std::string& classification, const std::string& details,
                               const std::vector<std::string>& keys)
{
    try {
        Server::Instance().PutErrorReport(reportingUserId(), Configuration::Get<std::string>("client.client_id", ""),
                                          Clock::NowSeconds(), ClientVersion, "Windows", "x86_64", classification,
                                          details, keys);
        return true;
    } catch (const Exception::NetworkError& e) {
        LOG_ERROR_EX(e, "Network unavailable when sending logs");
    } catch (const Exception::ServerError& e) {
        LOG_ERROR_EX(e, "Unexpected Server error while sending logs");
    }
    return false;
}

} // namespace Kestrion
