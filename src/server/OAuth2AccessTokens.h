// The tokens of one OAuth2 grant, and the reader of the token endpoint's JSON reply.
#pragma once
#include <boost/property_tree/ptree_fwd.hpp>

#include <chrono>
#include <string>

namespace OAuth2 {

struct AccessTokens {
    std::string accessToken; // empty: no tokens
    std::string refreshToken;
    std::string idToken; // the OpenID identity token; may be empty
    std::chrono::system_clock::time_point expiry{};

    bool empty() const { return accessToken.empty(); }

    // "access_token", "refresh_token" and "expires_in" (seconds, 32 bits) are required, "id_token" is optional;
    // the expiry is core's clock now plus "expires_in". Throws std::logic_error "Invalid tokens reply".
    static AccessTokens fromReply(const boost::property_tree::ptree& reply);
};

} // namespace OAuth2
