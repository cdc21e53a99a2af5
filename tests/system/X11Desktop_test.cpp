// KestrionHelper on a real X server (Xvfb): XTEST input typed and moved by xdotool reaches the client as
// activity, a window the test makes active reaches it as the application with its title, and a screenshot
// of known pixels comes out as a JPEG of the same pixels.
#include "HelperProcess.h"
#include "common/Eventually.h"

#include "common/XServer.h"
#include "compat/win32/desktop.h"
#include "helper/HelperLock.h"
#include "providers/GrabberInfo.h"
#include "providers/ImageHandling.h"
#include "providers/win32/WindowsScreenshot.h"
#include "settings/ConfigStore.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace system_test;
using testing_support::eventually;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

class X11DesktopSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.running()) GTEST_SKIP() << "the X11 system tests need an Xvfb server: " << server.why();
        display = std::make_unique<testing_support::ScopedEnv>("DISPLAY", server.display());
    }
    int xdo(const std::vector<std::string>& arguments) { return testing_support::xdotool(server.display(), arguments); }

    testing_support::Xvfb server{1920, 1080};
    std::unique_ptr<testing_support::ScopedEnv> display;
};

std::string field(const char* text, size_t size) { return HelperGrabberBlock::readText(text, size); }

TEST_F(X11DesktopSystem, EverySecondOfAThousandHertzXTestMouseAndEveryTypedKeyIsActivityClassifiedAsInjected)
{
    HelperEnvironment environment;
    TestClient client(environment);
    bool mouse = false, keyboard = false;
    ASSERT_TRUE(client.GetActivity(mouse, keyboard));
    ASSERT_TRUE(client.waitRunning(10s));

    // The helper starts tracking with the first request and answers each request in its next pass, so a
    // round's answer is the activity of the round before. Every XTEST event is injected input, as the hooks'
    // flags show it: the activity is reported as such, in every second that the mouse moves.
    testing_support::MouseStream stream(server.display(), 1000);
    auto next = std::chrono::steady_clock::now();
    bool started = false;
    for (int round = 0; round < 15 && !started; ++round) {
        next += 1s;
        std::this_thread::sleep_until(next);
        ASSERT_TRUE(client.GetActivity(mouse, keyboard));
        started = mouse;
    }
    ASSERT_TRUE(started) << environment.log();
    // A key is typed halfway through each of the rounds, far from the requests, so that each typing falls
    // into one answer's interval; one more request takes the last round's activity.
    constexpr int rounds = 12;
    int mouseRounds = 0, keyboardRounds = 0;
    for (int round = 0; round <= rounds; ++round) {
        if (round < rounds) {
            std::this_thread::sleep_until(next + 500ms);
            ASSERT_EQ(0, xdo({"type", "k"}));
        }
        next += 1s;
        std::this_thread::sleep_until(next);
        ASSERT_TRUE(client.GetActivity(mouse, keyboard));
        mouseRounds += mouse ? 1 : 0;
        keyboardRounds += keyboard ? 1 : 0;
    }
    EXPECT_EQ(rounds + 1, mouseRounds) << environment.log();
    EXPECT_EQ(rounds, keyboardRounds) << "every typed key counts in its round\n" << environment.log();
    EXPECT_TRUE(environment.waitForLog("Only injected input. Mouse: ", 1s));
    EXPECT_TRUE(environment.waitForLog("Mouse and/or Keyboard was only injected input", 1s));
    EXPECT_EQ(client.lost, 0);
}

