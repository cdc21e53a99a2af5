// Readers of custom fields, forms and time-entry replies.
#include "server/ReplyReaders.h"

#include "core/Exception.h"
#include "model/LightPtreeReader.h"

namespace Kestrion {

using boost::property_tree::ptree;

namespace {

// Each member of an object of field entries, read and named after its key; the first of equal keys wins.
std::map<std::string, IntegrationField> readFields(const ptree& node)
{
    checkEntries(node, "a field list");
    std::map<std::string, IntegrationField> fields;
    for (const auto& [name, entry] : node) {
        if (fields.count(name)) continue;
        IntegrationField field;
        fromTree(entry, field);
        field.name = name;
        fields.emplace(name, std::move(field));
    }
    return fields;
}

std::vector<std::string> readNames(const ptree& array)
{
    checkEntries(array, "a name list");
    std::vector<std::string> names;
    names.reserve(array.size());
    for (const auto& item : array) names.push_back(item.second.data());
    return names;
}

// A choice element: an array (value, label) or a one-member object {value: label}; an element without
// children gives no choice, an array of one item an empty label.
void readChoices(const ptree& elements, FieldChoices& choices)
{
    checkEntries(elements, "a choice list");
    for (const auto& [key, element] : elements) {
        if (element.empty()) continue;
        const auto first = element.begin();
        if (!first->first.empty()) {
            choices.emplace_back(first->first, first->second.data());
            continue;
        }
        const auto second = std::next(first);
        choices.emplace_back(first->second.data(), second == element.end() ? std::string() : second->second.data());
    }
}

void readOption(const ptree& node, TimeEntryOption& option, int depth)
{
    if (depth > kMaxChoiceDepth)
        BOOST_THROW_EXCEPTION(Exception::BadResponseError()
                              << Exception::tag_what_message("choices nested too deeply"));
    if (const auto children = node.get_child_optional("children")) {
        checkEntries(*children, "a choice list");
        option.children.resize(children->size());
        auto out = option.children.begin();
        for (const auto& child : *children) readOption(child.second, *out++, depth + 1);
    }
    option.text = node.get<std::string>("text", "");
    option.id = node.get<std::string>("id", "");
    option.extra = node;
    option.extra.erase("id");
    option.extra.erase("text");
}

} // namespace

void fromTree(const ptree& tree, IntegrationField& field)
{
    archive::ptree_iarchive reader(tree);
    field.serialize(reader, 1u);
}

OrgFields readOrderedFields(const ptree& reply, const std::string& orderKey)
{
    const std::vector<std::string> order = readNames(reply.get_child(ptree::path_type(orderKey, '\0')));
    const std::map<std::string, IntegrationField> fields = readFields(reply.get_child("fields"));
    OrgFields result;
    for (const std::string& name : order) {
        const auto found = fields.find(name);
        if (found != fields.end()) result.push_back(found->second);
    }
    return result;
}

FieldDomainValues readFieldDomainValues(const ptree& node)
{
    checkEntries(node, "a field list");
    FieldDomainValues values;
    for (const auto& [name, member] : node) {
        if (values.count(name)) continue;
        FieldChoices choices;
        readChoices(member, choices);
        values.emplace(name, std::move(choices));
    }
    return values;
}

void fromTree(const ptree& tree, FieldForm& form)
{
    static const ptree none;
    const ptree& errors = tree.get_child("field_errors", none);
    form.field_errors.description = errors.get<std::string>("description", "");
    form.field_errors.error = errors.get<std::string>("error", "");
    const ptree& details = errors.get_child("details", none);
    checkEntries(details, "the field errors");
    for (const auto& [name, text] : details) form.field_errors.details.emplace(name, text.data());
    if (const auto order = tree.get_child_optional("field_order")) form.field_order = readNames(*order);
    if (const auto fields = tree.get_child_optional("fields")) form.fields = readFields(*fields);
    if (const auto domain = tree.get_child_optional("field_domain_values"))
        form.field_domain_values = readFieldDomainValues(*domain);
    form.field_values = tree.get_child("field_values", none);
}

void fromTree(const ptree& tree, TimeEntryValidation& validation)
{
    const auto collisions = tree.get_child_optional("collisions");
    if (!collisions) return;
    const std::string token = tree.get<std::string>("validation_token", "null");
    validation.validation_token = token == "null" ? "" : token;
    validation.immutable = tree.get<bool>("immutable", false);
    validation.allowed = tree.get<bool>("allowed", true);
    checkEntries(*collisions, "the collisions");
    for (const auto& [key, element] : *collisions) {
        TimeEntryCollision collision;
        const std::string project = element.get<std::string>("project_name", "null");
        const std::string task = element.get<std::string>("task_name", "null");
        collision.project_name = project == "null" ? "" : project;
        collision.task_name = task == "null" ? "" : task;
        collision.amount = element.get<int32_t>("amount", 0);
        collision.immutable = element.get<bool>("immutable", false);
        collision.allowed = element.get<bool>("allowed", true);
        validation.collisions.push_back(std::move(collision));
    }
}

void fromTree(const ptree& tree, TimeEntryOptionPage& page)
{
    if (const auto results = tree.get_child_optional("results")) {
        checkEntries(*results, "a page");
        page.results.resize(results->size());
        auto out = page.results.begin();
        for (const auto& child : *results) readOption(child.second, *out++, 1);
    }
    page.more = tree.get<bool>("pagination.more", false);
    page.next_offset = tree.get<int32_t>("pagination.next_offset", 0);
    page.offset = tree.get<int32_t>("pagination.offset", 0);
}

} // namespace Kestrion
