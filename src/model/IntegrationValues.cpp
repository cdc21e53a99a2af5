// What the integration model does with a task's values: display text, templates, filters, input checks and
// the list text form.
#include "core/DateDisplay.h"
#include "core/Exception.h"
#include "core/StringUtil.h"
#include "core/TimeUtil.h"
#include "model/Integration.h"
#include "model/Task.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace Kestrion {

namespace pt = boost::posix_time;

namespace {

const std::string kTemplateAlphabet = "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

const std::string* attribute(const Task& task, const std::string& name)
{
    const auto it = task.attributes.find(name);
    return it == task.attributes.end() ? nullptr : &it->second;
}

std::string formatTime(const std::string& value, bool local, const char* pattern)
{
    if (value.empty() || value == "null") return std::string();
    const pt::ptime time = Utility::ParseRFC3339(value); // a day that does not exist reads as no time
    if (time.is_special()) return std::string();
    try {
        return Utility::FormatTime(local ? Utility::UtcToLocal(time) : time, pattern);
    } catch (const std::exception&) {
        return std::string(); // no local time before 1970: as unreadable
    }
}

// Leading blanks and a sign, then digits up to the first other character; no number gives 0.
int32_t durationSeconds(const std::string& value)
{
    const char* begin = value.c_str();
    char* end = nullptr;
    const long long read = std::strtoll(begin, &end, 10);
    if (end == begin) return 0;
    return static_cast<int32_t>(
        std::clamp<long long>(read, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

IntegrationFieldType typeOfWord(const std::string& word)
{
    if (word == "date") return IntegrationFieldType::date;
    if (word == "datetime") return IntegrationFieldType::datetime;
    if (word == "time") return IntegrationFieldType::time;
    if (word == "duration") return IntegrationFieldType::duration;
    return IntegrationFieldType::string;
}

} // namespace

std::string formatFieldValue(const std::string& value, IntegrationFieldType type)
{
    switch (type) {
    case IntegrationFieldType::date: return formatTime(value, false, "%x");
    case IntegrationFieldType::datetime: return formatTime(value, true, "%x %X");
    case IntegrationFieldType::time: return formatTime(value, true, "%X");
    case IntegrationFieldType::duration: return TimeFormat::FormatSecondsText(durationSeconds(value), 2, false);
    default: return value;
    }
}

std::string expandTemplate(const std::string& text, const std::map<std::string, std::string>& attributes)
{
    std::string out;
    std::size_t scan = 0;
    for (;;) {
        const std::size_t open = text.find("@{", scan);
        if (open == std::string::npos) break;
        const std::size_t close = text.find('}', open + 3);
        if (close == std::string::npos) break;
        const std::size_t keyStart = open + 2;
        const std::size_t stop = text.find_first_not_of(kTemplateAlphabet, keyStart);
        std::string replacement;
        if (stop == close || (stop != std::string::npos && text[stop] == ':' && stop < close)) {
            const auto it = attributes.find(text.substr(keyStart, stop - keyStart));
            if (it != attributes.end()) {
                replacement = stop == close
                    ? it->second
                    : formatFieldValue(it->second, typeOfWord(text.substr(stop + 1, close - stop - 1)));
            }
        } else {
            replacement = text.substr(open, close - open + 1);
        }
        out.append(text, scan, open - scan);
        out += replacement;
        scan = close + 1;
    }
    out.append(text, scan, std::string::npos);
    return out;
}

bool taskAttributeLess(const std::string& name, const Task& a, const Task& b)
{
    const std::string* x = attribute(a, name);
    const std::string* y = attribute(b, name);
    return (x ? *x : std::string()) < (y ? *y : std::string());
}

char listDelimiter(const std::string& text) { return text.empty() ? '\0' : text[0]; }

std::vector<std::string> splitList(const std::string& text, const std::string& delimiters)
{
    if (delimiters.empty()) {
        if (text.empty()) return {};
        return StringUtil::Split(text, listDelimiter(text), true);
    }
    return StringUtil::SplitAny(text, delimiters, true);
}

std::string joinList(const std::vector<std::string>& items, const std::string& delimiter)
{
    std::string text = delimiter;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) text += delimiter;
        text += items[i];
    }
    return text;
}

// ---- Fields, inputs and filters ----

std::string IntegrationField::formatTaskValue(const Task& task, const std::string& fallback) const
{
    if (type == IntegrationFieldType::formatted) return expandTemplate(format, task.attributes);
    const std::string* value = attribute(task, name);
    return formatFieldValue(value ? *value : fallback, type);
}

std::string IntegrationField::formatTreeValue(const boost::property_tree::ptree& tree,
                                              const std::string& fallback) const
{
    const auto node = tree.get_child_optional(boost::property_tree::ptree::path_type(name, '.'));
    const std::string value = node ? node->data() : fallback;
    return type == IntegrationFieldType::formatted ? value : formatFieldValue(value, type);
}

bool IntegrationField::accepts(const std::string& value) const
{
    if (type == IntegrationFieldType::list) return input.acceptsAll(splitList(value, std::string()));
    return input.accepts(value);
}

bool IntegrationFieldInput::hasValue(const std::string& value) const
{
    return std::any_of(values.begin(), values.end(), [&](const auto& choice) { return choice.first == value; });
}

bool IntegrationFieldInput::accepts(const std::string& value) const
{
    if (required && value.empty()) return false;
    if (type == IntegrationInputType::list && !value.empty()) return hasValue(value);
    return true;
}

bool IntegrationFieldInput::acceptsAll(const std::vector<std::string>& items) const
{
    if (required && items.empty()) return false;
    return std::all_of(items.begin(), items.end(), [&](const std::string& item) { return hasValue(item); });
}

bool IntegrationFilter::matches(const Task& task, const std::string& wanted) const
{
    if (field.empty()) return true;
    const std::string* found = attribute(task, field);
    const std::string value = found ? *found : std::string();
    if (type != IntegrationFieldType::list) return value == wanted;
    const std::size_t at = value.find(wanted);
    if (at == std::string::npos) return false;
    const char delimiter = listDelimiter(value);
    if (at != 0 && value[at - 1] != delimiter) return false;
    const std::size_t end = at + wanted.size();
    return end == value.size() || value[end] == delimiter;
}

// ---- Features ----

std::function<bool(const std::string&)> Integration::clientFeatureQuery;

bool Integration::hasFeature(const std::string& feature) const
{
    if (feature == "task_notes") {
        if (!clientFeatureQuery) BOOST_THROW_EXCEPTION(Exception::NoBackendError());
        if (!clientFeatureQuery("task_notes")) return false;
    }
    return std::find(features.begin(), features.end(), feature) != features.end();
}

} // namespace Kestrion
