// The organization, project and task feeds.
#include "backend/DeltaReaders.h"

#include "model/Organization.h"
#include "model/Project.h"
#include "model/Task.h"
#include "server/ReplyReaders.h"

namespace Kestrion {

void readDelta(DeltaArchive& ar, Organization& organization)
{
    OrganizationMetadata& metadata = organization.metadata;
    ar.read("id", organization.organization_id);
    ar.read("name", organization.name);
    ar.object("settings", [&] {
        ar.read("platforms_allowed", metadata.clients_allowed);
        ar.read("screenshot_frequency", metadata.screen_frequency);
        ar.read("screenshot_blur", metadata.screen_blur);
        ar.read("idle_timeout", metadata.idle_timeout);
        ar.read("keep_idle", metadata.keep_idle);
        ar.read("location_tracking", metadata.location_tracking);
        ar.read("app_and_url_tracking", metadata.app_tracking);
        ar.read("work_session_gap", metadata.work_session_gap);
    });
    ar.read("locked_until", metadata.locked_until);
    ar.loadTexts("permissions", metadata.permissions);
    if (!ar.loadTexts("features", metadata.features)) {
        metadata.features.insert("projects");
        metadata.features.insert("location_tracking");
    }
    ar.read("time_zone", metadata.time_zone);
    ar.loadWeekday("start_week_on", metadata.start_week_on);
    ar.read("color", metadata.color);
    ar.read("logo.normal", metadata.logo);
}

void readDelta(DeltaArchive& ar, Project& project)
{
    ProjectMetadata& metadata = project.metadata;
    ar.read("id", project.id);
    ar.read("name", project.name);
    ar.read("organization_id", metadata.organization_id);
    ar.object("integration", [&] {
        metadata.integration = IntegrationData();
        ar.read("name", metadata.integration.name);
        ar.read("site", metadata.integration.site);
        ar.read("account_id", metadata.integration.account_id);
        ar.read("remote_id", metadata.integration.remote_id);
        ar.read("remote_alt_id", metadata.integration.remote_alt_id);
    });
    ar.read("settings.allow_project_tracking", metadata.allow_project_tracking);
    ar.read("settings.input_tracking", metadata.input_tracking);
    ar.loadTexts("folders", metadata.folders);
    ar.read("type", metadata.type);
    ar.read("color", metadata.color);
    metadata.loadIdleTimeout(ar.node());
    project.updateDisplayName();
}

void readDelta(DeltaArchive& ar, Task& task)
{
    ar.read("id", task.id);
    ar.read("summary", task.summary);
    ar.read("project_id", task.project);
    ar.read("details", task.details);
    ar.read("created_at", task.createdAt);
    ar.read("updated_at", task.updatedAt);
    checkEntries(ar.node(), "a task item");
    std::map<std::string, std::string> attributes;
    for (const auto& member : ar.node()) attributes.emplace(member.first, member.second.data());
    const auto status = attributes.find("status");
    if (status != attributes.end() && status->second != "null") {
        // A new status from the server is worked out again; a local completion or deletion still waiting in the
        // upload queues is laid over the task once the feed is applied.
        task.memoryStatus = Task::Status::Unknown;
    } else if (const auto kept = task.attributes.find("status"); kept != task.attributes.end()) {
        // An item without a status keeps the one worked out, and the attribute it came from.
        attributes["status"] = kept->second;
    }
    task.attributes = std::move(attributes);
}

} // namespace Kestrion
