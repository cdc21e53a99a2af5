#include "core/DataUtil.h"

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace pt = boost::property_tree;
using boost::posix_time::seconds;

TEST(DataUtil, UrlEncodingTable)
{
    struct Case {
        std::string in;
        std::string encoded;
    };
    for (const Case& c :
         std::vector<Case>{{"a b-\xc3\xa9", "a%20b%2D%C3%A9"}, {"AZaz09", "AZaz09"}, {"~._", "%7E%2E%5F"}, {"", ""}}) {
        EXPECT_EQ(Utility::UrlEncode(c.in), c.encoded);
        EXPECT_EQ(Utility::UrlDecode(c.encoded), c.in);
    }
    struct Decode {
        std::string in;
        std::string out;
    };
    for (const Decode& c : std::vector<Decode>{
             {"a+b%41", "a bA"},
             {"%4a%4A", "JJ"},
             {"100%", "100%"}, // a "%" at the end is kept, nothing read past the text
             {"x%4", "x%4"}, // one digit only: incomplete, kept
             {"%zz%", "%zz%"}, // no hex digits: kept
             {"%%41", "%A"},
         }) {
        EXPECT_EQ(Utility::UrlDecode(c.in), c.out) << c.in;
    }
}

TEST(DataUtil, ParseQueryTable)
{
    using Map = std::map<std::string, std::string>;
    struct Case {
        std::string url;
        Map expected;
    };
    for (const Case& c : std::vector<Case>{
             {"/p?x=1&y=a%20b&x=2", {{"x", "1"}, {"y", "a b"}}},
             {"/p", {}},
             {"/p?k", {{"k", ""}}},
             {"/cb?code=abc&state=eyJhIjoxfQ==", {{"code", "abc"}, {"state", "eyJhIjoxfQ=="}}},
             {"/cb?code=abc#frag", {{"code", "abc"}}},
             {"/cb#frag?code=abc", {}}, // a "?" inside the fragment starts no query
             {"/cb?a=1#x?b=2", {{"a", "1"}}},
             {"/cb?a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
             {"/cb?a=1+2&b=x%3Dy", {{"a", "1 2"}, {"b", "x=y"}}},
         }) {
        EXPECT_EQ(Utility::ParseQuery(c.url), c.expected) << c.url;
    }
}

TEST(DataUtil, Base64AndDigestsTable)
{
    struct Case {
        std::string bytes;
        std::string standard;
        std::string url;
    };
    for (const Case& c : std::vector<Case>{{"", "", ""},
                                           {"f", "Zg==", "Zg"},
                                           {"fo", "Zm8=", "Zm8"},
                                           {"foo", "Zm9v", "Zm9v"},
                                           {"\xfb\xff\xbf", "+/+/", "-_-_"}}) {
        EXPECT_EQ(Utility::Base64Encode(c.bytes.data(), c.bytes.size()), c.standard);
        EXPECT_EQ(Utility::Base64UrlEncode(c.bytes.data(), c.bytes.size()), c.url);
    }

    EXPECT_EQ(Utility::Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Utility::Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Utility::Sha1HexOfPair("a", "bc"), Utility::Sha1Hex("abc"));
    EXPECT_EQ(Utility::BytesToHex(Utility::Sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Utility::BytesToHex(Utility::Sha256(nullptr, 0)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const unsigned int words[5] = {0x1, 0xabcdef12, 0, 0xffffffff, 0x00100000};
    EXPECT_EQ(Utility::DigestToHex(words), "00000001abcdef1200000000ffffffff00100000");

    std::istringstream stream(std::string(10000, 'q'));
    const std::string first = Utility::Sha1HexOfStream(stream);
    EXPECT_EQ(first, Utility::Sha1Hex(std::string(10000, 'q')));
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.tellg(), 0);
    EXPECT_EQ(Utility::Sha1HexOfStream(stream), first);
    stream.setstate(std::ios::failbit);
    EXPECT_EQ(Utility::Sha1HexOfStream(stream), "");
}

TEST(DataUtil, DurationsAndSizesTable)
{
    struct Case {
        long long secs;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{0, "0 seconds"},
                                           {1, "1 second"},
                                           {90, "1 minute"},
                                           {-90, "1 minute"},
                                           {3600, "1 hour"},
                                           {90000, "1 day, 1 hour"},
                                           {2 * 86400 + 3 * 3600 + 4 * 60, "2 days, 3 hours, 4 minutes"},
                                           {3 * 3600 + 120, "3 hours, 2 minutes"}}) {
        EXPECT_EQ(Utility::DurationText(seconds(c.secs)), c.text) << c.secs;
    }
    EXPECT_EQ(Utility::FormatBytes(1536, 2), "1.50KB");
    EXPECT_EQ(Utility::FormatBytes(1536, -1), "1.5KB");
    EXPECT_EQ(Utility::FormatBytes(512, 2), "512B");
    EXPECT_EQ(Utility::FormatBytes(0, 2), "0B");
    EXPECT_EQ(Utility::FormatCount(2500000, 1), "2.5M");
    EXPECT_EQ(Utility::FormatCount(999, 1), "999");
}

TEST(DataUtil, PropertyTrees)
{
    pt::ptree source;
    source.put("a.b", "1");
    source.put("c", "2");
    source.add_child("d.e", pt::ptree("3"));
    pt::ptree target;
    target.put("a.keep", "yes");
    target.put("c", "old");
    Utility::MergePtree(source, target);
    EXPECT_EQ(target.get<std::string>("a.b"), "1");
    EXPECT_EQ(target.get<std::string>("a.keep"), "yes");
    EXPECT_EQ(target.get<std::string>("c"), "2");
    EXPECT_EQ(target.get<std::string>("d.e"), "3");

    pt::ptree config;
    config.put("account.api_token", "tok-123");
    config.put("account.refresh_token", "ref-456");
    config.put("account.email", "me@example.com");
    config.put("proxy.password", "hunter2");
    config.put("crypto.key", "k1");
    config.put("crypto.privateKey", "k2");
    config.put("client.keyboard_layout", "de");
    config.put("oauth.client_secret", "s3");
    config.put("service.apikey", "k3");
    config.put("storage.accesskey", "k4");
    config.put("proxy.credentials.user", "u5");
    config.put("shortcut.hotkey", "F9");
    const std::string info = Utility::PtreeToInfo(config);
    for (const char* secret : {"tok-123", "ref-456", "hunter2", "k1", "k2", "s3", "k3", "k4", "u5"}) {
        EXPECT_EQ(info.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(info.find("me@example.com"), std::string::npos);
    EXPECT_NE(info.find("keyboard_layout de"), std::string::npos);
    EXPECT_NE(info.find("hotkey F9"), std::string::npos);
    EXPECT_NE(info.find("\n    api_token <redacted>"), std::string::npos) << info;

    std::stringstream json;
    Utility::WriteJson(json, source);
    pt::ptree back;
    Utility::ReadJson(json, back);
    EXPECT_EQ(back.get<std::string>("a.b"), "1");
}

TEST(DataUtil, NamesAndTypes)
{
    const std::wstring wide = Utility::UniqueName();
    const std::string name(wide.begin(), wide.end());
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}"))) << name;
    const std::string uuid = Utility::GenerateUuid();
    EXPECT_TRUE(
        std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << uuid;
    EXPECT_NE(uuid, Utility::GenerateUuid());
    EXPECT_EQ(Utility::Demangle(typeid(std::vector<int>).name()), "std::vector<int, std::allocator<int> >");
    EXPECT_EQ(Utility::Demangle("not a mangled name"), "not a mangled name");
    EXPECT_NEAR(Utility::DegToRad(180.0f), 3.14159265f, 1e-6);
    EXPECT_NEAR(Utility::RadToDeg(3.14159265f), 180.0f, 1e-4);
}

TEST(DataUtil, JsonNestingIsBoundedBeforeTheRecursiveRead)
{
    for (const auto& [text, depth] :
         std::vector<std::pair<std::string, std::size_t>>{{"{}", 1},
                                                          {"[[1],[2,[3]]]", 3},
                                                          {R"({"a": "[[[{", "b": {"c": []}})", 3},
                                                          {R"({"q": "\"[["})", 1},
                                                          {"1", 0},
                                                          {"]]]{", 1}}) {
        EXPECT_EQ(Utility::JsonNestingDepth(text), depth) << text;
    }
    // A small hostile text: 40,000 levels in 80 kB would overflow the recursive reader's stack.
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    EXPECT_EQ(Utility::JsonNestingDepth(deep), 40000u);
    std::istringstream hostile("{\"a\": " + deep + "}");
    boost::property_tree::ptree tree;
    EXPECT_THROW(Utility::ReadJson(hostile, tree), std::exception);
    const std::string fine =
        std::string(Utility::kMaxJsonDepth - 1, '[') + std::string(Utility::kMaxJsonDepth - 1, ']');
    std::istringstream allowed("{\"a\": " + fine + "}");
    EXPECT_NO_THROW(Utility::ReadJson(allowed, tree));
}
