// The stored form of the activity and screenshot records: element names and order, class versions, defaults.
#include "model/ActivityData.h"
#include "model/ScreenData.h"
#include "model/SignedArchive.h"
#include "model/TrackedActivity.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <regex>
#include <sstream>

namespace {

using namespace Kestrion;
using boost::posix_time::time_from_string;
using boost::serialization::make_nvp;

template <class T>
std::string write(const std::list<T>& list)
{
    std::ostringstream out;
    {
        signed_oarchive archive(out, "0f8e2d7c-1b3a-4c5d-8e9f-a0b1c2d3e4f5", 0);
        archive << make_nvp("items", list);
        FinalizeArchive(archive);
    }
    return out.str();
}

// The names of the first item's direct children, and the class version attribute on it.
struct ItemShape {
    std::vector<std::string> children;
    std::string version;
};

ItemShape firstItem(const std::string& document)
{
    static const std::regex tag(R"(<(/?)([A-Za-z_][\w.]*)([^>]*)>)");
    ItemShape shape;
    int depth = 0;
    int itemDepth = -1;
    for (std::sregex_iterator it(document.begin(), document.end(), tag), end; it != end; ++it) {
        const bool closing = (*it)[1].length() > 0;
        const std::string name = (*it)[2];
        if (closing) {
            if (--depth == itemDepth) break;
            continue;
        }
        ++depth;
        if (itemDepth < 0 && name == "item") {
            itemDepth = depth - 1;
            std::smatch v;
            const std::string attributes = (*it)[3];
            if (std::regex_search(attributes, v, std::regex(R"(version="(\d+)\")"))) shape.version = v[1];
        } else if (itemDepth >= 0 && depth == itemDepth + 2) {
            shape.children.push_back(name);
        }
    }
    return shape;
}

using Names = std::vector<std::string>;

Activity::Application application(const std::string& id)
{
    Activity::Application a;
    a.id = id;
    return a;
}

Activity::Url url(const std::string& address)
{
    Activity::Url u;
    u.url = address;
    return u;
}

TEST(ActivityRecords, EachRecordWritesItsElementsInTheirStoredOrderUnderItsCurrentVersion)
{
    const auto start = time_from_string("2026-05-06 07:08:09");
    Activity::Reading reading{600, 300, 200, 400, 0x15};
    struct Case {
        const char* name;
        std::string document;
        Names children;
        std::string version;
    } cases[] = {
        {"ActivityData",
         write(std::list<ActivityData>{ActivityData(1, 2, 3, true, start, start, reading)}),
         {"project_id", "start", "reading", "task_id", "break_id", "break_paid", "break_start"},
         "4"},
        {"ApplicationData",
         write(std::list<ApplicationData>{ApplicationData(1, 2, start, {application("i")})}),
         {"project_id", "start", "task_id", "applications"},
         "1"},
        {"UrlData",
         write(std::list<UrlData>{UrlData(1, 2, start, {url("u")})}),
         {"project_id", "start", "task_id", "urls"},
         "1"},
        {"ScreenData",
         write(std::list<ScreenData>{ScreenData()}),
         {"project_id", "time_slot", "recorded_at", "filename", "screen", "thumbfilename", "key", "sha1_origin",
          "sha1_thumb"},
         "3"},
        {"FullScreenData",
         write(std::list<FullScreenData>{FullScreenData()}),
         {"project_id", "time_slot", "recorded_at", "filename", "screen", "thumbfilename", "key", "sha1_origin",
          "sha1_thumb"},
         "3"},
        {"TrackedActivity",
         write(std::list<TrackedActivity>{TrackedActivity(1, 2, start, Activity())}),
         {"t.project", "t.task", "t.break_id", "t.break_paid", "t.break_start", "t.start", "t.reading",
          "t.applications", "t.urls"},
         "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ItemShape shape = firstItem(c.document);
        EXPECT_EQ(shape.children, c.children) << c.document;
        EXPECT_EQ(shape.version, c.version);
    }
}

TEST(ActivityRecords, NestedEntriesStoreOnlyTheirStoredFields)
{
    Activity::Application app{"id", "Name", "C:\\app.exe", "1.2", "Title", "https://x", 5, 2};
    Activity::Url url{"https://example.test/", "Example", 9, 4};
    Activity activity;
    activity.reading = {60, 1, 2, 3, 7};
    activity.applications = {app};
    activity.urls = {url};
    const std::string document = write(std::list<TrackedActivity>{TrackedActivity(4, 0, {}, activity)});

    EXPECT_EQ(document.find("1.2"), std::string::npos);
    EXPECT_EQ(document.find("Title"), std::string::npos);
    EXPECT_EQ(document.find("https://x"), std::string::npos);
    EXPECT_TRUE(std::regex_search(document, std::regex("<name>Example</name>\\s*<url>https://example.test/</url>")));
    EXPECT_TRUE(std::regex_search(document,
                                  std::regex("<t.reading class_id=\"\\d+\" tracking_level=\"0\" "
                                             "version=\"2\">")))
        << document;
    // An unset break start is its date alone.
    EXPECT_TRUE(std::regex_search(document,
                                  std::regex("<t.break_start[^>]*>\\s*<ptime_date[^>]*>\\s*<date>not-a-"
                                             "date-time</date>\\s*</ptime_date>\\s*</t.break_start>")))
        << document;

    std::istringstream in(document);
    signed_iarchive archive(in, "0f8e2d7c-1b3a-4c5d-8e9f-a0b1c2d3e4f5", 0);
    std::list<TrackedActivity> back;
    archive >> make_nvp("items", back);
    FinalizeArchive(archive);
    ASSERT_EQ(back.size(), 1u);
    const auto& entry = back.front().applications.front();
    EXPECT_EQ(entry.key(), "C:\\app.exe");
    EXPECT_EQ(entry.tracked, 5);
    EXPECT_EQ(entry.activation, 2);
    EXPECT_TRUE(entry.version.empty() && entry.title.empty() && entry.url.empty());
    EXPECT_EQ(back.front().urls.front().activation, 0);
    EXPECT_EQ(back.front().reading.flags, 7u);
    EXPECT_TRUE(back.front().break_start.is_not_a_date_time());
}

TEST(ActivityRecords, ConstructorsFillTheDocumentedFields)
{
    const auto start = time_from_string("2026-05-06 07:08:09");
    const ActivityData work(1, 2, start, Activity::Reading{10, 1, 2, 3, 0});
    EXPECT_EQ(work.break_id, 0u);
    EXPECT_FALSE(work.break_paid);
    EXPECT_TRUE(work.break_start.is_not_a_date_time());
    EXPECT_EQ(work.reading.tracked, 10);

    const ScreenData a(1, start, start, "f", "t", ScreenInfo{}, "o", "h");
    const ScreenData b(1, start, start, "f", "t", ScreenInfo{}, "o", "h");
    EXPECT_EQ(a.key.size(), 36u);
    EXPECT_NE(a.key, b.key);
    EXPECT_TRUE(ScreenData().key.empty());
    EXPECT_EQ(FullScreenData(a).key, a.key);
}

} // namespace
