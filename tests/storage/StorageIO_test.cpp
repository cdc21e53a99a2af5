// IO<Type>: names, extensions and formats of the record files, the list forms, files of older class versions,
// and the signing seed's installation setting.
#include "StorageTestPlatform.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "model/ActivityData.h"
#include "model/ScreenData.h"
#include "model/TrackedActivity.h"
#include "settings/SystemConfigStore.h"
#include "storage/SigningSeed.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sstream>

namespace {

using namespace Kestrion;
using boost::posix_time::time_from_string;
using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::TempDir;

TEST(StorageIO, NamesAndExtensionsFollowTheType)
{
    EXPECT_EQ(IO<ActivityData>::Name(), "ActivityData");
    EXPECT_EQ(IO<TrackedActivity>::Name(), "TrackedActivity");
    EXPECT_EQ(IO<unsigned int>::Name(), "unsigned int");
    EXPECT_STREQ(IO<ScreenData>::Extension(), ".xml");
    EXPECT_STREQ(IO<unsigned int>::Extension(), ".xml");
    EXPECT_STREQ(IO<boost::property_tree::ptree>::Extension(), ".json");
}

TEST(StorageIO, ListsAreReplacedNotAppendedAndLoggedOnlyWhenDebugIsOn)
{
    LogCapture log(Log::DEBUG);
    std::ostringstream out;
    IO<UrlData>::Write(std::list<UrlData>(), out);
    EXPECT_NE(out.str().find("<count>0</count>"), std::string::npos);
    EXPECT_NE(out.str().find("<sha1></sha1>"), std::string::npos);
    EXPECT_EQ(out.str().find("<item>"), std::string::npos);
    EXPECT_TRUE(LogCapture::has("Wrote UrlData 0 records"));

    std::list<UrlData> list(3);
    std::istringstream in(out.str());
    IO<UrlData>::Read(list, in);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(LogCapture::has("Read UrlData 0 records"));

    LogCapture quiet(Log::INFO);
    std::ostringstream again;
    IO<UrlData>::Write(std::list<UrlData>(2), again);
    EXPECT_EQ(LogCapture::count("Wrote "), 0);
}

TEST(StorageIO, OneRecordDocumentsHoldTheRecordItself)
{
    ScreenData shot(3, time_from_string("2026-01-01 00:10:00"), time_from_string("2026-01-01 00:13:00"), "f", "t",
                    ScreenInfo{0, 800, 600, 0, 0}, "o", "h");
    std::ostringstream out;
    IO<ScreenData>::Write(shot, out);
    EXPECT_EQ(out.str().find("<count>"), std::string::npos);
    ScreenData back;
    std::istringstream in(out.str());
    IO<ScreenData>::Read(back, in);
    EXPECT_EQ(back.key, shot.key);
    EXPECT_EQ(back.screen.width, 800);
}

class StorageFixturesTest : public ::testing::Test {
protected:
    StorageFixturesTest() : platform(dir.path()) {}

    // Loads the fixture through the store, as its own file name.
    template <class T>
    std::list<T> load(const std::string& fixture)
    {
        boost::filesystem::create_directories(dir / "p");
        boost::filesystem::copy_file(boost::filesystem::path(KESTRION_FIXTURES_DIR) / "records" / fixture,
                                     dir / "p" / (IO<T>::Name() + ".xml"));
        std::list<T> list;
        EXPECT_TRUE(Storage::Load("p/", list, IO<T>::Name())) << fixture;
        EXPECT_EQ(LogCapture::countContaining("SIGNATURE"), 0) << fixture;
        return list;
    }
    template <class T>
    std::string resaved(const std::list<T>& list)
    {
        EXPECT_TRUE(Storage::Save("p/", list, "resaved"));
        return readFile(dir / "p" / "resaved.xml");
    }

