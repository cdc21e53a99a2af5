// Organization and user data, client commands and messages.
#include "server/Server.h"

#include "core/DataUtil.h"
#include "core/Log.h"
#include "core/TimeUtil.h"
#include "server/NetworkAccess.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace Kestrion {
namespace {

using ptree = boost::property_tree::ptree;

std::string jsonText(const ptree& tree)
{
    std::ostringstream text;
    Utility::WriteJson(text, tree);
    return text.str();
}

ptree datesBody(const Server::DatesMap& dates)
{
    ptree body;
    for (const auto& [time, text] : dates)
        body.put(ptree::path_type("dates\x1f" + Utility::FormatTime(time, "%Y-%m-%d"), '\x1f'), text);
    return body;
}

std::string id(uint32_t value) { return std::to_string(value); }

// The longest payload text that is parsed as JSON (ReadJson bounds its nesting).
constexpr std::size_t kMaxPayloadBytes = 1u << 20;

} // namespace

ptree Server::readWithEtag(const std::string& path, const std::string& etag, const char* logTitle)
{
    std::string tag = etag;
    ptree reply = NetworkAccess::GET(credentials_, apiUrl(path), tag, ptree());
    reply.put(ptree::path_type("etag", '\0'), tag);
    if (logTitle && Log::IsEnabled(Log::DEBUG)) LOG_DEBUG(logTitle << jsonText(reply));
    return reply;
}

ptree Server::getOrganizations(const std::string& etag) { return readWithEtag("/organizations", etag, nullptr); }
ptree Server::getUsers(const std::string& etag) { return readWithEtag("/users", etag, nullptr); }
ptree Server::getRecentLocations(const std::string& etag)
{
    std::string tag = etag;
    ptree reply = NetworkAccess::GET(credentials_, apiUrl("/users/last_location"), tag, ptree());
    if (Log::IsEnabled(Log::DEBUG)) LOG_DEBUG("Recent Locations: " << jsonText(reply));
    reply.put(ptree::path_type("etag", '\0'), tag);
    return reply;
}
ptree Server::getSites(const std::string& etag) { return readWithEtag("/map/sites", etag, "Delta Sites List"); }
ptree Server::getUserSites(uint32_t userId, const std::string& etag)
{
    return readWithEtag("/map/" + id(userId) + "/user_sites", etag, "Delta User Sites");
}
ptree Server::getJob(uint32_t jobId, const std::string& etag)
{
    return readWithEtag("/jobs/" + id(jobId), etag, nullptr);
}

ptree Server::requestOrganizationData(uint32_t organizationId, const ptime& date, const std::string& text)
{
    return requestOrganizationDataForDates(organizationId, DatesMap{{date, text}});
}
ptree Server::requestOrganizationDataForDates(uint32_t organizationId, const DatesMap& dates)
{
    return NetworkAccess::JsonPOST(credentials_, apiUrl("/organizations/" + id(organizationId) + "/data"),
                                   datesBody(dates));
}
ptree Server::requestUserLocations(uint32_t userId, const DatesMap& dates)
{
    return NetworkAccess::JsonPOST(credentials_, apiUrl("/users/" + id(userId) + "/locations"), datesBody(dates));
}
ptree Server::requestUserDataForDates(uint32_t userId, const DatesMap& dates)
{
    return NetworkAccess::JsonPOST(credentials_, apiUrl("/users/" + id(userId) + "/data"), datesBody(dates));
}
ptree Server::requestUserData(uint32_t userId, const ptime& date, const std::string& text)
{
    return requestUserDataForDates(userId, DatesMap{{date, text}});
}
ptree Server::requestOrganizationSchedules(uint32_t organizationId, const DatesMap& dates)
{
    return NetworkAccess::JsonPOST(credentials_, apiUrl("/organizations/" + id(organizationId) + "/schedules"),
                                   datesBody(dates));
}

std::string Server::getClientCommand(std::string& etag, ptree& payload)
{
    return ReadClientCommand(NetworkAccess::POST(credentials_, apiUrl("/client_commands"), etag, ptree()), payload);
}

std::string Server::ReadClientCommand(const ptree& reply, ptree& payload)
{
    const auto member = reply.get_child_optional("payload");
    if (!member) {
        payload = ptree();
    } else if (member->data().empty()) {
        payload = *member;
    } else {
        // A payload sent as a JSON string holds JSON text; text that does not parse stays the payload's value.
        const std::string& text = member->data();
        ptree parsed;
        bool read = false;
        if (text.size() <= kMaxPayloadBytes) {
            try {
                std::istringstream in(text);
                Utility::ReadJson(in, parsed);
                read = true;
            } catch (const boost::property_tree::json_parser_error&) {
            }
        }
        payload = read ? parsed : ptree(text);
    }
    return reply.get<std::string>("command", "");
}

std::string Server::sendMessage(const ptree& message)
{
    return NetworkAccess::JsonPOST(credentials_, apiUrl("/messaging"), message).get<std::string>("message_id");
}

} // namespace Kestrion
