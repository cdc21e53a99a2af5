// The service's answers about time entries: the check of a changed or new entry, and pages of the projects and
// tasks an entry may be booked on.
#pragma once
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Kestrion {

struct TimeEntryCollision {
    std::string project_name;
    std::string task_name;
    int32_t amount = 0;
    bool immutable = false;
    bool allowed = true;
};

struct TimeEntryValidation {
    std::string validation_token; // goes with the update or creation; empty when the service sent none
    bool immutable = false;
    bool allowed = true;
    std::vector<TimeEntryCollision> collisions;
};

// One choice of a page, with its nested choices.
struct TimeEntryOption {
    std::vector<TimeEntryOption> children;
    std::string id;
    std::string text;
    boost::property_tree::ptree extra; // the choice's object without "id" and "text"
};

struct TimeEntryOptionPage {
    std::vector<TimeEntryOption> results;
    int32_t offset = 0;
    int32_t next_offset = 0;
    bool more = false;
};

} // namespace Kestrion
