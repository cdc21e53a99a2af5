// Configuration, upload tickets and device endpoints.
#include "server/Server.h"

#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Log.h"
#include "core/TimeUtil.h"
#include "server/NetworkAccess.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cctype>
#include <stdexcept>

namespace Kestrion {

std::string StorageAreaText(StorageArea area)
{
    switch (area) {
    case StorageArea::ErrorReport: return "error_report";
    case StorageArea::Screens: return "screens";
    case StorageArea::TaskAttachments: return "task_attachments";
    case StorageArea::Downloads: return "downloads";
    }
    throw std::invalid_argument("unknown storage area " + std::to_string(static_cast<int>(area)));
}

Server::ptree Server::GetConfiguration(const std::string& configVersion, const std::string& etag)
{
    ptree query;
    query.put("config_version", configVersion);
    std::string tag = etag;
    ptree reply = NetworkAccess::GET(credentials_, apiBaseUrl() + "/config", tag, query);
    reply.put("Etag", tag);
    LOG_DEBUG("Configuration(" << tag << ")\n" << Utility::PtreeToInfo(reply));
    return reply;
}

Server::ptree Server::GetAnalyticsConfiguration(const std::string& platform)
{
    ptree query;
    query.put("platform", platform);
    std::string tag = etag(AnalyticsEtag);
    ptree reply = NetworkAccess::GET(applicationCredentials(), apiBaseUrl() + "/config/segment", tag, query);
    setEtag(AnalyticsEtag, tag);
    return reply;
}

namespace {

// "https+sign://..." asks for an object check signed with the user's credentials.
bool hasSignMarker(const std::string& url)
{
    const auto marker = url.find("+sign://");
    return marker != std::string::npos && marker <= 5;
}

std::string withoutSignMarker(const std::string& url)
{
    if (!hasSignMarker(url)) return url;
    const auto marker = url.find("+sign://");
    return url.substr(0, marker) + url.substr(marker + 5);
}

} // namespace

S3Storage::UploadTicket Server::GetUploadTicket(StorageArea area, const ptree& extra)
{
    ptree body;
    body.put("use", StorageAreaText(area));
    for (const auto& [key, child] : extra) body.put("extra." + key, child.data());
    const ptree reply = NetworkAccess::JsonPOST(credentials_, apiBaseUrl() + "/upload_ticket", body);

    S3Storage::UploadTicket ticket;
    ticket.url = reply.get<std::string>("url", "");
    ticket.max_size = reply.get<int64_t>("max_size", 0);
    ticket.prefix = reply.get<std::string>("prefix", "");
    ticket.params = reply.get_child("params");
    ticket.read_url = reply.get<std::string>("read_url", "");
    // Both are requested as they stand: a scheme other than the transport's (file, gopher, ...) refuses the ticket.
    if (!ticket.url.empty()) NetworkAccess::CheckReplyUrl(ticket.url, "upload ticket url");
    if (!ticket.read_url.empty())
        NetworkAccess::CheckReplyUrl(withoutSignMarker(ticket.read_url), "upload ticket read_url");
    const std::string expires = reply.get<std::string>("expires", "");
    ticket.expires =
        expires.empty() ? Clock::NowSeconds() + boost::posix_time::minutes(5) : Utility::ParseRFC3339(expires);
    return ticket;
}

S3Storage Server::GetStorage(StorageArea area, const std::string& contentType, const std::string& contentEncoding)
{
    ptree extra;
    extra.put("content_type", contentType);
    if (!contentEncoding.empty()) extra.put("content_encoding", contentEncoding);
    return S3Storage([this, area, extra] { return GetUploadTicket(area, extra); },
                     [this](const std::string& url) { return CheckUrl(url); });
}

namespace {

// "host[:port]" of an absolute URL, lower case; empty when it has no "://".
std::string authorityOf(const std::string& url)
{
    const auto start = url.find("://");
    if (start == std::string::npos) return "";
    const auto begin = start + 3;
    const auto end = url.find_first_of("/?#", begin);
    std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return authority;
}

} // namespace

bool Server::CheckUrl(const std::string& url)
{
    if (hasSignMarker(url)) {
        const std::string plain = withoutSignMarker(url);
        // The marker comes from the server's reply: our credentials go only to the API's own host.
        if (!authorityOf(plain).empty() && authorityOf(plain) == authorityOf(apiBaseUrl()))
            return NetworkAccess::HEAD(credentials_, plain, ptree());
        LOG_INFO("Not signing the check of an object outside the API host: " << authorityOf(plain));
        return NetworkAccess::HEADWithoutCredentials(plain, ptree());
    }
    return NetworkAccess::HEADWithoutCredentials(url, ptree());
}

std::string Server::GetWebToken(const std::string& redirect, bool embed)
{
    ptree body;
    body.put("redirect", redirect);
    body.put("embed", embed ? "true" : "false");
    return NetworkAccess::JsonPOST(credentials_, apiBaseUrl() + "/auth/get_web_token", body).get<std::string>("url");
}

void Server::PutPrimaryClient(const std::string& clientId)
{
    ptree body;
    body.put("primary.client_id", clientId);
    body.put("primary.name", clientId);
    NetworkAccess::JsonPOST(credentials_, apiBaseUrl() + "/client/primary", body);
}

PrimaryClientInfo Server::GetPrimaryClient()
{
    const ptree reply = NetworkAccess::GET(credentials_, apiBaseUrl() + "/client/primary", ptree());
    PrimaryClientInfo info;
    const auto primary = reply.get_optional<bool>("primary.is_primary");
    info.state = primary && *primary ? 1 : 2;
    info.clientId = reply.get<std::string>("primary.client_id", "");
    info.name = reply.get<std::string>("primary.name", "");
    if (info.clientId.empty()) info.state = 0;
    return info;
}

void Server::RegisterPushToken(const std::string& key, const std::string& token)
{
    ptree body;
    body.put(key, token);
    NetworkAccess::JsonPOST(credentials_, apiBaseUrl() + "/client/push_token", body);
}

} // namespace Kestrion
