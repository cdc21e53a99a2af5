// The state of one tracking feature, waiting to be reported (location has a record of its own).
#pragma once
#include "platform/Platform.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

namespace Kestrion {

struct TrackingFeatureState {
    Platform::FeatureBits feature = Platform::FEATURE_INPUT;
    bool enabled = false; // consent and permission both granted
    bool consent_granted = false; // the user's consent preference is set
    bool permission_granted = false; // the operating system does not restrict it
    boost::posix_time::ptime recorded_at;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::TrackingFeatureState, 0)
