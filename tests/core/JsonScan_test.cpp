#include "core/JsonScan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string outside(std::string_view text)
{
    std::string seen;
    JsonScan::OutsideStrings(text, [&](char c) { seen += c; });
    return seen;
}

TEST(JsonScan, HandsOverOnlyWhatLiesOutsideStrings)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"a":[1,2]})", "{:[1,2]}"},
        {R"({"a\"b,[":"x{y}"})", "{:}"}, // an escaped quote does not end the string
        {R"(["c\\",0])", "[,0]"}, // an escaped backslash does not escape the quote after it
        {R"(["\u005b",{}])", "[,{}]"},
        {R"([1,"open)", "[1,"}, // ends inside a string
        {"[\"\\", "["}, // ends inside an escape
        {"", ""},
    };
    for (const auto& [text, seen] : cases) EXPECT_EQ(outside(text), seen) << text;
}

} // namespace
