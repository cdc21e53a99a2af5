#include "model/Integration.h"

#include "common/LogCapture.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace pt = boost::property_tree;
using Kestrion::IntegrationFieldType;
using Kestrion::IntegrationInputType;

namespace {

const char* const complete = R"({
  "jira": {
    "name": "Jira",
    "labels": {"task": "Issue", "project": "Board"},
    "fields": {
      "due": {"label": "Due", "type": "date", "readonly": true},
      "prio": {"label": "Priority", "type": "list", "format": "%s",
               "input": {"type": "list", "required": true, "default": "2", "placeholder": "pick",
                         "min": "1", "max": "5", "dynamic": false,
                         "values": [["1", "High"], {"2": "Low"}]}},
      "odd": {"label": "Odd", "type": "Date"}
    },
    "filters": {
      "byDue": {"label": "By due", "field": "due", "order": "2"},
      "byOdd": {"label": "By odd", "field": "odd", "order": "3"},
      "all": {"label": "All", "field": "", "order": "1"}
    },
    "search_fields": ["summary", "odd"],
    "features": ["add_task"],
    "desktop_columns": ["due", "odd", "missing", "prio"],
    "columns": ["ignored"],
    "add_task_fields": ["summary"],
    "add_task_custom_fields": true
  },
  "asana": {
    "name": "Asana", "labels": {}, "fields": {"f": {"label": "F", "type": "string"}}, "filters": {},
    "search_fields": [], "features": [], "columns": ["f"], "add_task_custom_fields": true
  }
})";

Kestrion::IntegrationMap read(const std::string& json)
{
    std::istringstream in(json);
    pt::ptree tree;
    pt::read_json(in, tree);
    Kestrion::IntegrationMap map;
    archive::ptree_iarchive reader(tree);
    map.serialize(reader, 1);
    return map;
}

TEST(IntegrationModel, CompleteReplyWithConsistencyPass)
{
    auto map = read(complete);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->first, "asana"); // ordered by key

    const auto& jira = map.at("jira");
    EXPECT_EQ(jira.id, "jira");
    EXPECT_EQ(jira.name, "Jira");
    EXPECT_EQ(jira.labels.at("task"), "Issue");
    ASSERT_EQ(jira.fields.size(), 2u); // "Date" is not a known type
    EXPECT_EQ(jira.fields.at("due").name, "due");
    EXPECT_EQ(jira.fields.at("due").type, IntegrationFieldType::date);
    EXPECT_TRUE(jira.fields.at("due").readonly);
    EXPECT_EQ(jira.fields.at("due").input.type, IntegrationInputType::unknown);

    const auto& prio = jira.fields.at("prio");
    EXPECT_FALSE(prio.readonly);
    EXPECT_EQ(prio.format, "%s");
    EXPECT_EQ(prio.input.type, IntegrationInputType::list);
    EXPECT_TRUE(prio.input.required);
    EXPECT_EQ(prio.input.default_, "2");
    EXPECT_EQ(prio.input.min, 1);
    EXPECT_EQ(prio.input.max, 5);
    EXPECT_EQ(prio.input.values, (std::vector<std::pair<std::string, std::string>>{{"1", "High"}, {"2", "Low"}}));

    EXPECT_EQ(jira.columns, (std::list<std::string>{"due", "prio"}));
    ASSERT_EQ(jira.filters.size(), 2u);
    EXPECT_EQ(jira.filters.at("byDue").type, IntegrationFieldType::date);
    EXPECT_EQ(jira.filters.at("byDue").order, 2);
    EXPECT_EQ(jira.filters.at("all").type, IntegrationFieldType::unknown);
    EXPECT_EQ(jira.search_fields, (std::list<std::string>{"summary", "odd"}));
    EXPECT_EQ(jira.features, (std::list<std::string>{"add_task", "add_task", "add_task_custom_field"}));

    const auto& asana = map.at("asana");
    EXPECT_EQ(asana.columns, (std::list<std::string>{"f"}));
    EXPECT_TRUE(asana.features.empty()); // no add-task fields: nothing appended
}

