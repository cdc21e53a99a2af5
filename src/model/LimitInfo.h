// The limit situation of a project. The default value means no limit applies; its periods arrive with the
// limit records.
#pragma once

namespace Kestrion {

struct LimitInfo {
    int kind = 0; // 0: no window restriction
};

} // namespace Kestrion
