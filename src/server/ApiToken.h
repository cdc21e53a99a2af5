// The user's API token: a plain token ("kr_auth") or an OAuth2 bearer token ("oauth2_bearer") with its refresh
// token and expiry. A value type; the empty token signs on behalf of the application alone.
#pragma once
#include "server/OAuth2AccessTokens.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace Kestrion {

class ApiToken {
public:
    enum Type : int32_t { None = 0, Plain = 1, OAuth2Bearer = 2 };
    using TimePoint = std::chrono::system_clock::time_point; // nanosecond ticks since 1970; the epoch: no expiry

    ApiToken() = default;
    ApiToken(Type type, std::string accessToken, std::string refreshToken, TimePoint expiry);
    // Empty text: the empty token; otherwise a plain token without expiry.
    explicit ApiToken(const std::string& plainToken);
    // An empty access token gives the empty token; otherwise an OAuth2 bearer token (the id token is dropped).
    explicit ApiToken(const OAuth2::AccessTokens& tokens);
    explicit operator OAuth2::AccessTokens() const;

    bool empty() const { return accessToken.empty(); }
    bool isOAuth2() const { return type == OAuth2Bearer; }
    // An OAuth2 token whose expiry is not after now (core's clock). A plain token never expires.
    bool isExpired() const;
    bool isValid() const { return !isExpired() && !empty(); }

    // "" / "kr_auth" / "oauth2_bearer"; any other text reads as None.
    static std::string typeToString(Type type);
    static Type typeFromString(const std::string& text);

    // Property-tree form: "api_token", "api_token_type", "api_token_refresh", "api_token_expire_time"
    // (nanoseconds since 1970). Writing replaces these four keys only.
    void write(boost::property_tree::ptree& tree) const;
    static ApiToken read(const boost::property_tree::ptree& tree);

    bool operator==(const ApiToken&) const = default;

    Type type = None;
    std::string accessToken;
    std::string refreshToken;
    TimePoint expiry{};
};

} // namespace Kestrion
