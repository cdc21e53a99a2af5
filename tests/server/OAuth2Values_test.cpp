#include "server/OAuth2.h"
#include "server/OAuth2Utils.h"

#include "core/Clock.h"
#include "core/DataUtil.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

boost::property_tree::ptree json(const std::string& text)
{
    std::istringstream stream(text);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(stream, tree);
    return tree;
}

uint32_t counterOfNonce(const std::string& nonce)
{
    // 22 base64url characters: 16 bytes, the last 4 the counter (least significant first).
    std::string base64 = nonce;
    for (char& c : base64) c = c == '-' ? '+' : c == '_' ? '/' : c;
    base64 += "==";
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> bytes;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : base64) {
        if (c == '=') break;
        buffer = (buffer << 6) | static_cast<uint32_t>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xff));
        }
    }
    EXPECT_EQ(bytes.size(), 16u);
    return bytes[12] | bytes[13] << 8 | bytes[14] << 16 | static_cast<uint32_t>(bytes[15]) << 24;
}

} // namespace

TEST(OAuth2Values, StateNonceAndVerifierAreFreshUrlSafeTexts)
{
    const std::regex urlSafe("[A-Za-z0-9_-]+");
    const std::string state1 = OAuth2::makeState(), state2 = OAuth2::makeState();
    const std::string nonce1 = OAuth2::makeNonce(), nonce2 = OAuth2::makeNonce();
    const std::string verifier = OAuth2::makeCodeVerifier();
    EXPECT_EQ(state1.size(), 43u);
    EXPECT_EQ(nonce1.size(), 22u);
    EXPECT_EQ(verifier.size(), 43u);
    for (const auto& text : {state1, state2, nonce1, nonce2, verifier}) EXPECT_TRUE(std::regex_match(text, urlSafe));
    EXPECT_NE(state1, state2);
    EXPECT_NE(nonce1, nonce2);
    EXPECT_EQ(counterOfNonce(nonce2), counterOfNonce(nonce1) + 1);
}

