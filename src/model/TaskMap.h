// The cached tasks by id.
#pragma once
#include "model/Task.h"

#include <cstdint>
#include <map>

namespace Kestrion {

class TaskMap : public std::map<uint32_t, Task> {};

} // namespace Kestrion
