// A task (to-do, job) of a project.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace Kestrion {

struct Task {
    // In memory only. Unknown: the next status query reads the "status" attribute.
    enum class Status : int32_t {
        Active = 0,
        Completed = 1,
        Deleted = 2,
        Completing = 3,
        Deleting = 4,
        Unknown = 5,
    };

    uint32_t id = 0; // 0: the empty task
    std::string summary = "(No Task)";
    uint32_t project = 0; // id of the task's project
    uint32_t next = 0;    // kept and stored unchanged
    std::string details;
    boost::posix_time::ptime createdAt;
    boost::posix_time::ptime updatedAt;
    std::map<std::string, std::string> attributes; // as the server sends them, "status" among them
    Status memoryStatus = Status::Unknown;

    bool empty() const { return id == 0; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

// Two tasks are the same when their ids are equal.
inline bool operator==(const Task& a, const Task& b) {
    return a.id == b.id;
}
inline bool operator!=(const Task& a, const Task& b) {
    return !(a == b);
}

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::Task, 0)
