// Task-management integrations as the service describes them under "integrations" in its configuration.
#pragma once
#include "model/LightPtreeReader.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion {

struct Task;

// time is no field type of its own: templates select it with the word "time".
enum class IntegrationFieldType : int32_t {
    unknown = 0,
    string = 1,
    date = 2,
    datetime = 3,
    list = 4,
    duration = 5,
    formatted = 6,
    time = 7
};
enum class IntegrationInputType : int32_t {
    unknown = 0,
    text = 1,
    multiline = 2,
    number = 3,
    date = 4,
    datetime = 5,
    list = 6,
    duration = 7
};

// Exact, case-sensitive word to type; any other word gives unknown.
IntegrationFieldType ParseIntegrationFieldType(const std::string& word);
IntegrationInputType ParseIntegrationInputType(const std::string& word);

struct IntegrationFieldInput {
    IntegrationInputType type = IntegrationInputType::unknown;
    bool required = false;
    std::string default_;
    std::string placeholder;
    int32_t min = 0;
    int32_t max = 0;
    std::vector<std::pair<std::string, std::string>> values; // (value, label)
    bool dynamic = false;

    // Some choice has exactly this value.
    bool hasValue(const std::string& value) const;
    // Required refuses the empty text; a list input takes only its choices.
    bool accepts(const std::string& value) const;
    // Required refuses no items; every item must be a choice, whatever the input type.
    bool acceptsAll(const std::vector<std::string>& items) const;

    void serialize(archive::ptree_iarchive& ar, unsigned int version);
};

struct IntegrationField {
    using Type = IntegrationFieldType;

    std::string name;
    std::string label;
    IntegrationFieldType type = IntegrationFieldType::string;
    IntegrationFieldInput input;
    bool readonly = true;
    std::string format; // the template of a formatted field

    // The display text of the task's value (the fallback when it has none); a formatted field expands its
    // template over the task's attributes.
    std::string formatTaskValue(const Task& task, const std::string& fallback) const;
    // The display text of the value at the field's dotted name in the tree (the fallback when absent); a
    // formatted field's value unchanged.
    std::string formatTreeValue(const boost::property_tree::ptree& tree, const std::string& fallback) const;
    // A list field checks each item of the list text; any other field its input's check of the value.
    bool accepts(const std::string& value) const;

    void serialize(archive::ptree_iarchive& ar, unsigned int version);
};

struct IntegrationFilter {
    std::string name;
    std::string label;
    std::string field;
    IntegrationFieldType type = IntegrationFieldType::unknown;
    int32_t order = 0;

    // No field: every task. A list filter: the wanted value is a whole item where it first occurs in the
    // task's list text. Otherwise: the task's value equals the wanted one.
    bool matches(const Task& task, const std::string& wanted) const;

    void serialize(archive::ptree_iarchive& ar, unsigned int version);
};

struct Integration {
    std::string id;
    std::string name;
    std::list<std::string> features;
    std::map<std::string, std::string> labels;
    std::map<std::string, IntegrationField> fields;
    std::map<std::string, IntegrationFilter> filters;
    std::list<std::string> search_fields;
    std::list<std::string> columns;
    std::list<std::string> add_task_fields;

    // Listed in features; "task_notes" also needs the account's client feature.
    bool hasFeature(const std::string& feature) const;
    // The account's client feature query, installed by the backend; without it "task_notes" throws
    // Exception::NoBackendError.
    static std::function<bool(const std::string&)> clientFeatureQuery;

    // Reads the members, then drops what cannot be shown (unknown field types, dangling columns and filters).
    void serialize(archive::ptree_iarchive& ar, unsigned int version);
};

// Integrations by key, read from the "integrations" node of the configuration.
class IntegrationMap : public std::map<std::string, Integration> {
public:
    void serialize(archive::ptree_iarchive& ar, unsigned int version);
};

// Display text of a value: date (UTC day), date and time or time of day (local), duration (seconds as hours and
// minutes); every other type the value unchanged. Unreadable dates give the empty text, unreadable durations 0.
std::string formatFieldValue(const std::string& value, IntegrationFieldType type);
// Replaces "@{key}" by the attribute and "@{key:word}" by the attribute formatted as the word's type ("date",
// "datetime", "time", "duration", else string); a missing key gives the empty text, anything else stays.
std::string expandTemplate(const std::string& text, const std::map<std::string, std::string>& attributes);
// Byte-wise order of the two tasks' attributes under the name (missing: empty).
bool taskAttributeLess(const std::string& name, const Task& a, const Task& b);

// List text form: the first character is the delimiter and precedes every item (",A,B"; "," is no item).
char listDelimiter(const std::string& text);
// Splits at the list's own delimiter when the set is empty, else at any of the set; empty items dropped.
std::vector<std::string> splitList(const std::string& text, const std::string& delimiters);
std::string joinList(const std::vector<std::string>& items, const std::string& delimiter);

} // namespace Kestrion
