#include "model/Integration.h"

#include "core/Log.h"

#include <algorithm>

using boost::serialization::make_nvp;

namespace Kestrion {

namespace {
template <class Enum, size_t N>
Enum parseWord(const std::string& word, const char* const (&words)[N])
{
    for (size_t i = 1; i < N; ++i)
        if (word == words[i]) return static_cast<Enum>(i);
    return static_cast<Enum>(0);
}
} // namespace

IntegrationFieldType ParseIntegrationFieldType(const std::string& word)
{
    static const char* const words[] = {"", "string", "date", "datetime", "list", "duration", "formatted"};
    return parseWord<IntegrationFieldType>(word, words);
}

IntegrationInputType ParseIntegrationInputType(const std::string& word)
{
    static const char* const words[] = {"", "text", "multiline", "number", "date", "datetime", "list", "duration"};
    return parseWord<IntegrationInputType>(word, words);
}

void IntegrationFieldInput::serialize(archive::ptree_iarchive& ar, unsigned int)
{
    std::string typeWord;
    ar& make_nvp("type", typeWord);
    type = ParseIntegrationInputType(typeWord);
    ar.optional(make_nvp("required", required));
    ar.optional(make_nvp("default", default_));
    ar.optional(make_nvp("placeholder", placeholder));
    ar.optional(make_nvp("min", min));
    ar.optional(make_nvp("max", max));
    ar.optional(make_nvp("values", values));
    ar.optional(make_nvp("dynamic", dynamic));
}

void IntegrationField::serialize(archive::ptree_iarchive& ar, unsigned int)
{
    std::string typeWord;
    ar& make_nvp("label", label);
    ar& make_nvp("type", typeWord);
    type = ParseIntegrationFieldType(typeWord);
    ar.optional(make_nvp("input", input));
    ar.optional(make_nvp("readonly", readonly));
    ar.optional(make_nvp("format", format));
}

void IntegrationFilter::serialize(archive::ptree_iarchive& ar, unsigned int)
{
    ar& make_nvp("label", label);
    ar& make_nvp("field", field);
    ar& make_nvp("order", order);
}

void Integration::serialize(archive::ptree_iarchive& ar, unsigned int)
{
    ar& make_nvp("name", name);
    ar& make_nvp("labels", labels);
    ar& make_nvp("fields", fields);
    ar& make_nvp("filters", filters);
    ar& make_nvp("search_fields", search_fields);
    ar& make_nvp("features", features);
    ar.optional(make_nvp("desktop_columns", columns));
    if (columns.empty()) ar& make_nvp("columns", columns);
    ar.optional(make_nvp("add_task_fields", add_task_fields));

    for (auto& [key, field] : fields) field.name = key;
    for (auto& [key, filter] : filters) filter.name = key;

    for (auto it = fields.begin(); it != fields.end();) {
        if (it->second.type == IntegrationFieldType::unknown) {
            LOG_DEBUG("Field uses unknown type: " << it->second.name);
            it = fields.erase(it);
        } else {
            ++it;
        }
    }
    columns.remove_if([&](const std::string& column) {
        if (fields.count(column)) return false;
        LOG_DEBUG("Column references non-existant field: " << id << "@" << column);
        return true;
    });
    for (auto it = filters.begin(); it != filters.end();) {
        auto& filter = it->second;
        if (filter.field.empty()) {
            ++it;
            continue;
        }
        auto field = fields.find(filter.field);
        if (field == fields.end()) {
            LOG_DEBUG("Filter references non-existant field: " << id << "@" << filter.field);
            it = filters.erase(it);
        } else {
            filter.type = field->second.type;
            ++it;
        }
    }

    bool addTaskCustomFields = false;
    ar.optional(make_nvp("add_task_custom_fields", addTaskCustomFields));
    if (!add_task_fields.empty()) {
        features.push_back("add_task");
        if (addTaskCustomFields) features.push_back("add_task_custom_field");
    }
}

void IntegrationMap::serialize(archive::ptree_iarchive& ar, unsigned int version)
{
    const auto& node = ar.node();
    for (const auto& child : node) {
        if (count(child.first)) continue; // the first integration with a key wins
        Integration integration;
        integration.id = child.first;
        archive::ptree_iarchive reader(node.get_child(boost::property_tree::ptree::path_type(child.first, '.')));
        integration.serialize(reader, version);
        emplace(child.first, std::move(integration));
    }
}

} // namespace Kestrion
