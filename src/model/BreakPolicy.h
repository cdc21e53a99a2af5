// A work-break policy of an organisation (the fields the core runtime reads so far).
#pragma once
#include <cstdint>
#include <string>

namespace Kestrion {

struct BreakPolicy {
    uint32_t break_id = 0;
    std::string name;
};

} // namespace Kestrion
