// Pending requests to mark a task complete, or to delete it.
#pragma once
#include <boost/serialization/version.hpp>

#include <cstdint>

namespace Kestrion {

struct TaskComplete {
    uint32_t task_id = 0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

struct TaskDelete {
    uint32_t task_id = 0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::TaskComplete, 0)
BOOST_CLASS_VERSION(Kestrion::TaskDelete, 0)
