#include "core/StringUtil.h"

#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <locale>

using StringUtil::Split;
using Tokens = std::vector<std::string>;

TEST(StringUtilTest, Splitting)
{
    struct Case {
        std::string text;
        bool dropEmpty;
        Tokens expected;
    };
    const Case cases[] = {
        {"a,,b", false, {"a", "", "b"}},
        {"a,,b", true, {"a", "b"}},
        {"a,", false, {"a", ""}},
        {"", false, {""}},
        {"", true, {}},
        {",", false, {"", ""}},
        {"abc", false, {"abc"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.text, ',', c.dropEmpty), c.expected) << c.text << c.dropEmpty;
    EXPECT_EQ(StringUtil::SplitAny("a;b,c", ";,", false), (Tokens{"a", "b", "c"}));
    EXPECT_EQ(StringUtil::SplitAnyOf("a;b,,c", {';', ','}, true), (Tokens{"a", "b", "c"}));
    EXPECT_EQ(StringUtil::SplitW(L"a,,b", L',', false), (std::vector<std::wstring>{L"a", L"", L"b"}));
    EXPECT_EQ(StringUtil::SplitAnyW(L"a;b,", L";,", true), (std::vector<std::wstring>{L"a", L"b"}));
}

TEST(StringUtilTest, TestsAndCaseMapping)
{
    const std::locale& c = std::locale::classic();
    EXPECT_TRUE(StringUtil::StartsWith("abc", "ab"));
    EXPECT_TRUE(StringUtil::StartsWith("abc", ""));
    EXPECT_FALSE(StringUtil::StartsWith("ab", "abc"));
    EXPECT_FALSE(StringUtil::StartsWith("xab", "ab"));
    EXPECT_FALSE(StringUtil::EndsWith("ab", "xab"));
    EXPECT_TRUE(StringUtil::EndsWith("ab", "ab"));
    EXPECT_TRUE(StringUtil::EndsWith("ab", ""));
    EXPECT_TRUE(StringUtil::Contains("abc", "b"));
    EXPECT_TRUE(StringUtil::Contains("", ""));
    EXPECT_FALSE(StringUtil::Contains("abc", "d"));

    EXPECT_TRUE(StringUtil::IStartsWith("Socks5", "SOCKS", c));
    EXPECT_FALSE(StringUtil::IStartsWith("SO", "SOCKS", c));
    EXPECT_TRUE(StringUtil::IEndsWith("file.JPG", ".jpg", c));
    EXPECT_FALSE(StringUtil::IEndsWith("g", ".jpg", c));
    EXPECT_TRUE(StringUtil::IContains("Hello World", "O w", c));
    EXPECT_TRUE(StringUtil::IContains("", "", c));
    EXPECT_TRUE(StringUtil::IContains("abc", "", c));
    EXPECT_FALSE(StringUtil::IContains("abc", "abcd", c));
    EXPECT_TRUE(StringUtil::IEquals("abc", "ABC", c));
    EXPECT_FALSE(StringUtil::IEquals("abc", "ABCD", c));
    EXPECT_EQ(StringUtil::ToLower("Socks5", c), "socks5");
    EXPECT_EQ(StringUtil::ToUpper("Socks5 \xc3\xa9", c), "SOCKS5 \xc3\xa9"); // multi-byte characters unchanged
}

TEST(StringUtilTest, Utf8AndWideConversions)
{
    EXPECT_EQ(StringUtil::Utf8ToWide(""), L"");
    EXPECT_EQ(StringUtil::Utf8ToWide("\xc3\xa9"), std::wstring(1, wchar_t(0xE9)));
    EXPECT_EQ(StringUtil::WideToUtf8(L"\u00e9"), "\xc3\xa9");
    EXPECT_EQ(StringUtil::WideToUtf8(L""), "");
    // Four-byte characters round-trip (one UTF-32 unit on Linux, a surrogate pair on Windows).
    const char* emoji = "a\xf0\x9f\x98\x80z";
    EXPECT_EQ(StringUtil::WideToUtf8(StringUtil::Utf8ToWide(emoji).c_str()), emoji);
    EXPECT_EQ(StringUtil::Utf8ToWide(emoji).size(), sizeof(wchar_t) == 2 ? 4u : 3u);

    struct Broken {
        const char* text;
        std::wstring expected;
    };
    const std::wstring fffd(1, wchar_t(0xFFFD));
    const Broken broken[] = {
        {"a\xff"
         "b",
         L"a" + fffd + L"b"},
        {"a\xc3", L"a" + fffd}, // truncated sequence at the end
        {"\xe2\x82"
         "x",
         fffd + L"x"}, // one replacement for the maximal subpart
        {"\xed\xa0\x80", fffd + fffd + fffd}, // encoded surrogate
        {"\xc0\xaf", fffd + fffd}, // overlong
    };
    for (const auto& b : broken) EXPECT_EQ(StringUtil::Utf8ToWide(b.text), b.expected) << b.text;
    wchar_t lone[] = {L'a', wchar_t(0xD800), L'b', 0};
    EXPECT_EQ(StringUtil::WideToUtf8(lone),
              "a\xef\xbf\xbd"
              "b");
}

TEST(StringUtilTest, StandInConversionCallsFollowTheDocumentedContract)
{
    // Size query includes the terminator; a short buffer fails with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);
    WCHAR small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", -1, nullptr, 0), 0);
    char out[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00e9", -1, out, sizeof out, nullptr, nullptr), 3);
    EXPECT_STREQ(out, "\xc3\xa9");
    BOOL usedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"x", -1, out, sizeof out, nullptr, &usedDefault), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
