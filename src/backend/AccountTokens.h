// The server client's token and the form the store keeps it in, converted both ways.
#pragma once
#include "server/ApiToken.h"
#include "storage/AccountToken.h"

#include <chrono>

namespace Kestrion {

inline AccountToken toAccountToken(const ApiToken& token)
{
    AccountToken stored;
    stored.type = ApiToken::typeToString(token.type);
    stored.accessToken = token.accessToken;
    stored.refreshToken = token.refreshToken;
    stored.expiryNanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(token.expiry.time_since_epoch()).count();
    return stored;
}

// A stored token without access token is the empty token; one without its kind (older files) is plain.
inline ApiToken toApiToken(const AccountToken& stored)
{
    if (stored.accessToken.empty()) return ApiToken();
    ApiToken::Type type = ApiToken::typeFromString(stored.type);
    if (type == ApiToken::None) type = ApiToken::Plain;
    const auto expiry =
        std::chrono::duration_cast<ApiToken::TimePoint::duration>(std::chrono::nanoseconds(stored.expiryNanoseconds));
    return ApiToken(type, stored.accessToken, stored.refreshToken, ApiToken::TimePoint(expiry));
}

} // namespace Kestrion
