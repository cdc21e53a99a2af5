#include "server/ApiToken.h"

#include "core/Clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

using boost::property_tree::ptree;
using Kestrion::ApiToken;

TEST(ApiToken, PropertyTreeFormReadsKindsByTheirTexts)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> keys;
        ApiToken::Type type;
        std::string access;
    };
    const Case cases[] = {
        {{}, ApiToken::None, ""},
        {{{"api_token", "abc"}}, ApiToken::Plain, "abc"},
        {{{"api_token", "abc"}, {"api_token_type", "oauth2_bearer"}}, ApiToken::OAuth2Bearer, "abc"},
        {{{"api_token", "abc"}, {"api_token_type", "other"}}, ApiToken::None, "abc"},
    };
    for (const auto& c : cases) {
        ptree tree;
        for (const auto& [key, value] : c.keys) tree.put(key, value);
        const ApiToken token = ApiToken::read(tree);
        EXPECT_EQ(token.type, c.type);
        EXPECT_EQ(token.accessToken, c.access);
        EXPECT_EQ(token.refreshToken, "");
        EXPECT_EQ(token.expiry.time_since_epoch().count(), 0);
    }
}

TEST(ApiToken, WrittenTokenReadsBackAndOtherKeysStay)
{
    const ApiToken token(ApiToken::OAuth2Bearer, "a", "r",
                         ApiToken::TimePoint(std::chrono::nanoseconds(1772355600123456789LL)));
    ptree tree;
    tree.put("other", "kept");
    token.write(tree);
    EXPECT_EQ(tree.get<std::string>("api_token_expire_time"), "1772355600123456789");
    EXPECT_EQ(tree.get<std::string>("api_token_type"), "oauth2_bearer");
    EXPECT_EQ(ApiToken::read(tree), token);
    EXPECT_EQ(tree.get<std::string>("other"), "kept");
}

TEST(ApiToken, ConstructionAndExpiry)
{
    EXPECT_EQ(ApiToken(std::string()).type, ApiToken::None);
    EXPECT_EQ(ApiToken(std::string("p")).type, ApiToken::Plain);
    OAuth2::AccessTokens tokens;
    EXPECT_EQ(ApiToken(tokens).type, ApiToken::None);
    tokens.accessToken = "a";
    tokens.refreshToken = "r";
    tokens.idToken = "id";
    const ApiToken oauth(tokens);
    EXPECT_TRUE(oauth.isOAuth2());
    EXPECT_EQ(static_cast<OAuth2::AccessTokens>(oauth).idToken, "");

    const boost::posix_time::ptime now(boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(9));
    Kestrion::Clock::SetNow(now);
    const auto at = ApiToken::TimePoint(std::chrono::seconds(1772355600));
    EXPECT_TRUE(ApiToken(ApiToken::OAuth2Bearer, "a", "", at).isExpired()) << "expiry at now";
    EXPECT_FALSE(ApiToken(ApiToken::OAuth2Bearer, "a", "", at + std::chrono::seconds(1)).isExpired());
    EXPECT_FALSE(ApiToken(ApiToken::Plain, "a", "", at - std::chrono::hours(1)).isExpired());
    EXPECT_FALSE(ApiToken(ApiToken::OAuth2Bearer, "a", "", at).isValid());
    EXPECT_TRUE(ApiToken("plain").isValid());
    Kestrion::Clock::Reset();
}
