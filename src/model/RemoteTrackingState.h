// The tracking state of another client of the same user, as the delta feed reports it.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace Kestrion {

struct RemoteTrackingState {
    uint32_t project_id = 0;
    uint32_t task_id = 0;
    std::string client_id;
    std::string platform; // the other client's platform code
    boost::posix_time::ptime started_at;
    boost::posix_time::ptime last_stops_at; // the time up to which the other client has tracked

    // Tracking unless its project is the empty project.
    bool isTracking() const { return project_id != 0; }
    // Both tell one tracking: of the same client, with the same start where both tell it.
    bool isSameTracking(const RemoteTrackingState& other) const
    {
        return client_id == other.client_id &&
            (started_at.is_special() || other.started_at.is_special() || started_at == other.started_at);
    }
    // The display name of the platform code; empty for a code it does not know.
    std::string platformName() const
    {
        static const std::pair<const char*, const char*> names[] = {
            {"osx", "macOS"},       {"windows", "Windows"},      {"linux", "Linux"},
            {"ios", "iOS"},         {"android", "Android"},      {"chrome", "Chrome"},
            {"firefox", "Firefox"}, {"chromeapp", "Chrome app"}, {"web_timer", "Web timer"},
        };
        for (const auto& [code, name] : names) {
            if (platform == code) {
                return name;
            }
        }
        return {};
    }
};

} // namespace Kestrion
