// The cached projects by id.
#pragma once
#include "model/Project.h"

#include <cstdint>
#include <map>

namespace Kestrion {

class ProjectMap : public std::map<uint32_t, Project> {};

} // namespace Kestrion
