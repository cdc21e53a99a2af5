// What the location controller and the automatic start and stop controller keep between runs.
#pragma once
#include "model/Site.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <set>

namespace Kestrion {

struct LocationControllerState {
    Site active_site; // a default site when none is entered
    Site previous_site;
    std::set<uint32_t> current_sites; // the sites the device is inside
    std::set<uint32_t> passive_sites; // passive enter posted, no passive exit yet

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

// Sites compare by id.
inline bool operator==(const LocationControllerState& a, const LocationControllerState& b)
{
    return a.active_site.id == b.active_site.id && a.previous_site.id == b.previous_site.id &&
        a.current_sites == b.current_sites && a.passive_sites == b.passive_sites;
}

struct AutoStartStopControllerPersistentState {
    boost::posix_time::ptime m_last_attempt; // the last automatic tracking attempt

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::LocationControllerState, 0)
BOOST_CLASS_VERSION(Kestrion::AutoStartStopControllerPersistentState, 0)
