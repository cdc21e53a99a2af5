// A task (to-do, job) of a project (the fields the core runtime reads so far).
#pragma once
#include <cstdint>
#include <string>

namespace Kestrion {

struct Task {
    uint32_t id = 0; // 0: the empty task
    std::string summary = "(No Task)";
    uint32_t project = 0; // id of the task's project

    bool empty() const { return id == 0; }
};

inline bool operator==(const Task& a, const Task& b) {
    return a.id == b.id;
}

} // namespace Kestrion
