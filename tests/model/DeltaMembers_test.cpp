// Loading feed items into existing records: absent and null members keep their values, empty text is a value,
// and the project's idle-timeout override follows only a present "settings.idle_timeout".
#include "model/Project.h"
#include "model/ptree_iarchive.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/string.hpp>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;
using boost::property_tree::ptree;
using boost::serialization::make_nvp;

// The feed's archive: no object tracking, members skipped when absent or null.
class feed_iarchive : public ptree_iarchive_impl<feed_iarchive> {
public:
    explicit feed_iarchive(const ptree& item) : ptree_iarchive_impl<feed_iarchive>(item, 8 | 0x20) {}
};

ptree json(const std::string& text)
{
    std::istringstream in(text);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

struct Cached {
    uint32_t id = 7;
    std::string name = "cached";
    bool input_tracking = true;
    time_duration allowed = seconds(60);
    ptime start = time_from_string("2026-03-02 08:00:00");
    std::set<uint32_t> site_ids{1, 2};

    bool operator==(const Cached&) const = default;
    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar& make_nvp("id", id);
        ar& make_nvp("name", name);
        ar& make_nvp("settings.input_tracking", input_tracking);
        ar& make_nvp("allowed", allowed);
        ar& make_nvp("start", start);
        ar& make_nvp("site_ids", site_ids);
    }
};

Cached loaded(const std::string& item)
{
    Cached record;
    const ptree tree = json(item); // the archive reads the caller's tree
    feed_iarchive ar(tree);
    ar >> record;
    return record;
}

TEST(DeltaMembers, AbsentAndNullKeepEmptyAndValuesReplace)
{
    const Cached cached;
    Cached emptied = cached;
    emptied.name = "";
    emptied.site_ids.clear();
    Cached changed = cached;
    changed.name = "new";
    changed.input_tracking = false;
    changed.allowed = seconds(90);
    changed.site_ids = {5};
    struct Case {
        const char* item;
        Cached expected;
    } cases[] = {
        {R"({"id": "7"})", cached},
        {R"({"id": "7", "name": null, "settings": null, "allowed": null, "start": null, "site_ids": null})", cached},
        {R"({"id": "7", "settings": {}})", cached}, // a dotted name whose leaf is absent
        {R"({"id": "7", "name": "", "site_ids": []})", emptied},
        {R"({"id": "7", "name": "new", "settings": {"input_tracking": "false"}, "allowed": "90",
             "site_ids": ["5"]})",
         changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(loaded(c.item), c.expected);
    }
}

TEST(DeltaMembers, UnreadableTextFailsAndKeepsTheMember)
{
    Cached record;
    const ptree soon = json(R"({"allowed": "soon"})");
    feed_iarchive ar(soon);
    EXPECT_THROW(ar >> make_nvp("allowed", record.allowed), boost::archive::archive_exception);
    EXPECT_EQ(record.allowed, seconds(60));
    const ptree seven = json(R"({"id": "seven"})");
    feed_iarchive bad(seven);
    EXPECT_THROW(bad >> make_nvp("id", record.id), boost::property_tree::ptree_bad_data);
    EXPECT_EQ(record.id, 7u);
}

TEST(DeltaMembers, IdleTimeoutOverrideChangesOnlyWhenTheKeyIsPresent)
{
    struct Case {
        const char* item;
        bool overriddenBefore;
        uint32_t timeout;
        bool overridden;
    } cases[] = {
        {R"({"id": "3"})", true, 120, true}, // absent: kept
        {R"({"id": "3"})", false, 120, false},
        {R"({"id": "3", "settings": {"input_tracking": "true"}})", true, 120, true},
        {R"({"settings": {"idle_timeout": "600"}})", false, 600, true},
        {R"({"settings": {"idle_timeout": null}})", true, 120, false},
        {R"({"settings": {"idle_timeout": ""}})", true, 120, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Kestrion::ProjectMetadata metadata;
        metadata.idle_timeout = 120;
        if (c.overriddenBefore) metadata.overriden_fields.insert(Kestrion::ProjectMetadata::idle_timeout_override);
        metadata.loadIdleTimeout(json(c.item));
        EXPECT_EQ(metadata.idle_timeout, c.timeout);
        EXPECT_EQ(metadata.overridesIdleTimeout(), c.overridden);
    }

    Kestrion::ProjectMetadata metadata;
    EXPECT_THROW(metadata.loadIdleTimeout(json(R"({"settings": {"idle_timeout": "ten"}})")),
                 boost::property_tree::ptree_bad_data);
    EXPECT_EQ(metadata.idle_timeout, 300u);
    EXPECT_FALSE(metadata.overridesIdleTimeout());
}

} // namespace
