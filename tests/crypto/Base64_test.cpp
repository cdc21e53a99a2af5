#include "crypto/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Vector {
    std::string bytes;
    std::string standard;
    std::string url;
};

// RFC 4648 section 10, plus bytes that hit the two alphabet differences.
const std::vector<Vector> kVectors = {
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8"},
    {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8=", "AP_-Pj8"},
};

std::string encodeRaw(const std::string& bytes, bool url, std::size_t capacity, std::size_t& written)
{
    std::string out(capacity, '\x7f');
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    written = url ? base64url::encode(src, bytes.size(), out.data(), out.size())
                  : base64::encode(src, bytes.size(), out.data(), out.size());
    return out;
}

} // namespace

TEST(Base64, KnownAnswersBothAlphabets)
{
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.standard);
        std::size_t written = 0;
        const std::size_t capacity = base64::encodedSize(v.bytes.size());
        EXPECT_EQ(capacity, v.standard.size() + 1);

        std::string out = encodeRaw(v.bytes, false, capacity, written);
        ASSERT_EQ(written, v.standard.size());
        EXPECT_EQ(out.substr(0, written), v.standard);
        EXPECT_EQ(out[written], '\0');

        out = encodeRaw(v.bytes, true, capacity, written);
        ASSERT_EQ(written, v.url.size());
        EXPECT_EQ(out.substr(0, written), v.url);
        EXPECT_EQ(out[written], '\0');

        EXPECT_EQ(base64::encode(v.bytes), v.standard);
        EXPECT_EQ(base64url::encode(v.bytes), v.url);
        EXPECT_EQ(base64::decode(v.standard), v.bytes);
        EXPECT_EQ(base64url::decode(v.url), v.bytes);
        // The url decoder also takes standard and padded text.
        EXPECT_EQ(base64url::decode(v.standard), v.bytes);

        EXPECT_EQ(base64::decodedSize(v.standard.data(), v.standard.size()), v.bytes.size());
        EXPECT_GE(base64url::decodedSize(v.url.data(), v.url.size()), v.bytes.size());

        std::vector<unsigned char> bytes(v.bytes.size());
        EXPECT_EQ(base64::decode(v.standard.data(), v.standard.size(), bytes.data(), bytes.size()), v.bytes.size());
        EXPECT_EQ(std::memcmp(bytes.data(), v.bytes.data(), bytes.size()), 0);
        EXPECT_EQ(base64url::decode(v.url.data(), v.url.size(), bytes.data(), bytes.size()), v.bytes.size());
        EXPECT_EQ(std::memcmp(bytes.data(), v.bytes.data(), bytes.size()), 0);
        if (!v.bytes.empty()) {
            // One byte short of room: refused.
            EXPECT_EQ(base64::decode(v.standard.data(), v.standard.size(), bytes.data(), bytes.size() - 1), 0u);
        }
    }
}

TEST(Base64, SizesAndEmptyInput)
{
    EXPECT_EQ(base64::encodedSize(0), 0u);
    EXPECT_EQ(base64::encodedSize(1), 5u);
    EXPECT_EQ(base64::encodedSize(3), 5u);
    EXPECT_EQ(base64::encodedSize(4), 9u);
    EXPECT_EQ(base64url::encodedSize(4), 9u);
    EXPECT_EQ(base64::decodedSizeEstimate(8), 6u);
    EXPECT_EQ(base64::decodedSizeEstimate(7), 5u);
    EXPECT_EQ(base64url::decodedSizeEstimate(3), 2u);

    char out[8] = {};
    const unsigned char byte = 'x';
    EXPECT_EQ(base64::encode(&byte, 0, out, sizeof out), 0u);
    EXPECT_EQ(base64::encode(&byte, 1, out, 4), 0u) << "capacity below encodedSize";
    EXPECT_EQ(base64url::encode(&byte, 1, out, 4), 0u);
    unsigned char bytes[8];
    EXPECT_EQ(base64::decode("", 0, bytes, sizeof bytes), 0u);
    EXPECT_EQ(base64::encode(std::string()), "");
    EXPECT_EQ(base64::decode(std::string()), std::string());
}

TEST(Base64, DecoderRulesTable)
{
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"Zm9v\nYmFy", "foobar"}, // LF skipped
        {"Zm9v\r\nYmFy", "foobar"}, // CR LF skipped
        {"Zm9v  \nYmFy", "foobar"}, // spaces before a line end skipped
        {"Zm9v YmFy", std::nullopt}, // space inside a line
        {"Zm9v*mFy", std::nullopt}, // outside the alphabet
        {"Zg===", std::nullopt}, // a third "="
        {"Zg==Zm8=", std::nullopt}, // data after "="
        {"Zm9v\xc3\xa9", std::nullopt}, {"-_8=", std::nullopt}, // url alphabet is not standard
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64::decode(c.text), c.bytes);
    }
    EXPECT_EQ(base64::decodedSize("Zm9v*mFy", 8), 8u) << "invalid text reports its own length";
}

TEST(Base64Url, UnpaddedLengthsAndBadLength)
{
    const unsigned char src[3] = {1, 2, 3};
    char out[16];
    for (std::size_t n = 1; n <= 3; ++n) {
        const std::size_t written = base64url::encode(src, n, out, sizeof out);
        EXPECT_EQ(written, n + 1);
        EXPECT_EQ(std::string(out, written).find('='), std::string::npos);
    }
    // Length 1 mod 4 pads to three "=", which the decoder refuses.
    unsigned char bytes[16];
    EXPECT_EQ(base64url::decode("Zm9vY", 5, bytes, sizeof bytes), 0u);
    EXPECT_EQ(base64url::decode("Zm9vY"), std::nullopt);

    EXPECT_EQ(base64url::toBase64("-_8", 3), "+/8=");
    EXPECT_EQ(base64url::toBase64("Zm9v", 4), "Zm9v");
    char padded[] = "+/8=";
    EXPECT_EQ(base64url::stripPadding(padded, sizeof padded, 4), 3u);
    EXPECT_STREQ(padded, "-_8");

    char text[] = "aabbcc";
    base64::translate(text, 6, "ab", "bx");
    EXPECT_STREQ(text, "xxxxcc") << "pairs apply in order";
}

TEST(Base64, RoundTripAllLengths)
{
    std::string bytes;
    for (int n = 0; n < 300; ++n) {
        EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes);
        EXPECT_EQ(base64url::decode(base64url::encode(bytes)), bytes);
        bytes.push_back(static_cast<char>(n * 37 + 11));
    }
}
