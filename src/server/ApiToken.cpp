#include "server/ApiToken.h"

#include "core/Clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/ptree.hpp>

namespace Kestrion {
namespace {

ApiToken::TimePoint now()
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const auto sinceEpoch = Clock::Now() - epoch;
    return ApiToken::TimePoint(std::chrono::duration_cast<ApiToken::TimePoint::duration>(
        std::chrono::microseconds(sinceEpoch.total_microseconds())));
}

} // namespace

ApiToken::ApiToken(Type kind, std::string access, std::string refresh, TimePoint expires)
    : type(kind), accessToken(std::move(access)), refreshToken(std::move(refresh)), expiry(expires)
{}

ApiToken::ApiToken(const std::string& plainToken) : type(plainToken.empty() ? None : Plain), accessToken(plainToken) {}

ApiToken::ApiToken(const OAuth2::AccessTokens& tokens)
{
    if (tokens.accessToken.empty()) return;
    type = OAuth2Bearer;
    accessToken = tokens.accessToken;
    refreshToken = tokens.refreshToken;
    expiry = tokens.expiry;
}

ApiToken::operator OAuth2::AccessTokens() const
{
    OAuth2::AccessTokens tokens;
    tokens.accessToken = accessToken;
    tokens.refreshToken = refreshToken;
    tokens.expiry = expiry;
    return tokens;
}

bool ApiToken::isExpired() const { return type == OAuth2Bearer && expiry <= now(); }

std::string ApiToken::typeToString(Type kind)
{
    switch (kind) {
    case Plain: return "kr_auth";
    case OAuth2Bearer: return "oauth2_bearer";
    default: return "";
    }
}

ApiToken::Type ApiToken::typeFromString(const std::string& text)
{
    if (text == "kr_auth") return Plain;
    if (text == "oauth2_bearer") return OAuth2Bearer;
    return None;
}

void ApiToken::write(boost::property_tree::ptree& tree) const
{
    tree.put("api_token", accessToken);
    tree.put("api_token_type", typeToString(type));
    tree.put("api_token_refresh", refreshToken);
    tree.put("api_token_expire_time", static_cast<int64_t>(expiry.time_since_epoch().count()));
}

ApiToken ApiToken::read(const boost::property_tree::ptree& tree)
{
    ApiToken token;
    token.accessToken = tree.get<std::string>("api_token", "");
    token.type = typeFromString(tree.get<std::string>("api_token_type", token.accessToken.empty() ? "" : "kr_auth"));
    token.refreshToken = tree.get<std::string>("api_token_refresh", "");
    token.expiry = TimePoint(TimePoint::duration(tree.get<int64_t>("api_token_expire_time", 0)));
    return token;
}

} // namespace Kestrion
