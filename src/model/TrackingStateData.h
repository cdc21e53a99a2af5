// Tracking started or stopped, waiting to be reported.
#pragma once
#include "model/NotificationSource.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>

namespace Kestrion {

struct TrackingStateData {
    TrackingStateData() = default;
    TrackingStateData(bool tracking, uint32_t project_id, uint32_t task_id, NotificationSource source,
                      boost::posix_time::ptime occured_at)
        : tracking(tracking), project_id(project_id), task_id(task_id), source(source), occured_at(occured_at)
    {}

    bool tracking = false; // true: started
    uint32_t project_id = 0;
    uint32_t task_id = 0;
    NotificationSource source = NotificationSource::USER;
    boost::posix_time::ptime occured_at;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::TrackingStateData, 0)