    TempDir dir;
    storage_testing::StorageTestPlatform platform;
    storage_testing::ReportCapture reports;
    LogCapture log{Log::DEBUG};
};

TEST_F(StorageFixturesTest, ActivityRecordsOfVersionOneReadWithDefaultsAndAreWrittenBackWhole)
{
    const auto list = load<ActivityData>("ActivityData_v1.xml");
    ASSERT_EQ(list.size(), 2u);
    const ActivityData& first = list.front();
    EXPECT_EQ(first.project_id, 11u);
    EXPECT_EQ(first.start, time_from_string("2024-03-05 09:30:00"));
    EXPECT_EQ(first.reading.overall, 360);
    EXPECT_EQ(first.reading.flags, 0u);
    EXPECT_EQ(first.task_id, 0u);
    EXPECT_EQ(first.break_id, 0u);
    EXPECT_FALSE(first.break_paid);
    EXPECT_TRUE(first.break_start.is_not_a_date_time());
    EXPECT_TRUE(list.back().start.is_not_a_date_time());

    const std::string text = resaved(list);
    EXPECT_NE(text.find("version=\"4\""), std::string::npos);
    for (const char* element : {"<task_id>0</task_id>", "<break_id>0</break_id>", "<break_paid>0</break_paid>",
                                "<flags>0</flags>", "<break_start"})
        EXPECT_NE(text.find(element), std::string::npos) << element;
    std::list<ActivityData> back;
    EXPECT_TRUE(Storage::Load("p/", back, "resaved"));
    EXPECT_EQ(back.size(), 2u);
    EXPECT_TRUE(reports.sent.empty());
}

TEST_F(StorageFixturesTest, ScreenshotRecordsOfOlderVersionsKeepTheFieldsTheyLacked)
{
    const auto v0 = load<ScreenData>("ScreenData_v0.xml");
    ASSERT_EQ(v0.size(), 1u);
    EXPECT_EQ(v0.front().filename, "screens/1 & 2.jpg");
    EXPECT_EQ(v0.front().screen.x, -1280);
    EXPECT_EQ(v0.front().recorded_at, time_from_string("2024-03-05 09:34:12.5"));
    EXPECT_TRUE(v0.front().thumbfilename.empty() && v0.front().key.empty() && v0.front().sha1_origin.empty() &&
                v0.front().sha1_thumb.empty());
    boost::filesystem::remove_all(dir / "p");

    const auto v2 = load<ScreenData>("ScreenData_v2.xml");
    ASSERT_EQ(v2.size(), 1u);
    EXPECT_EQ(v2.front().thumbfilename, "screens/1_t.jpg");
    EXPECT_EQ(v2.front().key, "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    EXPECT_TRUE(v2.front().sha1_origin.empty() && v2.front().sha1_thumb.empty());
}

TEST_F(StorageFixturesTest, SummariesOfVersionZeroHoldTheSameElements)
{
    const auto apps = load<ApplicationData>("ApplicationData_v0.xml");
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps.front().task_id, 7u);
    ASSERT_EQ(apps.front().applications.size(), 1u);
    EXPECT_EQ(apps.front().applications[0].binary, "C:\\Windows\\notepad.exe");
    EXPECT_EQ(apps.front().applications[0].activation, 3);

    const auto urls = load<UrlData>("UrlData_v0.xml");
    ASSERT_EQ(urls.size(), 1u);
    ASSERT_EQ(urls.front().urls.size(), 1u);
    EXPECT_EQ(urls.front().urls[0].url, "https://example.test/?a=1&b=2");
    EXPECT_EQ(urls.front().urls[0].tracked, 42);
}

// A system configuration store holding the given values.
class ValuesStore : public Configuration::SystemConfigStore {
public:
    explicit ValuesStore(Values values) : values_(std::move(values)) {}
    bool HasValue(const std::string& key) const override { return values_.count(key) != 0; }
    Entry GetValue(const std::string& key) const override { return values_.at(key); }
    Values GetValues() const override { return values_; }

private:
    Values values_;
};

class SeedSettingTest : public StorageFixturesTest {
protected:
    void TearDown() override { Configuration::SystemConfigStore::SetInstance(nullptr); }
    void useSeed(const std::string& seed)
    {
        Configuration::SystemConfigStore::SetInstance(std::make_unique<ValuesStore>(
            Configuration::SystemConfigStore::Values{{"security.archive_signing.seed", {seed, false}}}));
    }
};

TEST_F(SeedSettingTest, TheInstallationSettingReplacesTheBuiltInSeed)
{
    const std::string builtIn = ArchiveSigningSeed();
    EXPECT_EQ(builtIn.size(), 36u);
    const std::string own = "00112233-4455-6677-8899-aabbccddeeff";
    useSeed(own);
    EXPECT_EQ(ArchiveSigningSeed(), own);

    ASSERT_TRUE(Storage::Save("p/", std::list<ActivityData>(1), "ActivityData"));
    Configuration::SystemConfigStore::SetInstance(nullptr);
    std::list<ActivityData> list;
    EXPECT_FALSE(Storage::Load("p/", list, "ActivityData"));
    ASSERT_EQ(reports.sent.size(), 1u);
    EXPECT_EQ(reports.sent[0].classification, 6);

    // A value that is no UUID text is not used, and is never logged.
    useSeed("not a seed");
    EXPECT_EQ(ArchiveSigningSeed(), builtIn);
    EXPECT_EQ(LogCapture::countContaining("security.archive_signing.seed"), 1);
    EXPECT_EQ(LogCapture::countContaining("not a seed"), 0);
    EXPECT_EQ(LogCapture::countContaining(own), 0);
}

} // namespace
