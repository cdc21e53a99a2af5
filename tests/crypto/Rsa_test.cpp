#include "crypto/Rsa.h"

#include "crypto/Base64.h"

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string fixture(const std::string& name)
{
    const boost::filesystem::path file = boost::filesystem::path(KESTRION_TEST_FIXTURES) / "crypto" / name;
    std::ifstream in(file.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* kPass = "kestrion-pass";
const std::string kPlain = "Known answer: OpenSSL encrypted this.";

std::string decrypt(const std::vector<unsigned char>& cipher, const std::string& pem, const char* pass)
{
    std::vector<unsigned char> out(512);
    const std::size_t n =
        Kestrion::crypt::rsa_decrypt(cipher.data(), cipher.size(), out.data(), out.size(), pem.c_str(), pass);
    return std::string(out.begin(), out.begin() + static_cast<long>(n));
}

std::vector<unsigned char> encrypt(const std::string& plain, const std::string& pem)
{
    std::vector<unsigned char> out(256);
    const std::size_t n = Kestrion::crypt::rsa_encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                                                       plain.size(), out.data(), out.size(), pem.c_str());
    out.resize(n);
    return out;
}

} // namespace

TEST(RsaOaep, DecryptsWhatOpenSslEncryptedWithThePassPhraseKey)
{
    const auto cipherText = base64::decode(fixture("oaep_ciphertext_openssl.b64"));
    ASSERT_TRUE(cipherText.has_value());
    const std::vector<unsigned char> cipher(cipherText->begin(), cipherText->end());
    ASSERT_EQ(cipher.size(), 256u);
    const std::string key = fixture("oaep_key_encrypted.pem");
    EXPECT_EQ(decrypt(cipher, key, kPass), kPlain);
    EXPECT_EQ(decrypt(cipher, key, "wrong"), "");
    EXPECT_EQ(decrypt(cipher, key, nullptr), "");
    auto damaged = cipher;
    damaged[10] ^= 1;
    EXPECT_EQ(decrypt(damaged, key, kPass), "");
}

TEST(RsaOaep, PublicOrPrivatePemEncryptsForThePrivateKey)
{
    const std::string key = fixture("oaep_key_encrypted.pem");
    std::vector<char> plainKey(4096);
    const std::size_t length =
        Kestrion::crypt::rsa_export_plain_key(key.c_str(), kPass, plainKey.data(), plainKey.size());
    ASSERT_GT(length, 0u);
    const std::string plainPem(plainKey.data(), length);
    EXPECT_EQ(plainPem.find("ENCRYPTED"), std::string::npos);

    for (const std::string& pem : {fixture("oaep_public.pem"), plainPem}) {
        const auto first = encrypt("secret bytes", pem);
        const auto second = encrypt("secret bytes", pem);
        ASSERT_EQ(first.size(), 256u) << "the modulus size";
        EXPECT_NE(first, second) << "OAEP padding is random";
        EXPECT_EQ(decrypt(first, key, kPass), "secret bytes");
        EXPECT_EQ(decrypt(first, plainPem, nullptr), "secret bytes");
    }
    std::vector<unsigned char> small(255);
    EXPECT_EQ(Kestrion::crypt::rsa_encrypt(reinterpret_cast<const unsigned char*>("x"), 1, small.data(), small.size(),
                                           plainPem.c_str()),
              0u);
    EXPECT_EQ(encrypt("x", "not a key").size(), 0u);
}
