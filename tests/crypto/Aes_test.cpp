#include "crypto/Aes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> hex(const std::string& text)
{
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// NIST SP 800-38A, F.2.1 / F.2.3 / F.2.5 (CBC-AES128/192/256), four blocks.
const std::string kIv = "000102030405060708090a0b0c0d0e0f";
const std::string kPlain = "6bc1bee22e409f96e93d7e117393172a"
                           "ae2d8a571e03ac9c9eb76fac45af8e51"
                           "30c81c46a35ce411e5fbc1191a0a52ef"
                           "f69f2445df4f9b17ad2b417be66c3710";
struct Vector {
    std::string key;
    std::string cipher;
    mbedtls_cipher_type_t type;
};
const std::vector<Vector> kVectors = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
     MBEDTLS_CIPHER_AES_128_CBC},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd",
     MBEDTLS_CIPHER_AES_192_CBC},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
     MBEDTLS_CIPHER_AES_256_CBC},
};

} // namespace

TEST(AesCbc, NistVectorsWithPkcs7Block)
{
    const auto iv = hex(kIv);
    const auto plain = hex(kPlain);
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.key);
        const auto key = hex(v.key);
        const auto expected = hex(v.cipher);
        EXPECT_EQ(aes::cipherType(key.size()), v.type);

        std::vector<unsigned char> out(aes::cbcEncryptedSize(plain.size(), key.size()));
        ASSERT_EQ(out.size(), 80u) << "a whole padding block follows whole-block input";
        ASSERT_EQ(
            aes::cbcEncrypt(plain.data(), plain.size(), out.data(), out.size(), key.data(), key.size(), iv.data()),
            80u);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 64), expected);

        std::vector<unsigned char> back(aes::cbcDecryptedSize(out.size(), key.size()));
        ASSERT_EQ(aes::cbcDecrypt(out.data(), out.size(), back.data(), back.size(), key.data(), key.size(), iv.data()),
                  64u);
        back.resize(64);
        EXPECT_EQ(back, plain);
    }
}

TEST(AesCbc, KeyLengthSelectsVariantAndPrefix)
{
    struct Case {
        std::size_t length;
        mbedtls_cipher_type_t type;
    };
    for (const Case c :
         {Case{0, MBEDTLS_CIPHER_NONE}, Case{15, MBEDTLS_CIPHER_NONE}, Case{16, MBEDTLS_CIPHER_AES_128_CBC},
          Case{23, MBEDTLS_CIPHER_AES_128_CBC}, Case{24, MBEDTLS_CIPHER_AES_192_CBC},
          Case{31, MBEDTLS_CIPHER_AES_192_CBC}, Case{32, MBEDTLS_CIPHER_AES_256_CBC},
          Case{39, MBEDTLS_CIPHER_AES_256_CBC}, Case{40, MBEDTLS_CIPHER_NONE}}) {
        EXPECT_EQ(aes::cipherType(c.length), c.type) << c.length;
    }

    // A 20-byte key encrypts like its first 16 bytes.
    const auto iv = hex(kIv);
    const auto plain = hex(kPlain);
    auto key = hex(kVectors[0].key);
    key.insert(key.end(), {1, 2, 3, 4});
    std::vector<unsigned char> out(80);
    ASSERT_EQ(aes::cbcEncrypt(plain.data(), plain.size(), out.data(), out.size(), key.data(), key.size(), iv.data()),
              80u);
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 64), hex(kVectors[0].cipher));

    // No variant, no cipher.
    EXPECT_EQ(aes::cbcEncrypt(plain.data(), plain.size(), out.data(), out.size(), key.data(), 15, iv.data()), 0u);
    std::vector<unsigned char> longKey(40, 7);
    EXPECT_EQ(aes::cbcEncrypt(plain.data(), plain.size(), out.data(), out.size(), longKey.data(), 40, iv.data()), 0u);
}

TEST(AesCbc, SizesCapacityAndDamage)
{
    EXPECT_EQ(aes::cbcEncryptedSize(0, 32), 16u);
    EXPECT_EQ(aes::cbcEncryptedSize(15, 32), 16u);
    EXPECT_EQ(aes::cbcEncryptedSize(16, 32), 32u);
    EXPECT_EQ(aes::cbcDecryptedSize(48, 32), 48u);

    const std::vector<unsigned char> key(32, 0x42);
    const auto iv = hex(kIv);
    const std::string text = "the preference text";
    std::vector<unsigned char> cipher(aes::cbcEncryptedSize(text.size(), key.size()));
    EXPECT_EQ(aes::cbcEncrypt(reinterpret_cast<const unsigned char*>(text.data()), text.size(), cipher.data(),
                              cipher.size() - 1, key.data(), key.size(), iv.data()),
              0u)
        << "too small an output is refused";
    ASSERT_EQ(aes::cbcEncrypt(reinterpret_cast<const unsigned char*>(text.data()), text.size(), cipher.data(),
                              cipher.size(), key.data(), key.size(), iv.data()),
              32u);

    std::vector<unsigned char> plain(cipher.size());
    EXPECT_EQ(aes::cbcDecrypt(cipher.data(), cipher.size(), plain.data(), cipher.size() - 1, key.data(), key.size(),
                              iv.data()),
              0u);
    ASSERT_EQ(
        aes::cbcDecrypt(cipher.data(), cipher.size(), plain.data(), plain.size(), key.data(), key.size(), iv.data()),
        text.size());
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + text.size()), text);

    // Not a whole number of blocks.
    EXPECT_EQ(aes::cbcDecrypt(cipher.data(), 31, plain.data(), plain.size(), key.data(), key.size(), iv.data()), 0u);
    // Wrong key: the padding check fails (in all but a tiny fraction of keys; this one is fixed).
    std::vector<unsigned char> wrong(32, 0x43);
    EXPECT_EQ(aes::cbcDecrypt(cipher.data(), cipher.size(), plain.data(), plain.size(), wrong.data(), wrong.size(),
                              iv.data()),
              0u);

    // Empty plaintext encrypts to one padding block and back to nothing.
    std::vector<unsigned char> block(16);
    ASSERT_EQ(aes::cbcEncrypt(nullptr, 0, block.data(), block.size(), key.data(), key.size(), iv.data()), 16u);
    EXPECT_EQ(
        aes::cbcDecrypt(block.data(), block.size(), plain.data(), plain.size(), key.data(), key.size(), iv.data()), 0u);
}
