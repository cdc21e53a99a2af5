#include "server/OAuth2AccessTokens.h"

#include "server/OAuth2Utils.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace OAuth2 {
namespace {

[[noreturn]] void invalidReply() { throw std::logic_error("Invalid tokens reply"); }

const std::string& required(const boost::property_tree::ptree& reply, const char* key)
{
    const auto child = reply.get_child_optional(boost::property_tree::ptree::path_type(key, '\0'));
    if (!child || !child->empty()) invalidReply();
    return child->data();
}

int32_t expiresIn(const std::string& text)
{
    if (text.empty() || text.size() > 11) invalidReply();
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        invalidReply();
    }
    if (used != text.size() || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        invalidReply();
    return static_cast<int32_t>(value);
}

} // namespace

AccessTokens AccessTokens::fromReply(const boost::property_tree::ptree& reply)
{
    AccessTokens tokens;
    tokens.accessToken = required(reply, "access_token");
    tokens.refreshToken = required(reply, "refresh_token");
    tokens.idToken = reply.get<std::string>(boost::property_tree::ptree::path_type("id_token", '\0'), "");
    const int32_t seconds = expiresIn(required(reply, "expires_in"));
    tokens.expiry = Utils::now() + std::chrono::seconds(seconds);
    return tokens;
}

} // namespace OAuth2