TEST_F(X11DesktopSystem, TheActiveWindowIsTheApplicationWithItsTitle)
{
    HelperEnvironment environment;
    // A program whose image looks like a browser's, so the helper reads the window's title for it.
    const fs::path browser = environment.root.path() / "firefox.exe";
    fs::copy_file("/bin/sleep", browser);
    Child program({browser.string(), "60"}, environment.root.path() / "program.log");
    ASSERT_GT(program.pid(), 0);

    testing_support::XClient desktop(server.display());
    ASSERT_TRUE(desktop.open());
    const std::string title = "Quarterly report \xe2\x80\x93 figures";
    desktop.activate(desktop.createWindow(program.pid(), "Navigator", "firefox", title));

    TestClient client(environment);
    core::providers::impl::GrabberInfo info;
    ASSERT_TRUE(client.GetActiveURL(info));
    ASSERT_TRUE(client.waitRunning(10s));
    std::string binary, served;
    ASSERT_TRUE(eventually(
        [&] {
            client.GetActiveURL(info);
            HelperSharedData& data = client.shared();
            HelperLock lock(data.lock);
            binary = field(data.grabber.binary, sizeof(data.grabber.binary));
            served = field(data.grabber.title, sizeof(data.grabber.title));
            return binary == browser.string() && served == title;
        },
        10s))
        << "binary " << binary << ", title " << served << "\n"
        << environment.log();
}

TEST_F(X11DesktopSystem, AScreenshotIsAJpegOfTheScreensPixels)
{
    // Eight bands of flat colour across the screen, the lower half in the inverse colours.
    const int width = 1920, height = 1080, band = width / 8;
    const uint32_t colours[8] = {0xD02020, 0x20D020, 0x2020D0, 0xE0E020, 0x20E0E0, 0xE020E0, 0xF0F0F0, 0x101010};
    auto colourAt = [&](int x, int y) {
        const uint32_t c = colours[x / band];
        return y < height / 2 ? c : (~c & 0xFFFFFF);
    };
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colourAt(x, y);
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
        }
    testing_support::XClient desktop(server.display());
    ASSERT_TRUE(desktop.open());
    desktop.putPixels(0, 0, width, height, rgb);

    testing_support::TempDir folder;
    auto& store = Kestrion::Configuration::ConfigStore::Instance();
    store.SetFilePath(folder / "settings.json");
    store.LoadConfig();
    compat::desktop::reset();
    ASSERT_TRUE(compat::desktop::connectX11(server.display()));
    const fs::path jpeg = folder / "screen.jpg";
    int shots = 0;
    core::providers::windows::WindowsScreenshot screenshot;
    screenshot.CaptureDesktop([&](const ImageHandling::ImageData& data, const Kestrion::ScreenInfo&, float) {
        ++shots;
        EXPECT_EQ(width, data.width);
        EXPECT_EQ(height, data.height);
        ImageHandling::Image(data).saveJpeg(jpeg.wstring(), 90);
    });
    compat::desktop::reset();
    ASSERT_EQ(1, shots);

    const std::string file = testing_support::readFile(jpeg);
    tjhandle decoder = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    ASSERT_EQ(0,
              tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(file.data()), file.size(), &w, &h,
                                  &subsampling, &colourspace));
    ASSERT_EQ(width, w);
    ASSERT_EQ(height, h);
    std::vector<uint8_t> decoded(size_t(w) * h * 3);
    ASSERT_EQ(0,
              tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(file.data()), file.size(), decoded.data(),
                            w, w * 3, h, TJPF_RGB, 0));
    tjDestroy(decoder);
    // Away from the edges of the bands, every pixel keeps its colour within JPEG's error.
    int off = 0;
    for (int y = 8; y < height - 8; y += 7) {
        if (std::abs(y - height / 2) < 8) continue;
        for (int x = 8; x < width - 8; x += 5) {
            if (x % band < 8 || x % band >= band - 8) continue;
            const uint32_t c = colourAt(x, y);
            const uint8_t* p = &decoded[(size_t(y) * w + x) * 3];
            if (std::abs(p[0] - int(c >> 16)) > 10 || std::abs(p[1] - int((c >> 8) & 0xFF)) > 10 ||
                std::abs(p[2] - int(c & 0xFF)) > 10)
                ++off;
        }
    }
    EXPECT_EQ(0, off);
}

} // namespace
