// A platform whose answers the test sets, and a private runtime folder for the segment.
#pragma once
#include "common/TempDir.h"
#include "core/Log.h"
#include "platform/Platform.h"
#include "providers/GrabberInfo.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace helper_test {

class FakePlatform : public Kestrion::Platform {
public:
    bool mouse = false;
    bool keyboard = false;
    int activityQueries = 0;
    int applicationQueries = 0;
    core::providers::impl::GrabberInfo application;

    void RunOnMainThread(std::function<void()> function) override { function(); }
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

// Collects the log messages written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard lock(mutex());
        lines().clear();
        Log::SetCallback(&LogCapture::record);
    }
    ~LogCapture() { Log::SetCallback(nullptr); }

    static std::vector<std::string> messages()
    {
        std::lock_guard lock(mutex());
        return lines();
    }
    static size_t count(const std::string& prefix)
    {
        size_t n = 0;
        for (const auto& line : messages())
            if (line.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }

private:
    static void record(const Log::Record& record)
    {
        std::lock_guard lock(mutex());
        lines().push_back(record.message);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
};

class RuntimeFolder : public ::testing::Test {
protected:
    testing_support::TempDir root;
    testing_support::ScopedEnv env{"KESTRION_COMPAT_ROOT", root.path().string()};
};

} // namespace helper_test
