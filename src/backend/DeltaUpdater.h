// Applying one feed of a delta reply to one cached container. DeltaApplier::apply walks the feed's items and
// hands each, by its "action" ("update" when absent, "remove", "clear"), to a DeltaUpdater over the container and
// the feed's context (DeltaContexts.h). Records are found by id: indexed containers through their id index, the
// lists (sites, break policies, work sessions) from the front.
//
// An update reads the item into a copy of the stored record (or a new record) and stores it only once the whole
// item read, so a malformed item changes nothing. Such an item (an "id" that is missing or does not convert, a
// field that does not convert, a list past its bound) is logged and skipped; the rest of the feed is applied.
#pragma once
#include "backend/DeltaArchive.h"
#include "backend/DeltaContexts.h"
#include "backend/DeltaReaders.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "model/BreakPolicies.h"
#include "model/LimitGroupMap.h"
#include "model/LimitPeriodMap.h"
#include "model/LimitTime.h"
#include "model/OrganizationMap.h"
#include "model/ProjectMap.h"
#include "model/Rules.h"
#include "model/ShiftPeriodMap.h"
#include "model/SiteMap.h"
#include "model/TaskMap.h"
#include "model/TrackedTime.h"
#include "tracker/WorkBreakSession.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Kestrion {

// How the updater finds a record of type T: its key type, its key, and either its container's id index or,
// for the lists, nothing (listed).
template <class T>
struct DeltaRecord;

#define KESTRION_DELTA_INDEXED(T, KeyType, member, ...)                                                                \
    template <>                                                                                                        \
    struct DeltaRecord<T> {                                                                                            \
        using Key = KeyType;                                                                                           \
        static constexpr bool listed = false;                                                                          \
        static const Key& key(const T& record) { return record.member; }                                               \
        template <class C>                                                                                             \
        static auto& index(C& container)                                                                               \
        {                                                                                                              \
            return container.template get<__VA_ARGS__>();                                                              \
        }                                                                                                              \
    }
#define KESTRION_DELTA_LISTED(T, KeyType, member)                                                                      \
    template <>                                                                                                        \
    struct DeltaRecord<T> {                                                                                            \
        using Key = KeyType;                                                                                           \
        static constexpr bool listed = true;                                                                           \
        static const Key& key(const T& record) { return record.member; }                                               \
    }

KESTRION_DELTA_INDEXED(Organization, uint32_t, organization_id, OrganizationIndex::ById);
KESTRION_DELTA_INDEXED(Project, uint32_t, id, 0);
KESTRION_DELTA_INDEXED(Task, uint32_t, id, 0);
KESTRION_DELTA_INDEXED(LimitGroup, std::string, group_id, 0);
KESTRION_DELTA_INDEXED(LimitPeriod, std::string, period_id, 0);
KESTRION_DELTA_INDEXED(ShiftPeriod, std::string, id, 0);
KESTRION_DELTA_INDEXED(LimitTime, std::string, id, 0);
KESTRION_DELTA_INDEXED(TrackedTime, uint32_t, id, 0);
KESTRION_DELTA_LISTED(Site, uint32_t, id);
KESTRION_DELTA_LISTED(BreakPolicy, uint32_t, break_id);
KESTRION_DELTA_LISTED(WorkBreakSession, uint32_t, id);

#undef KESTRION_DELTA_INDEXED
#undef KESTRION_DELTA_LISTED

// The item's action: "update" when it has none.
std::string deltaAction(const boost::property_tree::ptree& item);

// The item's "id": required; an unsigned id must convert, a text id must not be empty or null.
template <class Key>
Key deltaKey(const boost::property_tree::ptree& item)
{
    const boost::property_tree::ptree& id = item.get_child("id");
    if constexpr (std::is_same_v<Key, std::string>) {
        if (id.data().empty() || id.data() == "null")
            BOOST_THROW_EXCEPTION(boost::property_tree::ptree_bad_data("the item's id is empty", id.data()));
        return id.data();
    } else {
        return id.get_value<Key>();
    }
}

