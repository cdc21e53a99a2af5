// The tokens of one OAuth2 grant, as far as the API token converts to and from them.
#pragma once
#include <chrono>
#include <string>

namespace OAuth2 {

struct AccessTokens {
    std::string accessToken; // empty: no tokens
    std::string refreshToken;
    std::string idToken;     // the OpenID identity token; may be empty
    std::chrono::system_clock::time_point expiry{};

    bool empty() const { return accessToken.empty(); }
};

} // namespace OAuth2
