#include "backend/DeltaArchive.h"

#include "core/Log.h"
#include "server/ReplyReaders.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/throw_exception.hpp>

#include <utility>

namespace Kestrion {

DeltaArchive::DeltaArchive(const ptree& item)
    : ptree_iarchive_impl<DeltaArchive>(item, boost::archive::no_tracking | ptree_archive::skip_absent)
{}

DeltaArchive::~DeltaArchive() = default;

boost::optional<std::string> DeltaArchive::text(const char* name)
{
    if (!has_value(name)) return boost::none;
    std::string value;
    read(name, value);
    return value;
}

const DeltaArchive::ptree* DeltaArchive::arrayNode(const char* name)
{
    if (!has_value(name)) return nullptr;
    load_start(name);
    const ptree* array = &top();
    load_end();
    if (array->empty() && !array->data().empty())
        BOOST_THROW_EXCEPTION(boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error,
                                                                name));
    checkEntries(*array, name);
    return array;
}

bool DeltaArchive::loadTexts(const char* name, std::set<std::string>& values)
{
    const ptree* array = arrayNode(name);
    if (!array) return false;
    std::set<std::string> read;
    for (const auto& element : *array) read.insert(element.second.data());
    values = std::move(read);
    return true;
}

bool DeltaArchive::loadTexts(const char* name, std::vector<std::string>& values)
{
    const ptree* array = arrayNode(name);
    if (!array) return false;
    std::vector<std::string> read;
    read.reserve(array->size());
    for (const auto& element : *array) read.push_back(element.second.data());
    values = std::move(read);
    return true;
}

bool DeltaArchive::loadIds(const char* name, std::set<uint32_t>& values)
{
    const ptree* array = arrayNode(name);
    if (!array) return false;
    std::set<uint32_t> read;
    for (const auto& element : *array) read.insert(element.second.get_value<uint32_t>());
    values = std::move(read);
    return true;
}

bool DeltaArchive::loadOptionalInt(const char* name, uint32_t& value)
{
    const auto found = text(name);
    if (!found) return false;
    if (found->empty()) {
        value = 0;
        return false;
    }
    load_start(name);
    value = top().get_value<uint32_t>();
    load_end();
    return true;
}

bool DeltaArchive::loadOptionalString(const char* name, std::string& value)
{
    const auto found = text(name);
    if (!found) return false;
    value = *found;
    return !value.empty();
}

boost::optional<WeekDay> DeltaArchive::weekdayFromText(const std::string& text)
{
    static const std::pair<const char*, WeekDay> days[] = {
        {"sunday", Sunday},     {"monday", Monday}, {"tuesday", Tuesday},   {"wednesday", Wednesday},
        {"thursday", Thursday}, {"friday", Friday}, {"saturday", Saturday},
    };
    for (const auto& [day, number] : days)
        if (text == day) return number;
    return boost::none;
}

bool DeltaArchive::loadWeekday(const char* name, WeekDay& value)
{
    const auto found = text(name);
    if (!found) return false;
    const auto day = weekdayFromText(*found);
    if (!day) {
        LOG_INFO("Unknown weekday \"" << *found << "\" for " << name << " ignored");
        return false;
    }
    value = *day;
    return true;
}

bool DeltaArchive::loadWeekdays(const char* name, stdxx::enum_set<WeekDay>& days)
{
    const ptree* array = arrayNode(name);
    if (!array) return false;
    stdxx::enum_set<WeekDay> read;
    for (const auto& element : *array) {
        if (const auto day = weekdayFromText(element.second.data()))
            read.insert(*day);
        else
            LOG_INFO("Unknown weekday \"" << element.second.data() << "\" in " << name << " skipped");
    }
    days = read;
    return true;
}

bool DeltaArchive::loadLimitRecurrence(const char* name, LimitGroup::Type& value)
{
    const auto found = text(name);
    if (!found) return false;
    value = *found == "weekly" ? LimitGroup::Weekly
        : *found == "daily"    ? LimitGroup::Daily
        : *found == "shift"    ? LimitGroup::Shift
                               : LimitGroup::Unknown;
    return true;
}

bool DeltaArchive::loadPassiveTrackingType(const char* name, PassiveTrackingRule::Type& value)
{
    const auto found = text(name);
    if (!found) return false;
    value = passiveRuleTypeFromString(*found);
    return true;
}

bool DeltaArchive::loadSiteAction(const char* name, SiteRule::Action& value)
{
    const auto found = text(name);
    if (!found) return false;
    value = siteRuleActionFromString(*found);
    return true;
}

} // namespace Kestrion
