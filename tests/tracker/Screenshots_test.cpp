#include "TrackerFixture.h"
#include "common/LogCapture.h"
#include "compat/win32/desktop.h"
#include "core/DataUtil.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "providers/ImageHandling.h"
#include "providers/win32/WindowsScreenshot.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using testing_support::LogCapture;
using tracker_testing::at;

namespace {

compat::desktop::Monitor monitor(LONG left, LONG width, LONG height)
{
    compat::desktop::Monitor m;
    m.rect = RECT{left, 0, left + width, height};
    return m;
}

class ScreenshotsTest : public tracker_testing::TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        compat::desktop::reset();
        compat::desktop::setProcessDpiAwareness(2);
        // Small monitors: the image code stays on one thread (its parallel loops start at larger sizes).
        compat::desktop::setMonitors({monitor(0, 320, 200), monitor(320, 240, 160)});
        screenshot.init();
        platform.capture = [this](PushScreenCallback callback) { screenshot.CaptureDesktop(callback); };
    }
    void TearDown() override
    {
        compat::desktop::reset();
        TrackerFixture::TearDown();
    }

    std::string sha1Of(const std::string& name)
    {
        std::ifstream in((dir.path() / name).string(), std::ios::binary);
        return Utility::Sha1HexOfStream(in);
    }
    static std::pair<int, int> sizeOf(const boost::filesystem::path& file)
    {
        const ImageHandling::Image image = ImageHandling::Image::load(file.wstring());
        return {image.width(), image.height()};
    }
    int filesUnder(const boost::filesystem::path& folder)
    {
        int n = 0;
        if (boost::filesystem::exists(folder))
            for (auto it = boost::filesystem::recursive_directory_iterator(folder);
                 it != boost::filesystem::recursive_directory_iterator(); ++it)
                n += boost::filesystem::is_regular_file(it->path()) ? 1 : 0;
        return n;
    }

    core::providers::windows::WindowsScreenshot screenshot;
};

TEST_F(ScreenshotsTest, EveryMonitorBecomesAnImageAThumbnailAndAQueuedRecord)
{
    int captured = 0;
    auto unsubscribe = ScreenshotTaken.subscribe([&] { ++captured; });
    tracker.CaptureScreenShot(7, at("10:03:00"), at("10:03:20"), 0);
    unsubscribe();
    EXPECT_EQ(captured, 1);
    ASSERT_EQ(backend.screens.size(), 2u);
    std::set<int> displays;
    for (const ScreenData& record : backend.screens) {
        SCOPED_TRACE(record.filename);
        displays.insert(record.screen.display);
        const std::string base =
            "screens/2026-03-02T100320-" + std::to_string(record.screen.display) + "-" + record.key;
        EXPECT_EQ(record.filename, base + ".jpg");
        EXPECT_EQ(record.thumbfilename, base + "-thumb.jpg");
        EXPECT_EQ(record.project_id, 7u);
        EXPECT_EQ(record.time_slot, at("10:03:00"));
        EXPECT_EQ(record.recorded_at, at("10:03:20"));
        EXPECT_EQ(record.sha1_origin, sha1Of(record.filename));
        EXPECT_EQ(record.sha1_thumb, sha1Of(record.thumbfilename));
        const auto image = sizeOf(dir.path() / record.filename);
        const auto thumb = sizeOf(dir.path() / record.thumbfilename);
        EXPECT_EQ(image, (record.screen.display == 0 ? std::pair{320, 200} : std::pair{240, 160}));
        EXPECT_NEAR(thumb.first, image.first / 5, 1);
        EXPECT_NEAR(thumb.second, image.second / 5, 1);
    }
    EXPECT_EQ(displays, (std::set<int>{0, 1}));
}

// Black and white squares of 16 pixels: sharp edges everywhere.
compat::desktop::Monitor checkered(LONG left, LONG width, LONG height)
{
    compat::desktop::Monitor m = monitor(left, width, height);
    m.rgb.resize(static_cast<std::size_t>(width * height * 3));
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            const uint8_t value = ((x / 16 + y / 16) % 2) ? 255 : 0;
            for (int c = 0; c < 3; ++c) m.rgb[static_cast<std::size_t>((y * width + x) * 3 + c)] = value;
        }
    return m;
}

// How much neighbouring pixels of a saved image differ, per pixel: high for sharp edges, low once blurred.
double edgeStrength(const boost::filesystem::path& file)
{
    const ImageHandling::Image image = ImageHandling::Image::load(file.wstring());
    const unsigned char* data = image.data();
    const int width = image.width();
    const int height = image.height();
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 1; x < width; ++x) sum += std::abs(data[y * width + x] - data[y * width + x - 1]);
    return sum / (static_cast<double>(width) * height);
}

TEST_F(ScreenshotsTest, TwoCapturesInOneSecondKeepTheirOwnFiles)
{
    compat::desktop::setMonitors({checkered(0, 320, 200), checkered(320, 240, 160)});
    tracker.CaptureScreenShot(7, at("10:03:00"), at("10:03:20"), 1);
    tracker.CaptureScreenShot(7, at("10:03:00"), at("10:03:20"), 1);
    ASSERT_EQ(backend.screens.size(), 4u);
    EXPECT_EQ(filesUnder(dir.path() / "screens"), 8);

    // Both blurred captures are blurred: compared with a sharp capture of the same screens, their edges are
    // mostly gone.
    tracker.CaptureScreenShot(7, at("10:03:00"), at("10:03:21"), 0);
    ASSERT_EQ(backend.screens.size(), 6u);
    std::map<int, double> sharp;
    for (std::size_t i = 4; i < 6; ++i)
        sharp[backend.screens[i].screen.display] = edgeStrength(dir.path() / backend.screens[i].filename);
    for (std::size_t i = 0; i < 4; ++i) {
        const ScreenData& blurred = backend.screens[i];
        SCOPED_TRACE(blurred.filename);
        ASSERT_GT(sharp[blurred.screen.display], 5.0);
        EXPECT_LT(edgeStrength(dir.path() / blurred.filename), sharp[blurred.screen.display] / 4);
    }
}

TEST_F(ScreenshotsTest, ANameThatLeavesTheDataFolderWritesNothing)
{
    backend.dataPrefix = "../outside/";
    LogCapture log(Log::ERROR);
    tracker.CaptureScreenShot(7, at("10:03:00"), at("10:03:20"), 0);
    EXPECT_TRUE(backend.screens.empty());
    EXPECT_EQ(filesUnder(dir.path().parent_path() / "outside"), 0);
    EXPECT_EQ(log.countContaining("outside the data folder"), 2);
}

TEST_F(ScreenshotsTest, OneCaptureIsScheduledPerProjectAndSubSlot)
{
    LogCapture log(Log::DEBUG);
    tracker.ScheduleScreenShot(7, at("10:03:21"), at("10:03:20"), 0);
    EXPECT_TRUE(log.has("Screen slot is greater than now, not scheduling.  slot: 2026-03-02 10:03:21Z now: "
                        "2026-03-02 10:03:20Z"));
    tracker.ScheduleScreenShot(7, at("10:03:00"), at("10:03:20"), 0);
    tracker.ScheduleScreenShot(7, at("10:03:00"), at("10:03:21"), 0);
    tracker.ScheduleScreenShot(8, at("10:03:00"), at("10:03:21"), 0);
    scheduler.stop(); // waits for the capture work items
    EXPECT_EQ(platform.captures.load(), 2);
    EXPECT_EQ(backend.screens.size(), 4u);
}

} // namespace
