// The project, task, site and rule lists and the combined delta feed.
#include "server/Server.h"

#include "core/DataUtil.h"
#include "core/Log.h"
#include "core/TimeUtil.h"
#include "model/ProjectMap.h"
#include "server/NetworkAccess.h"
#include "server/ReplyReaders.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace Kestrion {
namespace {

using ptree = boost::property_tree::ptree;

const char* manualText(bool manual) { return manual ? "1" : "0"; }

void putSince(ptree& query, const boost::posix_time::ptime& since)
{
    if (!since.is_not_a_date_time()) query.put("activity_since", Utility::FormatRFC3339(since, false));
}

Project readProject(const ptree& entry)
{
    ProjectMetadata metadata;
    metadata.screen_frequency = static_cast<uint32_t>(entry.get<int32_t>("settings.screenshot_frequency", 1));
    metadata.idle_timeout = static_cast<uint32_t>(entry.get<int32_t>("settings.idle_timeout", 300));
    metadata.integration.name = entry.get<std::string>("integration", "");
    metadata.screen_blur = static_cast<uint32_t>(entry.get<int32_t>("settings.screenshot_blur", 0));
    metadata.organization_id = entry.get<uint32_t>("budget_group_id", 0);
    metadata.app_tracking = static_cast<int32_t>(entry.get<uint32_t>("settings.app_and_url_tracking", 0));
    metadata.allow_project_tracking = entry.get<bool>("settings.allow_project_tracking", true);
    metadata.keep_idle = static_cast<int32_t>(entry.get<uint32_t>("settings.keep_idle", 0));
    metadata.clients_allowed = entry.get<uint32_t>("settings.platforms_allowed", 0);
    metadata.location_tracking = entry.get<bool>("settings.location_tracking", false);
    if (const auto categories = entry.get_child_optional("categories")) {
        checkEntries(*categories, "the categories");
        for (const auto& category : *categories) metadata.categories.push_back(category.second.data());
    }
    metadata.locked_until = readTime(entry, "locked_until");

    Project project;
    project.id = entry.get<uint32_t>("id", 0);
    project.name = entry.get<std::string>("name", "(Unknown)");
    project.last_activity = readTime(entry, "last_activity");
    const auto tracked = boost::posix_time::seconds(entry.get<uint32_t>("tracked", 0));
    project.server_tracked = tracked;
    project.total_tracked = tracked;
    project.metadata = std::move(metadata);
    project.updateDisplayName();
    return project;
}

} // namespace

ptree Server::getWithSlot(EtagSlot slot, const std::string& path, const ptree& query)
{
    std::string tag = etag(slot);
    ptree reply = NetworkAccess::GET(credentials_, apiUrl(path), tag, query);
    setEtag(slot, tag);
    return reply;
}

ProjectMap Server::GetProjects(const ptime& since, bool manual)
{
    ptree query;
    putSince(query, since);
    query.put("with_settings", "1");
    query.put("manual", manualText(manual));
    const ptree reply = getWithSlot(ProjectsEtag, "/projects", query);
    checkEntries(reply, "the project list");
    LOG_DEBUG("Project List(" << etag(ProjectsEtag) << ")\n" << Utility::PtreeToInfo(reply));
    return readProjects(reply);
}

ProjectMap Server::readProjects(const ptree& reply)
{
    checkEntries(reply, "the project list");
    ProjectMap projects;
    for (const auto& entry : reply) {
        Project project = readProject(entry.second);
        if (project.id == 0) continue;
        projects.insert(std::move(project)); // the first of equal ids stays
    }
    return projects;
}

TaskListUpdate Server::GetTasks(bool manual)
{
    ptree query;
    query.put("completed", "true");
    query.put("manual", manualText(manual));
    const ptree reply = getWithSlot(TasksEtag, "/tasks", query);
    checkEntries(reply, "the task list");
    TaskListUpdate update;
    update.etag = etag(TasksEtag);
    for (const auto& entry : reply) {
        const std::string action = entry.second.get<std::string>("action", "task_update");
        if (action == "task_clear") {
            update.clear = true;
        } else if (action == "task_update" || action == "task_remove") {
            Task task;
            fromTree(entry.second, task);
            (action == "task_update" ? update.updated : update.removed).push_back(std::move(task));
        }
    }
    return update;
}

ptree Server::GetCombined(const ptime& since, bool manual, const std::vector<std::string>& full)
{
    std::string tag = etag(CombinedEtag);
    ptree reply = GetCombined(since, manual, full, tag);
    setEtag(CombinedEtag, tag);
    return reply;
}

ptree Server::GetCombined(const ptime& since, bool manual, const std::vector<std::string>& full, std::string& tag)
{
    ptree form;
    putSince(form, since);
    form.put("manual", manualText(manual));
    if (!full.empty()) form.put("full", boost::algorithm::join(full, ","));
    return NetworkAccess::POST(credentials_, apiUrl("/combined"), tag, form);
}

SiteMap Server::GetSites()
{
    const ptree reply = NetworkAccess::GET(credentials_, apiUrl("/sites"), ptree());
    static const ptree none;
    const ptree& sites = reply.get_child("sites", none);
    checkEntries(sites, "the site list");
    LOG_DEBUG("Sites List\n" << Utility::PtreeToInfo(reply));
    SiteMap map;
    for (const auto& entry : sites) {
        Site site;
        fromTree(entry.second, site);
        map.push_back(std::move(site));
    }
    return map;
}

Rules Server::GetRules()
{
    const ptree reply = getWithSlot(RulesEtag, "/rules", ptree());
    static const ptree none;
    const ptree& list = reply.get_child("rules", none);
    checkEntries(list, "the rule list");
    LOG_DEBUG("Rules List(" << etag(RulesEtag) << ")\n" << Utility::PtreeToInfo(reply));
    Rules rules;
    for (const auto& entry : list) {
        const std::string type = entry.second.get<std::string>("type");
        if (type == "passive_tracking_shift" || type == "passive_tracking_always") {
            PassiveTrackingRule rule;
            fromTree(entry.second, rule);
            rules.passive_tracking_rules.push_back(std::move(rule));
        } else if (type == "sites_projects") {
            ProjectAssociationRule rule;
            fromTree(entry.second, rule);
            rules.project_rules.push_back(std::move(rule));
        } else if (type == "site") {
            SiteRule rule;
            fromTree(entry.second, rule);
            rules.site_rules.push_back(std::move(rule));
        } else {
            LOG_DEBUG("Unknown rule type (" << type << ")");
        }
    }
    return rules;
}

} // namespace Kestrion
