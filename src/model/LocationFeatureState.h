// The state of location tracking, waiting to be reported.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

namespace Kestrion {

// What the location source allows.
struct LocationPermissions {
    bool services_enabled = false;
    bool permissions_enabled = false;
    bool precise_enabled = true;
    bool accuracy_enabled = true;

    bool allEnabled() const { return services_enabled && permissions_enabled && precise_enabled && accuracy_enabled; }
};

// Whether motion data is offered and may be used.
struct MotionPermissions {
    bool permissions_enabled = false;
};

struct LocationFeatureState {
    bool enabled = false; // all location flags set and, where motion data is offered, its permission granted
    LocationPermissions location;
    MotionPermissions motion;
    boost::posix_time::ptime recorded_at;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::LocationFeatureState, 1)