TEST(OAuth2Values, AuthorizeUrlEscapesEveryValueAndCarriesTheS256Challenge)
{
    OAuth2::AuthorizationRequest request{"kestrion-desktop", "http://127.0.0.1:5000/auth/success", "n-1_x", "s-2_y",
                                         "verifier"};
    const std::string url =
        OAuth2::buildAuthorizeUrl(request, "https://id.test/authorize?tenant=1", {"openid", "kestrion_client"});
    EXPECT_EQ(url,
              "https://id.test/authorize?tenant=1?client_id=kestrion%2Ddesktop&response_type=code"
              "&redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A5000%2Fauth%2Fsuccess"
              "&scope=openid%20kestrion%5Fclient&nonce=n%2D1%5Fx&state=s%2D2%5Fy"
              "&code_challenge=" +
                  Utility::UrlEncode(OAuth2::codeChallenge("verifier")) + "&code_challenge_method=S256");
    // RFC 7636 appendix B.
    EXPECT_EQ(OAuth2::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuth2Values, TokenRequestsCarryCodeAndTokensInTheBodyOnly)
{
    const auto exchange = OAuth2::buildTokenRequest("http://127.0.0.1:1/cb", "c+d", "v", "https://id.test/token");
    EXPECT_EQ(exchange.url, "https://id.test/token");
    EXPECT_EQ(exchange.body,
              "grant_type=authorization_code&code=c%2Bd&redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A1%2Fcb"
              "&code_verifier=v");
    const auto bare = OAuth2::buildRefreshRequest("r-1", {}, "https://id.test/token");
    EXPECT_EQ(bare.url, "https://id.test/token");
    EXPECT_EQ(bare.body, "grant_type=refresh_token&refresh_token=r%2D1");
    EXPECT_EQ(OAuth2::buildRefreshRequest("r", {"kestrion_client"}, "t").body,
              "grant_type=refresh_token&refresh_token=r&scope=kestrion%5Fclient");
}

TEST(OAuth2Values, CallbackChecksAndErrorTexts)
{
    const OAuth2::AuthorizationRequest pending{"client", "http://127.0.0.1:1/cb", "n", "st%1", ""};
    struct Case {
        const char* url;
        bool valid;
        const char* errorText;
    };
    const Case cases[] = {
        {"/cb?state=st%251&code=abc", true, "unknown_error"},
        {"/cb?error=access_denied", false, "access_denied: unknown_error"},
        {"/cb?error_description=User+said+no", false, "User said no"},
        {"/cb?error=e&error_description=d&state=st%251&code=abc", false, "e: d"},
        {"/cb?state=wrong&code=abc", false, "unknown_error"},
        {"/cb?state=st%251", false, "unknown_error"},
        {"/cb", false, "unknown_error"},
    };
    for (const auto& c : cases) {
        const auto params = OAuth2::CallbackParams::parse(c.url);
        EXPECT_EQ(params.isValid(pending), c.valid) << c.url;
        EXPECT_EQ(params.errorText(), c.errorText) << c.url;
    }
    OAuth2::AuthorizationRequest nothingPending = pending;
    nothingPending.clientId.clear();
    EXPECT_FALSE(OAuth2::CallbackParams::parse("/cb?state=st%251&code=abc").isValid(nothingPending));
}

TEST(OAuth2Values, TokenReplyReader)
{
    Kestrion::Clock::SetNow(boost::posix_time::ptime(boost::gregorian::date(2026, 3, 1)));
    const auto tokens = OAuth2::AccessTokens::fromReply(
        json(R"({"access_token":"a","refresh_token":"r","expires_in":"3600","scope":"x"})"));
    EXPECT_EQ(tokens.accessToken, "a");
    EXPECT_EQ(tokens.refreshToken, "r");
    EXPECT_EQ(tokens.idToken, "");
    EXPECT_EQ(tokens.expiry, OAuth2::Utils::now() + std::chrono::hours(1));
    EXPECT_FALSE(tokens.empty());
    EXPECT_TRUE(OAuth2::AccessTokens().empty());
    EXPECT_EQ(OAuth2::AccessTokens::fromReply(
                  json(R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_in":"1"})"))
                  .idToken,
              "i");
    Kestrion::Clock::Reset();

    for (const char* bad :
         {R"({"access_token":"a","expires_in":"3600"})", R"({"refresh_token":"r","expires_in":"3600"})",
          R"({"access_token":"a","refresh_token":"r"})",
          R"({"access_token":"a","refresh_token":"r","expires_in":"soon"})",
          R"({"access_token":"a","refresh_token":"r","expires_in":"4294967296"})",
          R"({"access_token":{"x":"1"},"refresh_token":"r","expires_in":"1"})"}) {
        try {
            OAuth2::AccessTokens::fromReply(json(bad));
            ADD_FAILURE() << bad;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Invalid tokens reply") << bad;
        }
    }
}

TEST(OAuth2Values, CredentialsAddOneHeaderLine)
{
    std::vector<std::string> lines;
    OAuth2::OAuth2BasicCredentials("client", "secret").AddHeaders(lines, "POST", "u", "b");
    OAuth2::OAuth2Credentials("tok").AddHeaders(lines, "GET", "u", "");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Authorization: Basic Y2xpZW50OnNlY3JldA==", "Authorization: Bearer tok"}));
}

TEST(OAuth2Values, AnEmptyHandleRefusesEveryOperation)
{
    OAuth2::Session session;
    EXPECT_FALSE(session);
    const auto expectInvalid = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no throw";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Invalid session state");
        }
    };
    expectInvalid([&] { session.begin([] {}); });
    expectInvalid([&] { session.begin("http://x/cb", [] {}); });
    expectInvalid([&] { session.end("/cb"); });
    expectInvalid([&] { session.refresh({}); });
    expectInvalid([&] { session.tokens(); });
    expectInvalid([&] { session.authorizeUrl(); });
    try {
        OAuth2::makeSession({}).begin([] {});
        ADD_FAILURE() << "plain begin without URI";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "begin() without callback URI is not supported");
    }
}
