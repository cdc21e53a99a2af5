// The tokens of one OAuth2 grant, as far as the API token converts to and from them.
#pragma once
#include <boost/property_tree/ptree_fwd.hpp>

#include <chrono>
#include <string>

namespace OAuth2 {

struct AccessTokens {
    std::string accessToken; // empty: no tokens
    std::string refreshToken;
    std::string idToken;     // the OpenID identity token; may be empty
    std::chrono::system_clock::time_point expiry{};

    bool empty() const { return accessToken.empty(); }

    // Reads "access_token", "refresh_token", "expires_in" (seconds from now, 32-bit; core's clock) and the
    // optional "id_token"; any missing or unreadable required member throws std::logic_error "Invalid tokens
    // reply".
    static AccessTokens fromReply(const boost::property_tree::ptree& reply);
};

} // namespace OAuth2
