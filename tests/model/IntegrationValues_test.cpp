// Values of integration fields: display text, templates, filters, input checks and the list text form.
#include "common/TempDir.h"
#include "core/Exception.h"
#include "model/Integration.h"
#include "model/Task.h"

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace Kestrion;
using Type = IntegrationField::Type;

// New York: 2026-03-02T03:30:00Z is still March 1 there.
class IntegrationValues : public ::testing::Test {
protected:
    IntegrationValues() { ::tzset(); }
    ~IntegrationValues() override
    {
        zone_.reset();
        ::tzset();
    }

private:
    std::unique_ptr<testing_support::ScopedEnv> zone_ =
        std::make_unique<testing_support::ScopedEnv>("TZ", "America/New_York");
};

Task task(std::map<std::string, std::string> attributes)
{
    Task t;
    t.attributes = std::move(attributes);
    return t;
}

TEST_F(IntegrationValues, DisplayTextByType)
{
    struct Case {
        const char* value;
        Type type;
        const char* expected;
    } cases[] = {
        {"2026-03-02T03:30:00Z", Type::date, "03/02/26"},
        {"2026-03-02T03:30:00Z", Type::datetime, "03/01/26 22:30:00"},
        {"2026-03-02T03:30:00Z", Type::time, "22:30:00"},
        {"null", Type::date, ""},
        {"", Type::datetime, ""},
        {"2026-03-02", Type::date, ""}, // no time of day
        {"2026-02-31T10:00:00Z", Type::date, ""}, // no such day
        {"2026-13-01T10:00:00Z", Type::time, ""}, // no such month
        {"1969-12-31T10:00:00Z", Type::datetime, ""}, // no local time
        {"90", Type::duration, "0:02"},
        {"  5400 s", Type::duration, "1:30"},
        {"-3600", Type::duration, "-1:00"},
        {"soon", Type::duration, "0:00"},
        {"null", Type::duration, "0:00"},
        {",a,b", Type::list, ",a,b"},
        {"text", Type::string, "text"},
        {"@{x}", Type::formatted, "@{x}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatFieldValue(c.value, c.type), c.expected);
    }
}

TEST_F(IntegrationValues, TemplatesReplaceOnlyWellFormedPlaceholders)
{
    const std::map<std::string, std::string> map{{"a", "A"}, {"k", "K"}, {"due", "2026-03-02T03:30:00Z"}};
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"@{a} and @{b:date}", "A and "},
        {"x @{not a key} y", "x @{not a key} y"},
        {"x @{", "x @{"},
        {"@{}", "@{}"},
        {"p @{k} q @{a b} r", "p K q @{a b} r"},
        {"@{due:weekday}", "2026-03-02T03:30:00Z"},
        {"@{due:date}", "03/02/26"},
        {"@{due:datetime}|@{missing}|@{a}", "03/01/26 22:30:00||A"},
        {"no placeholder", "no placeholder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expandTemplate(c.text, map), c.expected);
    }

    IntegrationField formatted;
    formatted.name = "summary";
    formatted.type = Type::formatted;
    formatted.format = "[@{k}] @{a}";
    EXPECT_EQ(formatted.formatTaskValue(task(map), "-"), "[K] A");
    IntegrationField due;
    due.name = "due";
    due.type = Type::date;
    EXPECT_EQ(due.formatTaskValue(task(map), "-"), "03/02/26");
    EXPECT_EQ(due.formatTaskValue(task({}), "2026-03-04T12:00:00Z"), "03/04/26"); // the fallback, formatted

    boost::property_tree::ptree tree;
    tree.put("fields.due", "2026-03-02T03:30:00Z");
    due.name = "fields.due";
    EXPECT_EQ(due.formatTreeValue(tree, "-"), "03/02/26");
    formatted.name = "fields.due";
    EXPECT_EQ(formatted.formatTreeValue(tree, "-"), "2026-03-02T03:30:00Z");
    EXPECT_EQ(formatted.formatTreeValue(tree.get_child("fields"), "none"), "none");
}

