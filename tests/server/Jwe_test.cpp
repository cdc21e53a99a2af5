// Compact JWE: round trips, tampering with each part, malformed compact text, keys and the payload bound.
#include "server/jose/Jwe.h"

#include "crypto/Base64.h"
#include "crypto/Rsa.h"
#include "server/ServerDeployment.h"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using jose::json;

std::string fixture(const std::string& name)
{
    std::ifstream in((boost::filesystem::path(KESTRION_TEST_FIXTURES) / "crypto" / name).string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const json& provisioningKey()
{
    static const json key = jose::load_private_key(Kestrion::ServerDeployment::ProvisioningKey(),
                                                   Kestrion::ServerDeployment::ProvisioningPassphrase());
    return key;
}

std::string seal(const std::string& payload, const json& key = provisioningKey())
{
    return jose::jwe_builder().alg("RSA-OAEP").enc("A256GCM").cty("text").payload(payload).build(key).serialize();
}

std::vector<std::string> parts(const std::string& compact)
{
    std::vector<std::string> out;
    std::stringstream in(compact);
    for (std::string part; std::getline(in, part, '.');) out.push_back(part);
    return out;
}

std::string join(const std::vector<std::string>& p) { return p[0] + "." + p[1] + "." + p[2] + "." + p[3] + "." + p[4]; }

// Flips one bit of the part's decoded bytes and encodes it again.
std::string flipped(const std::string& part)
{
    std::string bytes = *base64url::decode(part);
    bytes[bytes.size() / 2] ^= 0x01;
    return base64url::encode(bytes);
}

template <class Error>
void expectError(const std::function<void()>& call, const std::string& what)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << what;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), what);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what() << ", expected " << what;
    }
}

