// A tracker over the fake backend and platform with a real configuration store in a temporary data folder and
// the fake clock; notifications run at once on the emitting thread.
#pragma once
#include "FakePlatform.h"
#include "FakeTrackingBackend.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "core/Notification.h"
#include "platform/WorkScheduler.h"
#include "settings/ConfigStore.h"
#include "settings/Configuration.h"
#include "settings/Preferences.h"
#include "settings/SystemConfigStore.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"
#include "tracker/ActivityTracker.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

namespace tracker_testing {

inline boost::posix_time::ptime at(const char* text)
{
    return boost::posix_time::time_from_string(std::string("2026-03-02 ") + text);
}

class TrackerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kestrion::Clock::SetNow(at("10:03:20"));
        Kestrion::Configuration::SystemConfigStore::SetInstance(std::make_unique<SystemConfigWinRegistryStore>(
            boost::filesystem::path("HKEY_LOCAL_MACHINE/Software") / "Kestrion"));
        Kestrion::Configuration::ConfigStore::SetLegacySource([] { return boost::property_tree::ptree(); });
        Kestrion::Configuration::Initialize(dir.path());
        Kestrion::Configuration::Set<int>("activity.report_interval", 600);
        platform.dataDir = dir.path();
        platform.supported = Kestrion::Platform::FEATURE_INPUT | Kestrion::Platform::FEATURE_APPLICATIONS |
            Kestrion::Platform::FEATURE_URLS | Kestrion::Platform::FEATURE_SCREENSHOTS;
        for (auto* consent : {&Kestrion::Preferences::ConsentInput, &Kestrion::Preferences::ConsentScreenshots,
                              &Kestrion::Preferences::ConsentApplications, &Kestrion::Preferences::ConsentUrls,
                              &Kestrion::Preferences::ConsentLocations, &Kestrion::Preferences::ConsentAutoStartStop})
            consent->Set(true);
    }
    void TearDown() override
    {
        scheduler.stop();
        Kestrion::Clock::SetSleepHook(nullptr);
        Kestrion::Clock::Reset();
        Kestrion::Configuration::ConfigStore::SetLegacySource(nullptr);
        Kestrion::Configuration::SystemConfigStore::SetInstance(nullptr);
    }

    // A tracker and store of their own, for a row of a table that records the same span again: the ledger of a
    // tracker and its store never record a second twice.
    std::unique_ptr<Kestrion::ActivityTracker> freshDay()
    {
        {
            std::lock_guard lock(backend.mutex_);
            backend.forgetStore();
        }
        return std::make_unique<Kestrion::ActivityTracker>(scheduler);
    }

    // The fixture's tracker as after a restart on a new store, for a row of a table that tracks the same span
    // again (a stopped tracker only).
    void restartTracker()
    {
        {
            std::lock_guard lock(backend.mutex_);
            backend.forgetStore();
        }
        tracker.~ActivityTracker();
        new (&tracker) Kestrion::ActivityTracker(scheduler);
    }

    static Kestrion::Project website(uint32_t id = 7)
    {
        Kestrion::Project p;
        p.id = id;
        p.name = "Website";
        p.metadata.organization_id = 3;
        p.metadata.input_tracking = true;
        p.metadata.app_tracking = 0;
        p.metadata.screen_frequency = 0;
        p.metadata.idle_timeout = 0; // no idle detection unless a test asks for it
        return p;
    }

    testing_support::TempDir dir;
    testing_support::ScopedEnv root{"KESTRION_COMPAT_ROOT", dir.path().string()};
    FakePlatform platform;
    FakeTrackingBackend backend;
    WorkScheduler scheduler;
    Kestrion::ActivityTracker tracker{scheduler};
};

} // namespace tracker_testing
