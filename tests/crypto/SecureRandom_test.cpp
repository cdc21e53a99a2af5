#include "crypto/SecureRandom.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

TEST(SecureRandom, FillsUpToTheDrbgLimitAndRefusesMore)
{
    const std::vector<unsigned char> personal(300, 0x5a); // longer than the 192-byte window
    std::vector<unsigned char> a(1024), b(1024);
    ASSERT_TRUE(Kestrion::crypt::random(personal.data(), personal.size(), a.data(), a.size()));
    ASSERT_TRUE(Kestrion::crypt::random(personal.data(), 193, b.data(), b.size()));
    EXPECT_NE(a, b) << "every call seeds its own generator from the entropy source";
    EXPECT_GT(std::set<unsigned char>(a.begin(), a.end()).size(), 200u);
    std::vector<unsigned char> tooMany(1025);
    EXPECT_FALSE(Kestrion::crypt::random(nullptr, 0, tooMany.data(), tooMany.size()));
}

TEST(SecureRandom, UuidsAreVersionFourAndDistinct)
{
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string uuid = Kestrion::crypt::randomUuid();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 50u);
}
