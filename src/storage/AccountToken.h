// The user's token as the account file keeps it: the kind text ("kr_auth", "oauth2_bearer", or empty for no
// token), the access and refresh tokens in the clear (in memory only) and the expiry in nanoseconds since
// 1970-01-01 00:00:00 UTC (0: none). The server layer converts it to and from its ApiToken.
#pragma once
#include <cstdint>
#include <string>

namespace Kestrion {

struct AccountToken {
    std::string type;
    std::string accessToken;
    std::string refreshToken;
    int64_t expiryNanoseconds = 0;

    bool empty() const { return accessToken.empty(); }
    bool operator==(const AccountToken&) const = default;
};

} // namespace Kestrion