TEST(IntegrationFilters, ListFiltersMatchWholeItemsAtTheFirstOccurrence)
{
    IntegrationFilter list;
    list.field = "labels";
    list.type = Type::list;
    IntegrationFilter exact;
    exact.field = "labels";
    exact.type = Type::string;
    struct Case {
        const char* value;
        bool listMatch;
        bool exactMatch;
    } cases[] = {
        {",a,b", true, false}, {",b", true, false},     {"b", true, true},
        {",ab", false, false}, {",ab,b", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(list.matches(task({{"labels", c.value}}), "b"), c.listMatch);
        EXPECT_EQ(exact.matches(task({{"labels", c.value}}), "b"), c.exactMatch);
    }
    EXPECT_FALSE(list.matches(task({}), "b"));
    EXPECT_TRUE(IntegrationFilter{}.matches(task({}), "anything"));
}

TEST(IntegrationInputs, ChecksOfListAndChoiceFields)
{
    IntegrationField listField;
    listField.type = Type::list;
    listField.input.values = {{"A", "Alpha"}, {"B", "Beta"}};
    IntegrationField choice;
    choice.type = Type::string;
    choice.input.type = IntegrationInputType::list;
    choice.input.values = listField.input.values;
    struct Case {
        const char* value;
        bool list;
        bool listRequired;
        bool choice;
        bool choiceRequired;
    } cases
        [] =
            {
                {"", true, false, true, false},     {",", true, false, false, false},
                {",A,B", true, true, false, false}, {",A,C", false, false, false, false},
                {"A", true, false, true, true}, // as list text: delimiter "A" and no items
                {"C", true, false, false, false},   {";B", true, true, false, false},
            };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        listField.input.required = false;
        choice.input.required = false;
        EXPECT_EQ(listField.accepts(c.value), c.list);
        EXPECT_EQ(choice.accepts(c.value), c.choice);
        listField.input.required = true;
        choice.input.required = true;
        EXPECT_EQ(listField.accepts(c.value), c.listRequired);
        EXPECT_EQ(choice.accepts(c.value), c.choiceRequired);
    }
    // Items must be choices even when the input is no list input.
    listField.input.type = IntegrationInputType::text;
    listField.input.required = false;
    EXPECT_FALSE(listField.accepts(",A,Z"));
}

TEST(IntegrationLists, TextFormOrderAndFeatures)
{
    EXPECT_EQ(joinList({"A", "B"}, ","), ",A,B");
    EXPECT_EQ(joinList({}, ","), ",");
    EXPECT_EQ(splitList(",A,B", ""), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(splitList("A;B|C", ";|"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(splitList("", "").empty());
    EXPECT_TRUE(splitList(",", "").empty());
    EXPECT_EQ(listDelimiter(""), '\0');

    EXPECT_TRUE(taskAttributeLess("due", task({}), task({{"due", "1"}})));
    EXPECT_TRUE(taskAttributeLess("due", task({{"due", "10"}}), task({{"due", "9"}}))); // as texts
    EXPECT_FALSE(taskAttributeLess("due", task({{"due", "9"}}), task({{"due", "9"}})));

    Integration integration;
    integration.features = {"add_task", "task_notes"};
    EXPECT_TRUE(integration.hasFeature("add_task"));
    EXPECT_FALSE(integration.hasFeature("Add_task"));
    EXPECT_THROW(integration.hasFeature("task_notes"), Exception::NoBackendError);
    bool accountHasNotes = false;
    Integration::clientFeatureQuery = [&](const std::string& name) { return name == "task_notes" && accountHasNotes; };
    EXPECT_FALSE(integration.hasFeature("task_notes"));
    accountHasNotes = true;
    EXPECT_TRUE(integration.hasFeature("task_notes"));
    integration.features = {"add_task"};
    EXPECT_FALSE(integration.hasFeature("task_notes"));
    Integration::clientFeatureQuery = nullptr;
}

} // namespace
