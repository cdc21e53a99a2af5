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
    uint32_t next = 0; // kept and stored unchanged
    std::string details;
    boost::posix_time::ptime createdAt;
    boost::posix_time::ptime updatedAt;
    std::map<std::string, std::string> attributes; // as the server sends them, "status" among them
    // A cache of the "status" attribute while Unknown, a local override while Completing or Deleting.
    mutable Status memoryStatus = Status::Unknown;

    // How near the due time is.
    enum class DueState : int32_t {
        None = 0, // no due time, or 24 hours or more away
        Within24Hours = 1,
        Within12Hours = 2,
        Overdue = 3,
    };

    bool empty() const { return id == 0; }

    static const char* statusName(Status status);
    // Exact texts "active", "completed" and "deleted"; any other text is Unknown.
    static Status parseStatus(const std::string& text);

    // The stored value of the attribute, or the fallback itself.
    const std::string& attribute(const std::string& key, const std::string& fallback) const;
    // The in-memory status; while Unknown, read from the "status" attribute.
    Status status() const;
    // Active, Completed and Deleted are also written to the "status" attribute.
    void setStatus(Status status);
    bool isActive() const { return status() == Status::Active; }
    // The "due_at" attribute as a UTC time; not-a-date-time without one, for a completed task, or when it does
    // not read as a time.
    boost::posix_time::ptime dueAt() const;
    DueState dueState() const;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

// Two tasks are the same when their ids are equal.
inline bool operator==(const Task& a, const Task& b) { return a.id == b.id; }
inline bool operator!=(const Task& a, const Task& b) { return !(a == b); }

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::Task, 0)
