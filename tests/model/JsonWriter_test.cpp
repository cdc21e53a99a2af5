// Golden texts of the JSON writer.
#include "common/TempDir.h"
#include "core/DataUtil.h"
#include "model/JsonWriter.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using boost::property_tree::ptree;
using boost::property_tree::json_parser::json_parser_error;

namespace {

std::string render(const ptree& tree, bool pretty = true)
{
    std::ostringstream out;
    json_parser::write_json(out, tree, pretty);
    return out.str();
}

TEST(JsonWriter, NestingLayout)
{
    ptree tree;
    tree.put("version", "2");
    tree.put("account", "");
    tree.put("client.client_id", "abc");
    tree.put("client.preferences.autostart", "true");
    ptree list;
    list.push_back({"", ptree("1")});
    list.push_back({"", ptree("2")});
    tree.add_child("client.list", list);
    ptree objects;
    ptree item;
    item.put("id", "5");
    objects.push_back({"", item});
    tree.add_child("objects", objects);

    EXPECT_EQ("{\n"
              "    \"version\": \"2\",\n"
              "    \"account\": \"\",\n"
              "    \"client\":\n"
              "    {\n"
              "        \"client_id\": \"abc\",\n"
              "        \"preferences\":\n"
              "        {\n"
              "            \"autostart\": \"true\"\n"
              "        },\n"
              "        \"list\":\n"
              "        [\n"
              "            \"1\",\n"
              "            \"2\"\n"
              "        ]\n"
              "    },\n"
              "    \"objects\":\n"
              "    [\n"
              "        {\n"
              "            \"id\": \"5\"\n"
              "        }\n"
              "    ]\n"
              "}\n",
              render(tree));
    EXPECT_EQ("{\"version\":\"2\",\"account\":\"\",\"client\":{\"client_id\":\"abc\",\"preferences\":{\"autostart\":"
              "\"true\"},\"list\":[\"1\",\"2\"]},\"objects\":[{\"id\":\"5\"}]}\n",
              render(tree, false));
}

TEST(JsonWriter, RootAndMixedKeys)
{
    EXPECT_EQ("{\n}\n", render(ptree()));
    ptree root; // children with empty keys are members at the root, never an array
    root.push_back({"", ptree("a")});
    root.push_back({"k", ptree("b")});
    EXPECT_EQ("{\n    \"\": \"a\",\n    \"k\": \"b\"\n}\n", render(root));
    ptree mixed;
    mixed.add_child("m", root);
    mixed.add("m", "again"); // repeated keys are written repeatedly
    EXPECT_EQ("{\n    \"m\":\n    {\n        \"\": \"a\",\n        \"k\": \"b\"\n    },\n    \"m\": \"again\"\n}\n",
              render(mixed));
}

TEST(JsonWriter, EscapesAndRawUtf8)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("\x01", 1), "\\u0001"},
        {std::string("\0", 1), "\\u0000"},
        {"\x1F", "\\u001F"},
        {"\x7F", "\x7F"},
        {"a/b", "a\\/b"},
        {"tab\there", "tab\\there"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\path", "C:\\\\path"},
        // Not UTF-8: each bad sequence becomes U+FFFD (EF BF BD), so the text stays valid JSON.
        {"\xFF\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"caf\xE9", "caf\xEF\xBF\xBD"}, // Latin-1, cut at the end
        {"caf\xE9 x", "caf\xEF\xBF\xBD x"}, // Latin-1 inside the text
        {"\xC0\xAF", "\xEF\xBF\xBD"}, // an overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD"}, // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD"}, // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, json_parser::escape_string(c.in));
        ptree tree;
        tree.push_back({c.in, ptree(c.in)}); // keys use the same table
        const std::string text = render(tree);
        EXPECT_EQ("{\n    \"" + c.out + "\": \"" + c.out + "\"\n}\n", text);
        // A strict reader (UTF-8 checked) takes every output back.
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(text));
        EXPECT_EQ(1u, parsed.size());
    }
}

TEST(JsonWriter, CoreJsonHelperWritesThroughIt)
{
    ptree tree;
    tree.put("name", "caf\xC3\xA9/x");
    std::ostringstream out;
    Utility::WriteJson(out, tree);
    EXPECT_EQ("{\n    \"name\": \"caf\xC3\xA9\\/x\"\n}\n", out.str());
}

TEST(JsonWriter, UnrepresentableTreesWriteNothing)
{
    ptree rootData("x");
    ptree both;
    both.put("a", "value");
    both.put("a.b", "child");
    for (const ptree* tree : {&rootData, &both}) {
        std::ostringstream out;
        try {
            json_parser::write_json(out, *tree);
            ADD_FAILURE() << "no error";
        } catch (const json_parser_error& e) {
            EXPECT_EQ("ptree contains data that cannot be represented in JSON format", e.message());
        }
        EXPECT_EQ("", out.str());
    }
}

TEST(JsonWriter, FileIsReplacedWholeAndOwnerOnly)
{
    testing_support::TempDir dir;
    const auto file = (dir / "settings.json").string();
    testing_support::writeFile(file, "old content");
    boost::filesystem::permissions(file, boost::filesystem::perms(0644));

    ptree bad;
    bad.put("a", "v");
    bad.put("a.b", "c");
    EXPECT_THROW(json_parser::write_json(file, bad), json_parser_error);
    EXPECT_EQ("old content", testing_support::readFile(file)); // a failed write keeps the old file
    EXPECT_FALSE(boost::filesystem::exists(file + ".new"));

    ptree good;
    good.put("name", "Jos\xC3\xA9");
    json_parser::write_json(file, good);
    EXPECT_EQ("{\n    \"name\": \"Jos\xC3\xA9\"\n}\n", testing_support::readFile(file));
    EXPECT_EQ(0600u, boost::filesystem::status(file).permissions() & 0777u);
    EXPECT_FALSE(boost::filesystem::exists(file + ".new"));
    ptree back; // the library's reader takes the raw UTF-8 back
    boost::property_tree::read_json(file, back);
    EXPECT_EQ("Jos\xC3\xA9", back.get<std::string>("name"));

    EXPECT_THROW(json_parser::write_json((dir / "missing" / "x.json").string(), good), json_parser_error);
}

} // namespace
