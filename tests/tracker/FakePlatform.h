// A platform whose feature answers the test sets; every other query answers "nothing here".
#pragma once
#include "platform/Platform.h"

#include <functional>
#include <string>

namespace tracker_testing {

class FakePlatform : public Kestrion::Platform {
public:
    int supported = 0;
    int restricted = 0;

    void RunOnMainThread(std::function<void()> function) override { function(); }
    void CaptureDesktop(Kestrion::PushScreenCallback) override {}
    bool GetActiveApplication(core::providers::impl::GrabberInfo&, bool) override { return false; }
    std::string GetOSVersion() override { return "Test OS"; }
    bool SetPlatformOption(bool) override { return false; }
    bool GetPlatformOption() override { return false; }
    bool QueryInputActivity(bool& mouse, bool& keyboard) override
    {
        mouse = keyboard = false;
        return false;
    }
    int GetSupportedFeatures() override { return supported; }
    bool IsFeatureRestricted(int feature) override { return (restricted & feature) != 0; }
    bool IsFeatureSupported(int feature) override { return (supported & feature) != 0; }
};

} // namespace tracker_testing
