#include "crypto/Sha256.h"

#include <mbedtls/sha256.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string toHex(const unsigned char* digest)
{
    std::string out;
    char buffer[3];
    for (std::size_t i = 0; i < sha256::kDigestSize; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
        out += buffer;
    }
    return out;
}

} // namespace

TEST(Sha256, Fips180Examples)
{
    struct Case {
        std::string data;
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        unsigned char out[32];
        sha256::digest(c.data.data(), static_cast<uint32_t>(c.data.size()), out);
        EXPECT_EQ(toHex(out), c.digest) << c.data.size();
        EXPECT_EQ(toHex(sha256::digest(c.data).data()), c.digest);
    }
}

// Every length around the padding boundaries, fed whole and in uneven pieces, against Mbed TLS.
TEST(Sha256, MatchesMbedTlsAcrossBlockBoundaries)
{
    std::string data;
    for (int n = 0; n < 300; ++n) {
        unsigned char expected[32];
        ASSERT_EQ(mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(data.data()), data.size(), expected, 0), 0);
        unsigned char whole[32];
        sha256::digest(data.data(), static_cast<uint32_t>(data.size()), whole);
        EXPECT_EQ(toHex(whole), toHex(expected)) << n;

        sha256::State state;
        sha256::init(state);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 71 + 1) {
            sha256::update(state, bytes + at, std::min(step, data.size() - at));
        }
        unsigned char pieces[32];
        sha256::final(state, pieces);
        EXPECT_EQ(toHex(pieces), toHex(expected)) << n;
        data.push_back(static_cast<char>(n * 131 + 7));
    }
}
