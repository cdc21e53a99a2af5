// Uploads of the tracked records: activity blocks, screenshots, task changes and notes, applications, URLs and
// locations.
#include "server/Server.h"

#include "core/DataUtil.h"
#include "core/Log.h"
#include "core/TimeUtil.h"
#include "server/NetworkAccess.h"
#include "server/ReplyReaders.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <iomanip>
#include <sstream>

namespace Kestrion {
namespace {

using ptree = boost::property_tree::ptree;

std::string rfc3339(const boost::posix_time::ptime& time) { return Utility::FormatRFC3339(time, false); }

// Single-precision numbers in the stream's general notation, 7 significant digits.
std::string number(float value)
{
    std::ostringstream text;
    text << std::setprecision(7) << value;
    return text.str();
}

// A list entry: a member with the empty key, so the JSON writer makes an array.
ptree& appendEntry(ptree& list) { return list.push_back({"", ptree()})->second; }

const char* locationEvent(LocationEventType event)
{
    switch (event) {
    case LocationSiteEnter:
    case LocationPassiveEnter: return "enter";
    case LocationSiteExit:
    case LocationPassiveExit: return "exit";
    case LocationMoveWhileTracking:
    case LocationPassiveMove: return "move";
    }
    return nullptr;
}

} // namespace

std::string Server::apiUrl(const std::string& path) const { return apiBaseUrl() + path; }

void Server::PutActivity(uint32_t projectId, uint32_t taskId, const ptime& start, uint32_t keyboard, uint32_t mouse,
                         uint32_t overall, uint32_t tracked, uint32_t flags, const std::string& source)
{
    ptree body;
    body.put("activity.project_id", projectId);
    body.put("activity.starts_at", rfc3339(start));
    body.put("activity.keyboard", keyboard);
    body.put("activity.mouse", mouse);
    body.put("activity.overall", overall);
    body.put("activity.tracked", tracked);
    body.put("activity.source", source);
    body.put("activity.flags", flags);
    if (taskId != 0) body.put("activity.task_id", taskId);
    NetworkAccess::JsonPOST(credentials_, apiUrl("/activities"), body);
}

void Server::PutBreakActivity(uint32_t projectId, uint32_t taskId, uint32_t breakPolicyId, bool breakPaid,
                              const ptime& breakStart, const ptime& start, uint32_t tracked, uint32_t flags,
                              const std::string& source)
{
    ptree body;
    body.put("activity.project_id", projectId);
    body.put("activity.starts_at", rfc3339(start));
    body.put("activity.keyboard", "0");
    body.put("activity.mouse", "0");
    body.put("activity.overall", "0");
    body.put("activity.tracked", tracked);
    body.put("activity.source", source);
    body.put("activity.flags", flags);
    if (taskId != 0) body.put("activity.task_id", taskId);
    body.put("activity.work_break_policy_id", breakPolicyId);
    body.put("activity.work_break_paid", breakPaid ? "true" : "false");
    if (!breakStart.is_not_a_date_time())
        body.put("activity.work_break_start", boost::posix_time::to_simple_string(breakStart));
    NetworkAccess::JsonPOST(credentials_, apiUrl("/activities"), body);
}

void Server::PutScreen(uint32_t projectId, const ptime& timeSlot, const ptime& recordedAt, const std::string& baseName,
                       const ScreenInfo& screen)
{
    ptree body;
    body.put("screen.project_id", projectId);
    body.put("screen.time_slot", rfc3339(timeSlot));
    body.put("screen.recorded_at", rfc3339(recordedAt));
    body.put("screen.screen", screen.display);
    body.put("screen.width", screen.width);
    body.put("screen.height", screen.height);
    body.put("screen.offset_x", screen.x);
    body.put("screen.offset_y", screen.y);
    body.put("screen.base_name", baseName);
    NetworkAccess::JsonPOST(credentials_, apiUrl("/screens"), body);
}

Task Server::PutTaskComplete(uint32_t taskId)
{
    const ptree reply =
        NetworkAccess::JsonPOST(credentials_, apiUrl("/tasks/" + std::to_string(taskId) + "/complete"), ptree());
    Task task;
    if (const auto object = reply.get_child_optional("task")) fromTree(*object, task);
    return task;
}

Task Server::DeleteTask(uint32_t taskId)
{
    NetworkAccess::DELETE(credentials_, apiUrl("/tasks/" + std::to_string(taskId)), ptree());
    return Task();
}

void Server::PutTaskNote(uint32_t taskId, const ptime& recordedAt, const std::string& text,
                         const std::list<TaskNoteAttachment>& attachments, const std::string& source)
{
    ptree body;
    body.put("task_note.task_id", taskId);
    body.put("task_note.recorded_at", rfc3339(recordedAt));
    ptree& list = body.put_child("task_note.attachments", ptree());
    for (const TaskNoteAttachment& attachment : attachments) {
        ptree& entry = appendEntry(list);
        if (!attachment.error.empty()) entry.put("error", attachment.error);
        if (!attachment.path.empty()) entry.put("path", attachment.path);
        entry.put("filename", attachment.filename);
    }
    body.put("task_note.text", text);
    body.put("task_note.source", source);
    NetworkAccess::JsonPOST(credentials_, apiUrl("/tasks/" + std::to_string(taskId) + "/notes"), body);
}

void Server::PutNote(uint32_t projectId, uint32_t taskId, const ptime& timeSlot, const ptime& recordedAt,
                     const std::string& description, const std::string& source)
{
    ptree body;
    body.put("note.project_id", projectId);
    body.put("note.task_id", taskId);
    body.put("note.time_slot", rfc3339(timeSlot));
    body.put("note.recorded_at", rfc3339(recordedAt));
    body.put("note.description", description);
    body.put("note.source", source);
    NetworkAccess::JsonPOST(credentials_, apiUrl("/notes"), body);
}

namespace {

ptree activityHead(uint32_t projectId, uint32_t taskId, const boost::posix_time::ptime& start,
                   const std::string& platform)
{
    ptree body;
    body.put("activity.project_id", projectId);
    if (taskId != 0) body.put("activity.task_id", taskId);
    body.put("activity.starts_at", rfc3339(start));
    body.put("activity.platform", platform);
    return body;
}

void logBody(const char* title, const ptree& body)
{
    if (Log::IsEnabled(Log::DEBUG)) LOG_DEBUG(title << "\n" << Utility::PtreeToInfo(body));
}

} // namespace

void Server::PutApplications(uint32_t projectId, uint32_t taskId, const ptime& start, const std::string& platform,
                             const std::list<Activity::Application>& applications)
{
    ptree body = activityHead(projectId, taskId, start, platform);
    ptree& list = body.put_child("activity.applications", ptree());
    for (const Activity::Application& application : applications) {
        ptree& entry = appendEntry(list);
        if (!application.id.empty()) entry.put("id", application.id);
        if (!application.name.empty()) entry.put("name", application.name);
        if (!application.binary.empty()) entry.put("binary", application.binary);
        entry.put("tracked", application.tracked);
        entry.put("activations", application.activation);
    }
    logBody("Applications", body);
    NetworkAccess::JsonPOST(credentials_, apiUrl("/activities/applications"), body);
}

void Server::PutUrls(uint32_t projectId, uint32_t taskId, const ptime& start, const std::string& platform,
                     const std::list<Activity::Url>& urls)
{
    ptree body = activityHead(projectId, taskId, start, platform);
    ptree& list = body.put_child("activity.urls", ptree());
    for (const Activity::Url& url : urls) {
        ptree& entry = appendEntry(list);
        entry.put("url", url.url);
        entry.put("title", url.name);
        entry.put("tracked", url.tracked);
    }
    logBody("URLs", body);
    NetworkAccess::JsonPOST(credentials_, apiUrl("/activities/urls"), body);
}

void Server::PutLocation(uint32_t projectId, uint32_t taskId, const ptime& recordedAt, float latitude, float longitude,
                         float accuracy, uint32_t siteId, LocationEventType event, const std::string& source)
{
    ptree body;
    if (projectId != 0) body.put("location.project_id", projectId);
    if (taskId != 0) body.put("location.task_id", taskId);
    body.put("location.recorded_at", rfc3339(recordedAt));
    body.put("location.latitude", number(latitude));
    body.put("location.longitude", number(longitude));
    body.put("location.accuracy", number(accuracy));
    body.put("location.source", source);
    if (siteId != 0) body.put("location.site_id", siteId);
    if (const char* kind = locationEvent(event)) body.put("location.event", kind);
    NetworkAccess::JsonPOST(credentials_, apiUrl("/locations"), body);
}

void Server::PutPassiveLocation(uint32_t organizationId, const ptime& recordedAt, float latitude, float longitude,
                                float accuracy, const std::set<uint32_t>& siteIds, LocationEventType event,
                                const std::string& source)
{
    ptree body;
    body.put("location.organization_id", organizationId);
    body.put("location.recorded_at", rfc3339(recordedAt));
    body.put("location.latitude", number(latitude));
    body.put("location.longitude", number(longitude));
    body.put("location.accuracy", number(accuracy));
    body.put("location.source", source);
    if (!siteIds.empty()) {
        ptree& list = body.put_child("location.site_ids", ptree());
        for (uint32_t id : siteIds) appendEntry(list).put_value(id);
    }
    if (const char* kind = locationEvent(event)) body.put("location.event", kind);
    NetworkAccess::JsonPOST(credentials_, apiUrl("/locations/passive"), body);
}

} // namespace Kestrion
