#include "server/OAuth2AccessTokens.h"

#include "core/Clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/ptree.hpp>

#include <stdexcept>

namespace OAuth2 {

AccessTokens AccessTokens::fromReply(const boost::property_tree::ptree& reply) {
    const auto access = reply.get_optional<std::string>("access_token");
    const auto refresh = reply.get_optional<std::string>("refresh_token");
    const auto expiresIn = reply.get_optional<int32_t>("expires_in");
    if (!access || !refresh || !expiresIn) throw std::logic_error("Invalid tokens reply");
    AccessTokens tokens;
    tokens.accessToken = *access;
    tokens.refreshToken = *refresh;
    tokens.idToken = reply.get<std::string>("id_token", "");
    const auto since = Kestrion::Clock::Now() - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1));
    tokens.expiry = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(since.total_microseconds()) + std::chrono::seconds(*expiresIn)));
    return tokens;
}

} // namespace OAuth2
