#include "providers/win32/WindowsScreenshot.h"

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "compat/win32/desktop.h"
#include "core/Log.h"
#include "model/ScreenInfo.h"
#include "providers/ImageHandling.h"
#include "settings/ConfigStore.h"
#include "settings/Configuration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using compat::desktop::Monitor;
using core::providers::windows::WindowsScreenshot;

namespace {

bool logged(const std::string& text) { return testing_support::LogCapture::countContaining(text) > 0; }

struct Shot {
    Kestrion::ScreenInfo screen;
    float ratio;
    int width, height, stride, format;
    bool bottomUp;
    uint32_t firstPixel; // top-left pixel of the picture, 0xRRGGBB
};

Monitor monitor(LONG left, LONG top, LONG width, LONG height, int xres = 0, int yres = 0, UINT dpi = 96)
{
    Monitor m;
    m.rect = RECT{left, top, left + width, top + height};
    m.xres = xres;
    m.yres = yres;
    m.dpi = dpi;
    return m;
}

class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        compat::desktop::reset();
        compat::desktop::setProcessDpiAwareness(2); // per-monitor aware, as the platform makes it
        auto& store = Kestrion::Configuration::ConfigStore::Instance();
        store.SetFilePath(dir.path() / "settings.json");
        store.LoadConfig();
    }
    void TearDown() override { compat::desktop::reset(); }

    std::vector<Shot> capture()
    {
        std::vector<Shot> shots;
        screenshot.CaptureDesktop(
            [&](const ImageHandling::ImageData& image, const Kestrion::ScreenInfo& screen, float ratio) {
                const unsigned char* top = image.data + size_t(image.stride) * (image.height - 1); // bottom-up
                shots.push_back({screen, ratio, image.width, image.height, image.stride, image.pixelFormat,
                                 image.bottomUp, (uint32_t(top[2]) << 16) | (uint32_t(top[1]) << 8) | top[0]});
            });
        return shots;
    }

    testing_support::LogCapture log{Log::TRACE};
    testing_support::TempDir dir;
    WindowsScreenshot screenshot;
};

TEST_F(ScreenshotTest, SingleMonitorWithoutScaling)
{
    auto handles = compat::desktop::setMonitors({monitor(0, 0, 1920, 1080)});
    screenshot.init();
    auto shots = capture();
    ASSERT_EQ(shots.size(), 1u);
    const auto& shot = shots[0];
    EXPECT_EQ(shot.screen.display, 0);
    EXPECT_EQ(shot.screen.width, 1920);
    EXPECT_EQ(shot.screen.height, 1080);
    EXPECT_EQ(shot.width, 1920);
    EXPECT_EQ(shot.stride, 5760);
    EXPECT_EQ(shot.format, 1);
    EXPECT_TRUE(shot.bottomUp);
    EXPECT_FLOAT_EQ(shot.ratio, float(1280.0 / 1920.0)); // built-in maxima 1280 x 1280
    EXPECT_EQ(shot.firstPixel, compat::desktop::pixelAt(0, 0));
    EXPECT_TRUE(logged("Effective Scale: 1"));
    EXPECT_EQ(compat::desktop::liveGdiObjects(), 0);
}

struct RatioCase {
    const char* name;
    std::vector<Monitor> monitors;
    int maxWidth, maxHeight;
    float ratio;
};
void PrintTo(const RatioCase& c, std::ostream* out) { *out << c.name; }

class RatioTest : public ScreenshotTest, public ::testing::WithParamInterface<RatioCase> {};

