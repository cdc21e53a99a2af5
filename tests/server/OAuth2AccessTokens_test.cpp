// The reader of an OAuth2 token reply.
#include "server/OAuth2AccessTokens.h"

#include "core/Clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace {

boost::property_tree::ptree tree(const std::string& text)
{
    boost::property_tree::ptree result;
    std::istringstream in(text);
    boost::property_tree::read_json(in, result);
    return result;
}

} // namespace

TEST(OAuth2AccessTokens, ReadsATokenReply)
{
    Kestrion::Clock::SetNow(boost::posix_time::time_from_string("2024-03-05 14:00:00"));
    const auto tokens =
        OAuth2::AccessTokens::fromReply(tree(R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})"));
    EXPECT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.accessToken, "a");
    EXPECT_EQ(tokens.refreshToken, "r");
    EXPECT_EQ(tokens.idToken, "");
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(tokens.expiry.time_since_epoch()).count(),
              1709647200 + 3600);
    EXPECT_TRUE(OAuth2::AccessTokens().empty());
    Kestrion::Clock::Reset();

    const char* invalid[] = {
        R"({"access_token":"a","expires_in":"60"})",
        R"({"refresh_token":"r","expires_in":"60"})",
        R"({"access_token":"a","refresh_token":"r"})",
        R"({"access_token":"a","refresh_token":"r","expires_in":"soon"})",
        R"({"access_token":"a","refresh_token":"r","expires_in":"4294967296"})",
    };
    for (const char* reply : invalid) {
        SCOPED_TRACE(reply);
        try {
            OAuth2::AccessTokens::fromReply(tree(reply));
            ADD_FAILURE() << "accepted";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Invalid tokens reply");
        }
    }
}
