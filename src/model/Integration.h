// Task-management integrations as the service describes them under "integrations" in its configuration.
#pragma once
#include "model/LightPtreeReader.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion {

enum class IntegrationFieldType : int32_t {
    unknown = 0, string = 1, date = 2, datetime = 3, list = 4, duration = 5, formatted = 6
};
enum class IntegrationInputType : int32_t {
    unknown = 0, text = 1, multiline = 2, number = 3, date = 4, datetime = 5, list = 6, duration = 7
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
    std::vector<std::pair<std::string, std::string>> values;
    bool dynamic = false;

    void serialize(archive::ptree_iarchive& ar, unsigned int version);
};

struct IntegrationField {
    std::string name;
    std::string label;
    IntegrationFieldType type = IntegrationFieldType::string;
    IntegrationFieldInput input;
    bool readonly = true;
    std::string format;

    void serialize(archive::ptree_iarchive& ar, unsigned int version);
};

struct IntegrationFilter {
    std::string name;
    std::string label;
    std::string field;
    IntegrationFieldType type = IntegrationFieldType::unknown;
    int32_t order = 0;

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

    // Reads the members, then drops what cannot be shown (unknown field types, dangling columns and filters).
    void serialize(archive::ptree_iarchive& ar, unsigned int version);
};

// Integrations by key, read from the "integrations" node of the configuration.
class IntegrationMap : public std::map<std::string, Integration> {
public:
    void serialize(archive::ptree_iarchive& ar, unsigned int version);
};

} // namespace Kestrion
