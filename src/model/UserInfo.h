// The signed-in user.
#pragma once
#include <cstdint>
#include <string>

namespace Kestrion {

struct UserInfo {
    uint32_t user_id = 0;
    std::string name = "Not Logged In";
    std::string email;
    std::string channel;
    std::string avatar;
    int32_t durationFormat = 2; // 1 decimal hours, 2 any other setting
};

} // namespace Kestrion
