// Time entries: the entries of given days, one entry, its deletion, the projects and tasks it may be booked on,
// and the validation, update and creation of an entry.
#include "server/Server.h"

#include "core/TimeUtil.h"
#include "server/NetworkAccess.h"
#include "server/ReplyReaders.h"

namespace Kestrion {
namespace {

using ptree = boost::property_tree::ptree;

std::string entryPath(const std::string& id) { return "/time_entries/" + id; }

ptree withToken(const ptree& entry, const std::string& token)
{
    ptree body = entry;
    if (!token.empty()) body.put(ptree::path_type("validation_token", '\0'), token);
    return body;
}

} // namespace

ptree Server::requestUserTimeEntries(uint32_t userId, const std::string& timeZone, const DatesMap& dates)
{
    ptree body;
    body.put("time_zone", timeZone);
    for (const auto& [time, text] : dates)
        body.put(ptree::path_type("dates\x1f" + Utility::FormatTime(time, "%Y-%m-%d"), '\x1f'), text);
    return NetworkAccess::JsonPOST(credentials_, apiUrl("/users/" + std::to_string(userId) + "/time_entries"), body);
}

ptree Server::getTimeEntry(const std::string& id, bool notes, bool reasons)
{
    std::string include;
    if (notes) include += "notes,";
    if (reasons) include += "reasons,";
    ptree query;
    if (!include.empty()) query.put("include", include.substr(0, include.size() - 1));
    std::string noTag;
    return NetworkAccess::GET(credentials_, apiUrl(entryPath(id)), noTag, query);
}

void Server::deleteTimeEntry(const std::string& id, const std::string& reason)
{
    ptree body;
    if (!reason.empty()) body.put("reason", reason);
    NetworkAccess::JsonDELETE(credentials_, apiUrl(entryPath(id)), body);
}

TimeEntryOptionPage Server::getTimeEntryProjects(const std::string& id, int32_t offset, int32_t limit)
{
    ptree query;
    query.put("limit", limit);
    query.put("offset", offset);
    std::string noTag;
    TimeEntryOptionPage page;
    fromTree(NetworkAccess::GET(credentials_, apiUrl(entryPath(id) + "/projects"), noTag, query), page);
    return page;
}

TimeEntryOptionPage Server::getTimeEntryProjectTasks(const std::string& id, uint32_t projectId, int32_t offset,
                                                     int32_t limit, const std::string& search)
{
    ptree query;
    query.put("limit", limit);
    query.put("offset", offset);
    query.put("search", search);
    std::string noTag;
    TimeEntryOptionPage page;
    fromTree(NetworkAccess::GET(credentials_,
                                apiUrl(entryPath(id) + "/projects/" + std::to_string(projectId) + "/tasks"), noTag,
                                query),
             page);
    return page;
}

TimeEntryValidation Server::validateTimeEntry(const std::string& id, const ptree& entry)
{
    TimeEntryValidation validation;
    fromTree(NetworkAccess::JsonPOST(credentials_, apiUrl(entryPath(id) + "/validate"), entry), validation);
    return validation;
}

void Server::updateTimeEntry(const std::string& id, const std::string& validationToken, const ptree& entry)
{
    NetworkAccess::JsonPOST(credentials_, apiUrl(entryPath(id)), withToken(entry, validationToken));
}

void Server::createTimeEntry(const std::string& validationToken, const ptree& entry)
{
    NetworkAccess::JsonPOST(credentials_, apiUrl("/time_entries"), withToken(entry, validationToken));
}

} // namespace Kestrion
