#include "model/LightPtreeReader.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sstream>

using boost::serialization::make_nvp;
namespace pt = boost::property_tree;

namespace {

pt::ptree parse(const std::string& json)
{
    std::istringstream in(json);
    pt::ptree tree;
    pt::read_json(in, tree);
    return tree;
}

struct Sample {
    std::string text;
    bool flag = true;
    int32_t number = 7;
    std::vector<std::string> list;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::map<std::string, std::string> map;
};

enum class Form { required, optional };

struct Case {
    const char* name;
    const char* json;
    const char* member; // the member's name in the reader
    Form form;
    const char* expectedText; // text member result, or nullptr when the read must fail
    const char* error; // part of the error message when it fails
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TextMemberTest : public ::testing::TestWithParam<Case> {};

TEST_P(TextMemberTest, ReadsOrFails)
{
    const auto& c = GetParam();
    auto tree = parse(c.json);
    archive::ptree_iarchive reader(tree);
    std::string value = "untouched";
    auto read = [&] {
        if (c.form == Form::required)
            reader& make_nvp(c.member, value);
        else
            reader.optional(make_nvp(c.member, value));
    };
    if (c.expectedText) {
        read();
        EXPECT_EQ(value, c.expectedText);
    } else {
        try {
            read();
            FAIL() << "expected a failure";
        } catch (const pt::ptree_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextMemberTest,
    ::testing::Values(
        Case{"RequiredPresent", R"({"a":"x"})", "a", Form::required, "x", nullptr},
        Case{"RequiredAbsent", R"({"b":"x"})", "a", Form::required, nullptr, "No such node (a)"},
        Case{"OptionalAbsent", R"({"b":"x"})", "a", Form::optional, "", nullptr},
        Case{"NullIsText", R"({"a":null})", "a", Form::required, "null", nullptr},
        Case{"EmptyString", R"({"a":""})", "a", Form::optional, "", nullptr},
        Case{"RequiredDottedPath", R"({"a":{"b":"deep"}})", "a.b", Form::required, "deep", nullptr},
        Case{"OptionalDottedIsDirectChildOnly", R"({"a":{"b":"deep"}})", "a.b", Form::optional, "", nullptr},
        Case{"RepeatedKeyFirstWins", R"({"a":"first","a":"second"})", "a", Form::required, "first", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LightPtreeReader, ConversionsAndCollections)
{
    auto tree = parse(R"({"flag":"false","n":"-12","list":{"x":"1","y":"2"},
        "pairs":[["a","b","c"],{"k":"v","ignored":"w"}],
        "map":{"one":"1","two":"2","one":"again"},"empty":""})");
    archive::ptree_iarchive reader(tree);
    Sample s;
    s.list.push_back("kept");
    reader& make_nvp("flag", s.flag) & make_nvp("n", s.number) & make_nvp("list", s.list) & make_nvp("pairs", s.pairs) &
        make_nvp("map", s.map);
    EXPECT_FALSE(s.flag);
    EXPECT_EQ(s.number, -12);
    EXPECT_EQ(s.list, (std::vector<std::string>{"kept", "1", "2"})); // appended, keys dropped
    ASSERT_EQ(s.pairs.size(), 2u);
    EXPECT_EQ(s.pairs[0], (std::pair<std::string, std::string>{"a", "b"}));
    EXPECT_EQ(s.pairs[1], (std::pair<std::string, std::string>{"k", "v"}));
    EXPECT_EQ(s.map, (std::map<std::string, std::string>{{"one", "1"}, {"two", "2"}}));

    bool flag = true;
    EXPECT_THROW(reader.optional(make_nvp("empty", flag)), pt::ptree_bad_data);
    int32_t number = 0;
    EXPECT_THROW(reader & make_nvp("list", number), pt::ptree_bad_data);
}

TEST(LightPtreeReader, MapKeysAreLocatedAsPaths)
{
    std::map<std::string, std::string> map;
    auto dotted = parse(R"({"m":{"a.b":"x"}})");
    EXPECT_THROW(archive::ptree_iarchive(dotted) & make_nvp("m", map), pt::ptree_bad_path);

    // The empty key is the map's own node.
    pt::ptree tree;
    tree.put_value("self");
    tree.push_back({"", pt::ptree("child")});
    map.clear();
    archive::ptree_iarchive(tree) & make_nvp(static_cast<const char*>(nullptr), map);
    EXPECT_EQ(map.at(""), "self");
}

} // namespace
