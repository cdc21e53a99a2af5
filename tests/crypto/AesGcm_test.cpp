#include "crypto/AesGcm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> hex(const std::string& text)
{
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

const std::string kPlain60 = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                             "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
const std::string kAad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";

// The published GCM test cases (McGrew and Viega, "The Galois/Counter Mode of Operation"), as in
// NIST SP 800-38D's examples: 2 and 4 (AES-128), 14 and 16 (AES-256).
struct Vector {
    const char* name;
    std::string key, iv, plain, aad, cipher, tag;
};
const Vector kVectors[] = {
    {"case2", "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"case4", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", kPlain60, kAad,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"case14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", kPlain60,
     kAad,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

} // namespace

TEST(AesGcm, PublishedVectorsBothWays)
{
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.name);
        const auto key = hex(v.key), iv = hex(v.iv), plain = hex(v.plain), aad = hex(v.aad);
        const auto cipher = hex(v.cipher), tag = hex(v.tag);
        std::vector<unsigned char> out(plain.size()), outTag(16);
        ASSERT_EQ(Kestrion::crypt::aes_gcm_encrypt(plain.data(), plain.size(), out.data(), out.size(), key.data(),
                                                   key.size(), iv.data(), iv.size(), aad.data(), aad.size(),
                                                   outTag.data(), outTag.size()),
                  plain.size());
        EXPECT_EQ(out, cipher);
        EXPECT_EQ(outTag, tag);

        std::vector<unsigned char> back(cipher.size());
        ASSERT_EQ(Kestrion::crypt::aes_gcm_decrypt(cipher.data(), cipher.size(), back.data(), back.size(), key.data(),
                                                   key.size(), iv.data(), iv.size(), aad.data(), aad.size(), tag.data(),
                                                   tag.size()),
                  cipher.size());
        EXPECT_EQ(back, plain);
    }
}

TEST(AesGcm, AnyChangedBitFailsTheTagCheck)
{
    const Vector& v = kVectors[1];
    const auto key = hex(v.key), iv = hex(v.iv);
    for (int part = 0; part < 3; ++part) {
        auto cipher = hex(v.cipher), aad = hex(v.aad), tag = hex(v.tag);
        (part == 0 ? cipher : part == 1 ? aad : tag)[3] ^= 0x10;
        std::vector<unsigned char> out(cipher.size(), 0xAA);
        EXPECT_EQ(Kestrion::crypt::aes_gcm_decrypt(cipher.data(), cipher.size(), out.data(), out.size(), key.data(),
                                                   key.size(), iv.data(), iv.size(), aad.data(), aad.size(), tag.data(),
                                                   tag.size()),
                  0u)
            << part;
    }
}

TEST(AesGcm, KeyLengthSelectsTheVariantAndShortKeysOrEmptyInputFail)
{
    // 40 key bytes use the first 32 (AES-256): case 16 again.
    const Vector& v = kVectors[3];
    auto key = hex(v.key);
    key.resize(40, 0x77);
    const auto iv = hex(v.iv), plain = hex(v.plain), aad = hex(v.aad);
    std::vector<unsigned char> out(plain.size()), tag(16);
    ASSERT_EQ(Kestrion::crypt::aes_gcm_encrypt(plain.data(), plain.size(), out.data(), out.size(), key.data(),
                                               key.size(), iv.data(), iv.size(), aad.data(), aad.size(), tag.data(),
                                               tag.size()),
              plain.size());
    EXPECT_EQ(out, hex(v.cipher));

    EXPECT_EQ(Kestrion::crypt::aes_gcm_encrypt(plain.data(), plain.size(), out.data(), out.size(), key.data(), 15,
                                               iv.data(), iv.size(), nullptr, 0, tag.data(), tag.size()),
              0u);
    EXPECT_EQ(Kestrion::crypt::aes_gcm_encrypt(plain.data(), 0, out.data(), out.size(), key.data(), 32, iv.data(),
                                               iv.size(), nullptr, 0, tag.data(), tag.size()),
              0u);
}
