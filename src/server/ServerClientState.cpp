// What the client tells about itself: feature and tracking state, error reports and its release.
#include "server/Server.h"

#include "core/TimeUtil.h"
#include "platform/Platform.h"
#include "server/NetworkAccess.h"

#include <stdexcept>

namespace Kestrion {
namespace {

using ptree = boost::property_tree::ptree;

const char* flag(bool value) { return value ? "true" : "false"; }

const char* featureName(uint32_t feature)
{
    switch (feature) {
    case 0x02: return "input";
    case 0x04: return "screenshots";
    case 0x08: return "applications";
    case 0x10: return "urls";
    case 0x40: return "automatic_tracking";
    default: return nullptr;
    }
}

// The service knows the named sources; any other value travels as "UNKNOWN".
std::string sourceText(NotificationSource source)
{
    const auto value = static_cast<int32_t>(source);
    if (value < static_cast<int32_t>(NotificationSource::IDLE_DETECTED) ||
        value > static_cast<int32_t>(NotificationSource::BREAK_ABANDONED))
        return "UNKNOWN";
    return to_string(source);
}

} // namespace

void Server::PutLocationFeatureState(bool enabled, bool serviceEnabled, bool permissionsEnabled, bool preciseEnabled,
                                     bool accuracyEnabled, bool motionEnabled)
{
    ptree body;
    body.put("location.enabled", flag(enabled));
    body.put("location.service_enabled", flag(serviceEnabled));
    body.put("location.permissions_enabled", flag(permissionsEnabled));
    body.put("location.precise_enabled", flag(preciseEnabled));
    body.put("location.accuracy_enabled", flag(accuracyEnabled));
    body.put("location.motion_enabled", flag(motionEnabled));
    NetworkAccess::JsonPOSTText(credentials_, apiUrl("/client/settings"), ToJsonFixBooleans(body));
}

void Server::PutTrackingFeatureState(uint32_t feature, bool enabled, bool consentEnabled, bool permissionsEnabled)
{
    if (feature == 0x20) throw std::invalid_argument("Use PutLocationFeatureState");
    ptree body;
    if (const char* name = featureName(feature)) {
        ptree state;
        state.put("enabled", flag(enabled));
        state.put("consent_enabled", flag(consentEnabled));
        state.put("permissions_enabled", flag(permissionsEnabled));
        body.add_child(ptree::path_type(name, '\0'), state);
    }
    NetworkAccess::JsonPOSTText(credentials_, apiUrl("/client/settings"), ToJsonFixBooleans(body));
}

void Server::PutTrackingState(bool tracking, uint32_t projectId, uint32_t taskId, NotificationSource source,
                              const ptime& time)
{
    ptree body;
    body.put("time", Utility::FormatRFC3339(time, true));
    if (tracking) {
        body.put("project_id", projectId);
        if (taskId != 0) body.put("task_id", taskId);
    }
    body.put("source", sourceText(source));
    NetworkAccess::JsonPOST(credentials_, apiUrl("/client/tracking_state"), body);
}

void Server::PutErrorReport(uint32_t userId, const std::string& clientId, const ptime& occurredAt,
                            const std::string& clientVersion, const std::string& osType, const std::string& arch,
                            const std::string& classification, const std::string& details,
                            const std::vector<std::string>& filenames)
{
    ptree body;
    if (userId != 0) body.put("error_report.user_id", userId);
    body.put("error_report.occurred_at", Utility::FormatRFC3339(occurredAt, false));
    body.put("error_report.os_version", Platform::Exists() ? Platform::Instance().GetOSVersion() : "");
    body.put("error_report.os_type", osType);
    body.put("error_report.arch", arch);
    body.put("error_report.client_version", clientVersion);
    body.put("error_report.client_id", clientId);
    body.put("error_report.details", details);
    body.put("error_report.classification", classification);
    if (!filenames.empty()) {
        ptree& list = body.put_child("error_report.filenames", ptree());
        for (const std::string& name : filenames) list.push_back({"", ptree(name)});
    }
    NetworkAccess::JsonPOST(applicationCredentials(), apiUrl("/error_reports"), body);
}

void Server::CheckRelease(const std::string& version, const std::string& platform, const std::string& channel,
                          const ptree& extra)
{
    ptree body;
    body.put("release.version", version);
    body.put("release.platform", platform);
    body.put("release.channel", channel);
    for (const auto& [key, member] : extra) body.put("release." + key, member.data());
    NetworkAccess::JsonPOST(credentials_, apiUrl("/releases"), body);
}

} // namespace Kestrion
