// The recently used projects: at most five ids, without repeats, most recent first.
#pragma once
#include "model/mru_list.h"

#include <cstdint>

namespace Kestrion {

class ProjectMRU : public mru_list<unsigned int, 5> {
public:
    // Puts the id at the front; an id already held moves there.
    void add(unsigned int id) { push_front(id); }
    unsigned int front() const { return *begin(); }
};

} // namespace Kestrion
