// The signed-in user.
#pragma once
#include <boost/serialization/version.hpp>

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

// Two records are the same user when their ids are equal.
inline bool operator==(const UserInfo& a, const UserInfo& b) { return a.user_id == b.user_id; }
inline bool operator!=(const UserInfo& a, const UserInfo& b) { return !(a == b); }

} // namespace Kestrion

namespace boost::serialization {
template <class Archive>
void serialize(Archive& ar, Kestrion::UserInfo& user, const unsigned int version);
} // namespace boost::serialization

BOOST_CLASS_VERSION(Kestrion::UserInfo, 2)
