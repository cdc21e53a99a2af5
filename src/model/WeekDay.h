// Days of the week as the server numbers them.
#pragma once
#include <cstdint>

namespace Kestrion {

enum WeekDay : int32_t {
    Sunday = 0,
    Monday = 1,
    Tuesday = 2,
    Wednesday = 3,
    Thursday = 4,
    Friday = 5,
    Saturday = 6,
};

} // namespace Kestrion