struct ColumnsCase {
    const char* name;
    const char* members; // the column members of one integration with the fields "a" and "b"
    std::list<std::string> columns;
};
void PrintTo(const ColumnsCase& c, std::ostream* out) { *out << c.name; }

class IntegrationColumnsTest : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(IntegrationColumnsTest, DesktopColumnsElseColumns)
{
    const auto& c = GetParam();
    const std::string json = std::string(R"({"i":{"name":"N","labels":{},"filters":{},"search_fields":[],)"
                                         R"("features":[],"fields":{"a":{"label":"A","type":"string"},)"
                                         R"("b":{"label":"B","type":"duration"}},)") +
        c.members + "}}";
    EXPECT_EQ(c.columns, read(json).at("i").columns);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegrationColumnsTest,
    ::testing::Values(ColumnsCase{"DesktopColumnsWin", R"("desktop_columns":["b"],"columns":["a"])", {"b"}},
                      ColumnsCase{"EmptyDesktopColumns", R"("desktop_columns":[],"columns":["a","b"])", {"a", "b"}},
                      ColumnsCase{"NoDesktopColumns", R"("columns":["b","a","b"])", {"b", "a", "b"}},
                      ColumnsCase{"DanglingDesktopColumnsLeaveNone", R"("desktop_columns":["x"],"columns":["a"])", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The consistency pass names what it drops, at DEBUG only.
TEST(IntegrationModel, ConsistencyPassLogsWhatItDrops)
{
    using testing_support::LogCapture;
    {
        LogCapture log{Log::DEBUG};
        read(complete);
        EXPECT_EQ(
            LogCapture::lines(),
            (std::vector<std::string>{"Field uses unknown type: odd", "Column references non-existant field: jira@odd",
                                      "Column references non-existant field: jira@missing",
                                      "Filter references non-existant field: jira@odd"}));
    }
    LogCapture log{Log::INFO};
    read(complete);
    EXPECT_TRUE(LogCapture::lines().empty());
}

struct FailureCase {
    const char* name;
    const char* json;
    const char* error;
    size_t integrationsKept;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class IntegrationFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(IntegrationFailureTest, EndsTheReadWithTheLibraryError)
{
    const auto& c = GetParam();
    std::istringstream in(c.json);
    pt::ptree tree;
    pt::read_json(in, tree);
    Kestrion::IntegrationMap map;
    archive::ptree_iarchive reader(tree);
    try {
        map.serialize(reader, 1);
        FAIL() << "expected a failure";
    } catch (const pt::ptree_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(map.size(), c.integrationsKept);
}

#define BASE R"("name":"N","fields":{},"filters":{},"search_fields":[],"features":[])"
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegrationFailureTest,
    ::testing::Values(
        FailureCase{"NoLabels", "{\"a\":{" BASE ",\"columns\":[]}}", "No such node (labels)", 0},
        FailureCase{"NoColumnsWhenDesktopColumnsEmpty", "{\"a\":{" BASE ",\"labels\":{},\"desktop_columns\":[]}}",
                    "No such node (columns)", 0},
        FailureCase{"BadInteger",
                    "{\"a\":{" BASE ",\"labels\":{},\"columns\":[]},"
                    "\"b\":{\"name\":\"N\",\"labels\":{},\"fields\":{},\"search_fields\":[],\"features\":[],"
                    "\"columns\":[],\"filters\":{\"f\":{\"label\":\"L\",\"field\":\"\",\"order\":\"x\"}}}}",
                    "conversion of data", 1},
        FailureCase{"DottedKey", "{\"a.b\":{" BASE ",\"labels\":{},\"columns\":[]}}", "No such node", 0}),
    [](const auto& info) { return std::string(info.param.name); });
#undef BASE

} // namespace
