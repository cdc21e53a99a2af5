// One location event, waiting to be delivered: a site event (enter, exit, move while tracking) with project,
// task and site, or a passive event with the organisation and its sites.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <set>

namespace Kestrion {

enum LocationEventType : int32_t {
    LocationSiteEnter = 0,
    LocationSiteExit = 1,
    LocationMoveWhileTracking = 2,
    LocationPassiveEnter = 3,
    LocationPassiveExit = 4,
    LocationPassiveMove = 5,
};

inline bool isPassive(LocationEventType event)
{
    return event == LocationPassiveEnter || event == LocationPassiveExit || event == LocationPassiveMove;
}

struct LocationData {
    LocationData() = default;
    // A site event.
    LocationData(uint32_t project_id, uint32_t task_id, boost::posix_time::ptime time_slot,
                 boost::posix_time::ptime recorded_at, float latitude, float longitude, float accuracy,
                 uint32_t site_id, LocationEventType event)
        : project_id(project_id), task_id(task_id), time_slot(time_slot), recorded_at(recorded_at), latitude(latitude),
          longitude(longitude), accuracy(accuracy), site_id(site_id), event(event)
    {}
    // A passive event; its sites are filled afterwards.
    LocationData(uint32_t org_id, boost::posix_time::ptime time_slot, boost::posix_time::ptime recorded_at,
                 float latitude, float longitude, float accuracy, LocationEventType event)
        : org_id(org_id), time_slot(time_slot), recorded_at(recorded_at), latitude(latitude), longitude(longitude),
          accuracy(accuracy), event(event)
    {}

    uint32_t org_id = 0;
    uint32_t project_id = 0;
    uint32_t task_id = 0;
    boost::posix_time::ptime time_slot; // the event time brought down to 600 seconds
    boost::posix_time::ptime recorded_at;
    float latitude = 0;
    float longitude = 0;
    float accuracy = 0;
    uint32_t site_id = 0;
    std::set<uint32_t> site_ids;
    LocationEventType event = LocationSiteEnter;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::LocationData, 5)