template <class T, class C, class Ctx>
class DeltaUpdater {
    using Record = DeltaRecord<T>;
    using Key = typename Record::Key;

public:
    explicit DeltaUpdater(Ctx& context) : context_(context) {}

    bool clear(C& container)
    {
        container.clear();
        context_.onClear();
        return true;
    }

    bool remove(const boost::property_tree::ptree& item, C& container)
    {
        const Key key = deltaKey<Key>(item);
        if constexpr (Record::listed) {
            const auto it = find(container, key);
            if (it == container.end()) return false;
            context_.onRemove(*it);
            container.erase(it);
        } else {
            auto& index = Record::index(container);
            const auto it = index.find(key);
            if (it == index.end()) return false;
            context_.onRemove(*it);
            index.erase(it);
        }
        return true;
    }

    bool update(const boost::property_tree::ptree& item, C& container)
    {
        const Key key = deltaKey<Key>(item);
        if constexpr (Record::listed) {
            const auto it = find(container, key);
            T record = it == container.end() ? T() : *it;
            read(item, key, record);
            if (it == container.end())
                container.push_back(std::move(record));
            else
                *it = std::move(record);
        } else {
            auto& index = Record::index(container);
            const auto it = index.find(key);
            T record = it == index.end() ? T() : *it;
            read(item, key, record);
            if (it == index.end())
                index.insert(std::move(record));
            else
                index.replace(it, std::move(record));
        }
        return true;
    }

    void finish(bool changed) { context_.onFinish(changed); }

private:
    static auto find(C& container, const Key& key)
    {
        return std::find_if(container.begin(), container.end(),
                            [&key](const T& record) { return Record::key(record) == key; });
    }

    void read(const boost::property_tree::ptree& item, const Key& key, T& record)
    {
        DeltaArchive archive(item);
        readDelta(archive, record);
        if (Record::key(record) != key)
            BOOST_THROW_EXCEPTION(Exception::BadResponseError()
                                  << Exception::tag_what_message("the item's id does not read as its key"));
        context_.onUpdate(record);
    }

    Ctx& context_;
};

// The rule set changes only through a feed that begins with "clear" and then lists the whole set.
template <>
class DeltaUpdater<Rules, Rules, RuleContext> {
public:
    explicit DeltaUpdater(RuleContext& context) : context_(context) {}

    bool clear(Rules& rules);
    // Refused: rules are not removed one by one.
    bool remove(const boost::property_tree::ptree& item, Rules& rules);
    // Refused before a "clear"; afterwards adds or sets the rule that the item's "type" names.
    bool update(const boost::property_tree::ptree& item, Rules& rules);
    void finish(bool) {}

private:
    RuleContext& context_;
    bool cleared_ = false;
};

struct DeltaApplier {
    // Applies the reply's member named feed to the container; true when any of its actions changed it.
    template <class T, class C, class Ctx>
    static bool apply(const boost::property_tree::ptree& reply, const std::string& feed, C& container, Ctx& context)
    {
        const auto member = reply.find(feed);
        if (member == reply.not_found()) return false;
        DeltaUpdater<T, C, Ctx> updater(context);
        bool changed = false;
        std::size_t position = 0;
        for (const auto& child : member->second) {
            ++position;
            const boost::property_tree::ptree& item = child.second;
            const std::string action = deltaAction(item);
            try {
                if (action == "clear") {
                    if (updater.clear(container)) changed = true;
                } else if (action == "remove") {
                    if (updater.remove(item, container)) changed = true;
                } else if (action == "update") {
                    if (updater.update(item, container)) changed = true;
                } else {
                    LOG_INFO("Unknown action: " << action << " for type: " << feed);
                }
            } catch (const boost::property_tree::ptree_error& e) {
                skipped(feed, position, e);
            } catch (const boost::archive::archive_exception& e) {
                skipped(feed, position, e);
            } catch (const Exception::BadResponseError& e) {
                skipped(feed, position, e);
            }
        }
        updater.finish(changed);
        return changed;
    }

private:
    static void skipped(const std::string& feed, std::size_t position, const std::exception& e);
};

} // namespace Kestrion
