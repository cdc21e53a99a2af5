// The input archive over one item of a delta-feed reply. A member is read only when the item has it and its
// text is not "null"; everything else keeps its value, so a record updated in place keeps what the item does
// not carry and a new record keeps its defaults. Names with dots are paths ("logo.normal").
//
//   DeltaArchive ar(item);
//   ar.read("name", organization.name);
//   ar.object("settings", [&] { ar.read("idle_timeout", organization.metadata.idle_timeout); });
//   ar.loadTexts("permissions", organization.metadata.permissions);
//
// Values that do not convert throw the property tree's ptree_bad_data or the archive's archive_exception; lists
// with more than kMaxReplyEntries elements throw Exception::BadResponseError before anything is read.
#pragma once
#include "model/EnumSet.h"
#include "model/LimitGroup.h"
#include "model/Rules.h"
#include "model/WeekDay.h"
#include "model/ptree_iarchive.h"

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/serialization/nvp.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Kestrion {

class DeltaArchive : public ptree_iarchive_impl<DeltaArchive> {
public:
    using ptree = boost::property_tree::ptree;

    // Object tracking off, absent and null members skipped.
    explicit DeltaArchive(const ptree& item);
    ~DeltaArchive();

    // The node the archive stands on: the item, or inside object() the object member.
    const ptree& node() const { return top(); }

    // A member in the archive's own forms: booleans, integers, floating point, text, times (RFC 3339; text that
    // does not read is not-a-date-time) and durations (seconds, optionally "." and milliseconds).
    template <class T>
    void read(const char* name, T& value)
    {
        *this >> boost::serialization::make_nvp(name, value);
    }

    // An object member: runs body with the archive standing on it. False, without running it, when absent.
    template <class Body>
    bool object(const char* name, Body&& body)
    {
        if (!has_value(name)) return false;
        load_start(name);
        body();
        load_end();
        return true;
    }

    // An array member: calls perElement with each element's node, in order. False when absent. A text where
    // the array should be is refused (archive_exception).
    template <class PerElement>
    bool elements(const char* name, PerElement&& perElement)
    {
        const ptree* array = arrayNode(name);
        if (!array) return false;
        for (const auto& element : *array) perElement(element.second);
        return true;
    }

    // Arrays of texts or unsigned ids; a present array replaces the whole value.
    bool loadTexts(const char* name, std::set<std::string>& values);
    bool loadTexts(const char* name, std::vector<std::string>& values);
    bool loadIds(const char* name, std::set<uint32_t>& values);

    // The feed's nullable integer: empty text gives 0. True when a number was read; false when the member is
    // absent, null (the value is kept) or empty.
    bool loadOptionalInt(const char* name, uint32_t& value);
    // The feed's nullable text: empty text is the empty value. True when a text that is not empty was read.
    bool loadOptionalString(const char* name, std::string& value);
    // "sunday" to "saturday". A name of no weekday keeps the value and is logged.
    bool loadWeekday(const char* name, WeekDay& value);
    // "weekly" 0, "daily" 1, "shift" 2; any other text -1.
    bool loadLimitRecurrence(const char* name, LimitGroup::Type& value);
    // "passive_tracking_shift" 1, "passive_tracking_always" 0; any other text -1.
    bool loadPassiveTrackingType(const char* name, PassiveTrackingRule::Type& value);
    // "track" 1, "notify" 2; any other text 0.
    bool loadSiteAction(const char* name, SiteRule::Action& value);
    // Weekday names into a set of days; names of no weekday are skipped and logged.
    bool loadWeekdays(const char* name, stdxx::enum_set<WeekDay>& days);

    static boost::optional<WeekDay> weekdayFromText(const std::string& text);

private:
    // The member's text, or none when absent or null.
    boost::optional<std::string> text(const char* name);
    // The array member's node after the bounds check, or null when absent or null.
    const ptree* arrayNode(const char* name);
};

} // namespace Kestrion