TEST(Jwe, SealsAndOpensWithTheProvisioningHeader)
{
    const std::string compact = seal(R"({"end_point":"https://on.prem/api/v1"})");
    const auto p = parts(compact);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(*base64url::decode(p[0]),
              "{\n\"alg\": \"RSA-OAEP\",\n\"cty\": \"text\",\n\"enc\": \"A256GCM\",\n\"typ\": \"JWE\"\n}");
    EXPECT_EQ(compact.find('='), std::string::npos);

    const jose::jwe token = jose::jwe::from_compact(compact, provisioningKey());
    EXPECT_EQ(token.payload_text(), R"({"end_point":"https://on.prem/api/v1"})");
    EXPECT_EQ(token.iv().size(), 12u);
    EXPECT_EQ(token.tag().size(), 16u);
    EXPECT_EQ(token.encrypted_key().size(), 256u);
    EXPECT_EQ(token.serialize(), compact);
    // A fresh key and IV every time.
    EXPECT_NE(seal("same"), seal("same"));
}

TEST(Jwe, PayloadBoundIsKeptOnBothSides)
{
    EXPECT_EQ(jose::jwe::from_compact(seal(std::string(1023, 'x')), provisioningKey()).payload().size(), 1023u);
    expectError<std::runtime_error>([] { seal(std::string(1024, 'x')); }, "encryption failed");
    expectError<std::runtime_error>([] { seal(""); }, "encryption failed");

    // A token whose ciphertext is longer than a payload may be (but within the parser's bound) is refused.
    auto p = parts(seal("short"));
    p[3] = base64url::encode(std::string(2000, 'c'));
    jose::jwe token;
    token.parse(join(p));
    EXPECT_FALSE(token.decrypt(provisioningKey()));
    EXPECT_TRUE(token.payload().empty());
}

TEST(Jwe, EveryAlteredPartFailsToOpen)
{
    const std::string compact = seal(R"({"a":"b"})");
    const auto original = parts(compact);
    // The header re-encoded with other spacing is still a valid header, but no longer the AAD.
    const std::string respaced = base64url::encode(R"({"alg":"RSA-OAEP","cty":"text","enc":"A256GCM","typ":"JWE"})");
    // A shorter content key, wrapped properly: AES-128 is not A256GCM.
    unsigned char shortKey[16] = {1, 2, 3};
    unsigned char wrapped[512];
    const std::string pem = provisioningKey().at("t").get<std::string>();
    const std::size_t wrappedLength =
        Kestrion::crypt::rsa_encrypt(shortKey, sizeof shortKey, wrapped, sizeof wrapped, pem.c_str());
    ASSERT_GT(wrappedLength, 0u);
    const std::string shortCek = base64url::encode(std::string(reinterpret_cast<char*>(wrapped), wrappedLength));
    const std::pair<int, std::string> alterations[] = {
        {1, shortCek},
        {0, respaced},
        {1, flipped(original[1])},
        {2, flipped(original[2])},
        {3, flipped(original[3])},
        {4, flipped(original[4])},
        {4, base64url::encode(base64url::decode(original[4])->substr(0, 12))},
    };
    for (const auto& [index, replacement] : alterations) {
        auto p = original;
        p[index] = replacement;
        SCOPED_TRACE(index);
        expectError<std::runtime_error>([&] { jose::jwe::from_compact(join(p), provisioningKey()); },
                                        "decryption failed");
        jose::jwe token;
        token.parse(join(p));
        EXPECT_FALSE(token.decrypt(provisioningKey()));
        EXPECT_TRUE(token.payload().empty());
    }
}

TEST(Jwe, AnotherKeyDoesNotOpenIt)
{
    const json other = jose::load_private_key(fixture("oaep_key_encrypted.pem"), "kestrion-pass");
    expectError<std::runtime_error>([&] { jose::jwe::from_compact(seal("{}"), other); }, "decryption failed");
    EXPECT_EQ(jose::jwe::from_compact(seal("{}", other), other).payload_text(), "{}");
}

TEST(Jwe, MalformedCompactText)
{
    const auto good = parts(seal("{}"));
    const std::string header = good[0];
    const std::string rest = "." + good[1] + "." + good[2] + "." + good[3] + "." + good[4];
    const std::string oversized = base64url::encode(std::string(2049, 'k'));
    const std::pair<std::string, std::string> cases[] = {
        {"", "invalid token"},
        {"a.b.c.d", "invalid token"},
        {join(good) + ".", "invalid token"},
        {"." + rest.substr(1), "invalid header"},
        {"!!!" + rest, "invalid header"},
        {base64url::encode(std::string(2049, ' ')) + rest, "invalid header"},
        {header + "." + "." + good[2] + "." + good[3] + "." + good[4], "invalid cek"},
        {header + "." + oversized + "." + good[2] + "." + good[3] + "." + good[4], "invalid cek"},
        {header + "." + good[1] + ".*." + good[3] + "." + good[4], "invalid iv"},
        {header + "." + good[1] + "." + good[2] + ".." + good[4], "invalid cypher_text"},
        {header + "." + good[1] + "." + good[2] + "." + good[3] + ".", "invalid authentication_tag"},
    };
    for (const auto& [text, what] : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        expectError<std::invalid_argument>([&] { jose::jwe().parse(text); }, what);
    }
    expectError<jose::error::invalid_json>([&] { jose::jwe().parse(base64url::encode("{nope") + rest); },
                                           "invalid json");
    EXPECT_THROW(jose::jwe().parse(base64url::encode("[1]") + rest), json::type_error);
}

TEST(Jwe, HeaderDecidesByEncAlone)
{
    const auto good = parts(seal("{}"));
    const std::string rest = "." + good[1] + "." + good[2] + "." + good[3] + "." + good[4];

    // Another content encryption passes undecrypted; the header text is carried byte for byte.
    const std::string otherEnc = base64url::encode(R"({ "enc" : "A128CBC-HS256" })");
    const jose::jwe token = jose::jwe::from_compact(otherEnc + rest, provisioningKey());
    EXPECT_TRUE(token.payload().empty());
    EXPECT_EQ(token.serialize(), otherEnc + rest);

    expectError<jose::error::claim_not_present>(
        [&] { jose::jwe::from_compact(base64url::encode(R"({"alg":"RSA-OAEP"})") + rest, provisioningKey()); },
        "claim not found");
    expectError<jose::error::claim_not_present>([] { jose::jwe_builder().payload("x").build(provisioningKey()); },
                                                "claim not found");
    EXPECT_THROW(jose::jwe::from_compact(base64url::encode(R"({"enc":5})") + rest, provisioningKey()),
                 json::type_error);

    // "alg" is not looked at: a token written with another one still opens with RSA-OAEP.
    const std::string otherAlg =
        jose::jwe_builder().alg("dir").enc("A256GCM").payload("{}").build(provisioningKey()).serialize();
    EXPECT_EQ(jose::jwe::from_compact(otherAlg, provisioningKey()).payload_text(), "{}");
}

TEST(Jwe, KeysFromText)
{
    const json object = jose::load_private_key(R"({"t":"PEM","x":1})", "");
    EXPECT_EQ(object, (json{{"t", "PEM"}, {"x", 1}}));
    EXPECT_EQ(jose::load_private_key("-----BEGIN X-----", ""), (json{{"kty", "pem"}, {"t", "-----BEGIN X-----"}}));
    EXPECT_THROW(jose::key_from_text("[1]"), json::type_error);

    const std::string pem = fixture("oaep_key_encrypted.pem");
    const json plain = jose::load_private_key(pem, "kestrion-pass");
    EXPECT_NE(plain.at("t").get<std::string>().find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(plain.at("t").get<std::string>().find("ENCRYPTED"), std::string::npos);
    expectError<std::runtime_error>([&] { jose::load_private_key(pem, "wrong"); }, "invalid private key");
    expectError<std::runtime_error>([] { jose::load_private_key("no key", "pass"); }, "invalid private key");
    expectError<jose::error::claim_not_present>(
        [] {
            jose::jwe::from_compact(seal("{}"), json{{"kty", "pem"}});
        },
        "claim not found");
}

TEST(Jwe, ClaimsAndJsonParsing)
{
    EXPECT_EQ(jose::claim(json{{"a", nullptr}}, "a"), json());
    EXPECT_THROW(jose::claim(json{{"a", 1}}, "b"), jose::error::claim_not_present);
    EXPECT_THROW(jose::parse_json("nope"), jose::error::invalid_json);
    EXPECT_THROW(jose::parse_json("\"text\""), json::type_error);
    json out = json{{"kept", true}};
    EXPECT_FALSE(jose::try_parse_json("{", out));
    EXPECT_FALSE(jose::try_parse_json("[]", out));
    EXPECT_EQ(out, (json{{"kept", true}}));
    EXPECT_TRUE(jose::try_parse_json(R"({"b":2})", out));
    EXPECT_EQ(out, (json{{"b", 2}}));
}

} // namespace
