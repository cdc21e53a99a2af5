// A platform whose answers the test sets, and a private runtime folder for the segment.
#pragma once
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "core/Log.h"
#include "platform/Platform.h"
#include "providers/GrabberInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace helper_test {

class FakePlatform : public Kestrion::Platform {
public:
    bool mouse = false;
    bool keyboard = false;
    int activityQueries = 0;
    int applicationQueries = 0;
    core::providers::impl::GrabberInfo application;

    // Answers afresh every time (no 500 ms cache), so each served request sees the flags as set.
    bool GetActivity(bool& m, bool& k, boost::posix_time::ptime) override
    {
        ++activityQueries;
        m = mouse;
        k = keyboard;
        return true;
    }
    void CaptureDesktop(Kestrion::PushScreenCallback) override {}
    bool GetActiveApplication(core::providers::impl::GrabberInfo& info, bool withUrl) override
    {
        ++applicationQueries;
        info = application;
        if (!withUrl) info.title.clear(), info.url.clear();
        return true;
    }
    std::string GetOSVersion() override { return "test"; }
    bool SetPlatformOption(bool) override { return true; }
    bool GetPlatformOption() override { return false; }
    bool QueryInputActivity(bool& m, bool& k) override
    {
        m = mouse;
        k = keyboard;
        return true;
    }
};

using testing_support::LogCapture;

class RuntimeFolder : public ::testing::Test {
protected:
    testing_support::TempDir root;
    testing_support::ScopedEnv env{"KESTRION_COMPAT_ROOT", root.path().string()};
};

} // namespace helper_test
