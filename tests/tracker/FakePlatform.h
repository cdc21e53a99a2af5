// A platform whose feature answers, input, foreground application and screens the test sets; every other query
// answers "nothing here". Storage files live under dataDir.
#pragma once
#include "model/ScreenInfo.h"
#include "platform/Platform.h"
#include "providers/GrabberInfo.h"
#include "providers/ImageHandling.h"
#include "core/Clock.h"

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tracker_testing {

class FakePlatform : public Kestrion::Platform {
public:
    struct Screen {
        Kestrion::ScreenInfo info;
        std::vector<unsigned char> pixels; // 24-bit BGR rows, top-down
        float scale = 1.0f;
    };

    int supported = 0;
    int restricted = 0;
    int undetermined = 0; // features whose permission is not yet determined
    int clientType = 1;
    std::atomic<bool> mouse{false};
    std::atomic<bool> keyboard{false};
    core::providers::impl::GrabberInfo application;
    std::vector<Screen> screens;
    boost::filesystem::path dataDir;
    std::atomic<int> captures{0};
    // Set before tracking starts: the mouse and keyboard input of each query, by the (fake) second it is made in.
    std::function<std::pair<bool, bool>(const boost::posix_time::ptime&)> inputAt;

    // The tracker's tests answer its prompts and read its announcements inside the step that makes them, on the
    // fake clock: here a delivery runs at once on the notifying thread (the real platforms queue it).
    FakePlatform() { RunMainThreadWorkAtOnce(); }
    // Set: captures go through the real screen capture over the stand-in's monitors.
    std::function<void(Kestrion::PushScreenCallback)> capture;

    void CaptureDesktop(Kestrion::PushScreenCallback callback) override
    {
        ++captures;
        if (capture) return capture(callback);
        for (const Screen& screen : screens) {
            ImageHandling::ImageData data;
            data.data = screen.pixels.data();
            data.width = screen.info.width;
            data.height = screen.info.height;
            data.stride = screen.info.width * 3;
            data.pixelFormat = 1; // 24-bit BGR
            callback(data, screen.info, screen.scale);
        }
    }
    // Set: the foreground application comes from it (a real grabber over the stand-in's desktop).
    std::function<core::providers::ApplicationInfo()> grab;

    bool GetActiveApplication(core::providers::impl::GrabberInfo& info, bool withUrl) override
    {
        info = grab ? core::providers::impl::GrabberInfo(grab()) : application;
        if (!withUrl) info.title.clear(), info.url.clear();
        return true;
    }
    std::string GetOSVersion() override { return "Test OS"; }
    bool SetPlatformOption(bool) override { return false; }
    bool GetPlatformOption() override { return false; }
    bool QueryInputActivity(bool& m, bool& k) override
    {
        if (inputAt) {
            std::tie(m, k) = inputAt(Kestrion::Clock::NowSeconds());
            return true;
        }
        m = mouse;
        k = keyboard;
        return true;
    }
    int GetSupportedFeatures() override { return supported; }
    bool IsFeatureRestricted(int feature) override { return (restricted & feature) != 0; }
    bool IsFeatureSupported(int feature) override { return (supported & feature) != 0; }
    bool IsPermissionDetermined(int feature) override { return (undetermined & feature) == 0; }
    int GetClientType() override { return clientType; }
    std::atomic<bool> screenSaver{false};
    bool IsScreenSaverRunning() override { return screenSaver; }
    boost::filesystem::path GetStoragePath(const std::string& name) override { return dataDir / name; }
};

} // namespace tracker_testing