TEST_P(RatioTest, OneRatioFitsTheLargestMonitor)
{
    const auto& c = GetParam();
    Kestrion::Configuration::Set("screen.max_width", c.maxWidth);
    Kestrion::Configuration::Set("screen.max_height", c.maxHeight);
    compat::desktop::setMonitors(c.monitors);
    auto shots = capture();
    ASSERT_EQ(shots.size(), c.monitors.size());
    for (size_t i = 0; i < shots.size(); ++i) {
        EXPECT_EQ(shots[i].screen.display, i);
        EXPECT_NEAR(shots[i].ratio, c.ratio, 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RatioTest,
                         ::testing::Values(RatioCase{"Wide", {monitor(0, 0, 2560, 1440)}, 1280, 1280, 0.5f},
                                           RatioCase{"TwoMonitors",
                                                     {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)},
                                                     1280,
                                                     1280,
                                                     float(1280.0 / 1920.0)},
                                           RatioCase{"LargerMaxima", {monitor(0, 0, 1920, 1080)}, 4000, 4000, 1.0f},
                                           RatioCase{"TallLimit", {monitor(0, 0, 1000, 1000)}, 2000, 500, 0.5f}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DpiCase {
    const char* name;
    Monitor monitor;
    const char* telemetry; // expected "Display: 0 ..." line
    int bitmapWidth, bitmapHeight;
};
void PrintTo(const DpiCase& c, std::ostream* out) { *out << c.name; }

class DpiTest : public ScreenshotTest, public ::testing::WithParamInterface<DpiCase> {};

TEST_P(DpiTest, RectanglesFollowTheDpiCase)
{
    const auto& c = GetParam();
    compat::desktop::setMonitors({c.monitor});
    screenshot.init();
    EXPECT_TRUE(logged(c.telemetry)) << c.telemetry;
    auto shots = capture();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].width, c.bitmapWidth);
    EXPECT_EQ(shots[0].height, c.bitmapHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DpiTest,
    ::testing::Values(DpiCase{"A", monitor(0, 0, 1920, 1080, 1920, 1080, 96),
                              "raw: 0/0 1920/1080 logical: 0/0 1920/1080 physical: 0/0 1920/1080 scale: 1 ", 1920,
                              1080},
                      DpiCase{"B", monitor(0, 0, 1440, 900, 2880, 1800, 96),
                              "raw: 0/0 1440/900 logical: 0/0 1440/900 physical: 0/0 2880/1800 scale: 2 ", 1440, 900},
                      DpiCase{"BRoundedUp", monitor(0, 0, 1600, 900, 3000, 1688, 96), "scale: 1.88 ", 1600, 900},
                      DpiCase{"BRoundedDown", monitor(0, 0, 1920, 1080, 2560, 1440, 96), "scale: 1.33 ", 1920, 1080},
                      DpiCase{"C", monitor(0, 0, 1280, 720, 2560, 1440, 144),
                              "logical: 0/0 853/480 physical: 0/0 2560/1440 scale: 3 ", 853, 480},
                      DpiCase{"D", monitor(0, 0, 2560, 1440, 2560, 1440, 144),
                              "raw: 0/0 2560/1440 logical: 0/0 1707/960 physical: 0/0 2560/1440 scale: 1.5 ", 1707,
                              960}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenshotTest, ScaledSecondMonitorIsTakenFromItsPhysicalPlace)
{
    // Case B on two monitors: physical left and top are scaled by the effective scale 2.
    auto right = monitor(1440, 0, 1440, 900, 2880, 1800, 96);
    right.physical = RECT{2880, 0, 5760, 1800};
    compat::desktop::setMonitors({monitor(0, 0, 1440, 900, 2880, 1800, 96), right});
    screenshot.init();
    EXPECT_TRUE(logged("Display: 1 raw: 1440/0 1440/900 logical: 1440/0 1440/900 physical: 2880/0 2880/1800"));
    auto shots = capture();
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[1].screen.x, 1440);
    EXPECT_EQ(shots[1].firstPixel, compat::desktop::pixelAt(2880, 0));
}

// shcore is loaded once per process: check its absence in a fresh one.
TEST_F(ScreenshotTest, NoShcoreMeansEveryMonitorAt96Dpi)
{
    auto check = [this] {
        compat::desktop::hideModule("shcore.dll");
        compat::desktop::setMonitors({monitor(0, 0, 2560, 1440, 2560, 1440, 144)});
        screenshot.init();
        auto shots = capture();
        // case A, not D
        return logged("Could not load shcore") && shots.size() == 1 && shots[0].width == 2560;
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(ScreenshotTest, ScreenSaverSkipsTheCapture)
{
    compat::desktop::setMonitors({monitor(0, 0, 800, 600)});
    compat::desktop::setScreenSaverRunning(true);
    EXPECT_TRUE(capture().empty());
    EXPECT_TRUE(logged("Skipping screen shot as screen saver active."));
}

TEST_F(ScreenshotTest, LayoutChangeBetweenPassesStopsAtTheMismatch)
{
    compat::desktop::setMonitors({monitor(0, 0, 800, 600), monitor(800, 0, 800, 600), monitor(1600, 0, 800, 600)});
    compat::desktop::onEnumerateMonitors([](int call) {
        if (call == 2) compat::desktop::removeMonitor(1); // unplugged between the two passes
    });
    auto shots = capture();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].screen.display, 0);
    EXPECT_TRUE(logged("W32Platform::CaptureMonitorsProc monitors layout changed"));
}

TEST_F(ScreenshotTest, NoMonitorsIsAudited)
{
    EXPECT_TRUE(capture().empty());
    EXPECT_TRUE(logged("(CAPTURE_DESKTOP) No monitors detected."));
}

TEST_F(ScreenshotTest, ThrowingOrEmptyCallbackEndsTheCapture)
{
    compat::desktop::setMonitors({monitor(0, 0, 640, 480), monitor(640, 0, 640, 480)});
    int calls = 0;
    screenshot.CaptureDesktop([&](const ImageHandling::ImageData&, const Kestrion::ScreenInfo&, float) {
        ++calls;
        throw std::runtime_error("receiver failed");
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(logged("CaptureMonitorsProc callback failed with "));
    testing_support::LogCapture::clear();
    screenshot.CaptureDesktop(Kestrion::PushScreenCallback{}); // std::bad_function_call
    EXPECT_EQ(testing_support::LogCapture::count("CaptureMonitorsProc callback failed with "), 1);
    EXPECT_EQ(testing_support::LogCapture::count("CaptureScreen- index: "), 1); // ended at the first monitor
    EXPECT_EQ(compat::desktop::liveGdiObjects(), 0);
}

TEST_F(ScreenshotTest, FailedBitmapSkipsOnlyThatMonitor)
{
    compat::desktop::setMonitors({monitor(0, 0, 640, 480), monitor(640, 0, 640, 480)});
    compat::desktop::failCall("CreateDIBSection", ERROR_NOT_ENOUGH_MEMORY, 1);
    auto shots = capture();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].screen.display, 1);
    EXPECT_TRUE(logged("Unable to create dib section : 8"));
    EXPECT_EQ(compat::desktop::liveGdiObjects(), 0);
}

TEST_F(ScreenshotTest, MoreThanSixteenMonitorsStayWithinTheTable)
{
    std::vector<Monitor> monitors;
    for (int i = 0; i < 20; ++i) monitors.push_back(monitor(i * 100, 0, 100, 100));
    compat::desktop::setMonitors(monitors);
    auto shots = capture();
    EXPECT_EQ(shots.size(), 16u);
    EXPECT_EQ(shots.back().screen.display, 15);
    EXPECT_EQ(testing_support::LogCapture::count("More than 16 monitors"), 1);
    EXPECT_FALSE(logged("monitors layout changed"));
    EXPECT_EQ(compat::desktop::liveGdiObjects(), 0);
}

} // namespace
