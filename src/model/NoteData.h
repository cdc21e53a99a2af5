// A note on a time slot, waiting to be delivered.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <string>

namespace Kestrion {

struct NoteData {
    NoteData() = default;
    NoteData(uint32_t project_id, uint32_t task_id, boost::posix_time::ptime time_slot,
             boost::posix_time::ptime recorded_at, std::string description)
        : project_id(project_id), task_id(task_id), time_slot(time_slot), recorded_at(recorded_at),
          description(std::move(description))
    {}

    uint32_t project_id = 0; // during a break, the break's project
    uint32_t task_id = 0;
    boost::posix_time::ptime time_slot; // the note's time brought down to the report interval
    boost::posix_time::ptime recorded_at;
    std::string description;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::NoteData, 2)
