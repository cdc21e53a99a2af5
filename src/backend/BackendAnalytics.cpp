// The backend's analytics client and the events the tracking engine reports through it.
#include "backend/BackendPrivate.h"

#include "upload/SegmentAnalytics.h"
#include "upload/SegmentMessages.h"

#include <variant>

namespace Kestrion {

SegmentAnalytics::Client& BackendPrivate::GetAnalytics() { return *analytics_; }

void BackendPrivate::TrackAnalyticsEvent(const std::string& event, const AnalyticsProperties& properties)
{
    SegmentAnalytics::TrackMessageBuilder message(GetAnalytics());
    message.event(event);
    for (const auto& [key, value] : properties) {
        const std::string& name = key; // clang 14 cannot capture a structured binding
        std::visit([&message, &name](const auto& v) { message.property(name, v); }, value);
    }
    message.send();
}

} // namespace Kestrion
