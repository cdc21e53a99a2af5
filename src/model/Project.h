// A project of the signed-in user's organisations (the fields the core runtime reads so far).
#pragma once
#include <cstdint>
#include <string>

namespace Kestrion {

// Link of a project to an outside system.
struct IntegrationData {
    std::string name;
    std::string site;
    std::string account_id;
    std::string remote_id;
    std::string remote_alt_id;
};

struct ProjectMetadata {
    IntegrationData integration;
    std::string type; // "project", "work_order", "work_break", ... as the server names it
};

struct Project {
    uint32_t id = 0; // 0: the empty project
    std::string name = "(No Project)";
    ProjectMetadata metadata;

    bool empty() const { return id == 0; }
};

inline bool operator==(const Project& a, const Project& b) {
    return a.id == b.id;
}

} // namespace Kestrion
