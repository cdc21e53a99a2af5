// One tracking hour on the fake clock: 3,600 ticks of the tracking session with input, application switches
// every 30 s and screenshots (the capture stubbed to a small pixel buffer, encoded on its work item), beside
// the same hour of a session without extensions (the empty tick). The figure is the time per tick. Beside them the
// one tick after the clock was set right a year ahead, whose step is closed in one go: its time, against a tick's.
#include "../tests/tracker/FakePlatform.h"
#include "../tests/tracker/FakeTrackingBackend.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "platform/WorkScheduler.h"
#include "settings/ConfigStore.h"
#include "settings/Configuration.h"
#include "settings/Preferences.h"
#include "settings/SystemConfigStore.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"
#include "tracker/ActivityTracker.h"
#include "tracker/ExtensionSets.h"
#include "tracker/Session.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdlib>
#include <memory>

namespace {

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

// The process-wide pieces a session needs: configuration in a temporary folder, the fake platform and backend.
struct Environment {
    Environment()
    {
        Log::SetLevel(Log::INFO);
        dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("kestrion-bench-%%%%%%%%");
        boost::filesystem::create_directories(dir);
        setenv("KESTRION_COMPAT_ROOT", dir.string().c_str(), 1);
        Configuration::SystemConfigStore::SetInstance(std::make_unique<SystemConfigWinRegistryStore>(
            boost::filesystem::path("HKEY_LOCAL_MACHINE/Software") / "Kestrion"));
        Configuration::ConfigStore::SetLegacySource([] { return boost::property_tree::ptree(); });
        Configuration::Initialize(dir);
        platform.dataDir = dir;
        platform.supported = Platform::FEATURE_INPUT | Platform::FEATURE_APPLICATIONS | Platform::FEATURE_URLS |
            Platform::FEATURE_SCREENSHOTS;
        for (auto* consent : {&Preferences::ConsentInput, &Preferences::ConsentScreenshots,
                              &Preferences::ConsentApplications, &Preferences::ConsentUrls})
            consent->Set(true);
        tracker_testing::FakePlatform::Screen screen;
        screen.info.width = screen.info.height = 64;
        screen.pixels.assign(64 * 64 * 3, 0x80);
        platform.screens.push_back(screen);
        project.id = 7;
        project.name = "Website";
        project.metadata.input_tracking = true;
        project.metadata.app_tracking = 2;
        project.metadata.screen_frequency = 1;
    }
    ~Environment()
    {
        scheduler.stop();
        Configuration::ConfigStore::SetLegacySource(nullptr);
        Configuration::SystemConfigStore::SetInstance(nullptr);
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir, ec);
    }

    boost::filesystem::path dir;
    tracker_testing::FakePlatform platform;
    tracker_testing::FakeTrackingBackend backend;
    WorkScheduler scheduler;
    ActivityTracker tracker{scheduler};
    Project project;
};

void runHour(benchmark::State& state, bool withExtensions)
{
    Environment env;
    const ptime start = boost::posix_time::time_from_string("2026-03-02 09:00:00");
    for (auto _ : state) {
        Clock::SetNow(start);
        env.tracker.setActiveProject(env.project, LimitInfo(), Task(), false);
        core::tracker::Session session(env.tracker, start, NotificationSource::USER, 0u);
        session.install(withExtensions ? core::tracker::sets::mainSet() : core::tracker::sets::breakSet());
        for (int i = 0; i < 3600; ++i) {
            const ptime now = start + seconds(i);
            env.platform.mouse = (i % 3) == 0;
            env.platform.application.id = (i / 30) % 2 ? "editor" : "browser";
            env.platform.application.url = (i / 30) % 2 ? "" : "https://example.test/page";
            session.process(now, NotificationSource::NONE);
        }
        session.process(start + seconds(3600), NotificationSource::USER);
        state.PauseTiming();
        std::lock_guard lock(env.backend.mutex_);
        env.backend.recorded.clear();
        env.backend.screens.clear();
        state.ResumeTiming();
    }
    env.scheduler.stop();
    Clock::Reset();
    state.SetItemsProcessed(state.iterations() * 3600);
    state.counters["per_tick"] = benchmark::Counter(double(state.iterations()) * 3600,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void TrackingHour(benchmark::State& state) { runHour(state, true); }
void EmptyTickHour(benchmark::State& state) { runHour(state, false); }

void TickAfterAYearAhead(benchmark::State& state)
{
    Environment env;
    const ptime start = boost::posix_time::time_from_string("2026-03-02 09:00:00");
    const ptime ahead = start + boost::posix_time::hours(24 * 365);
    env.platform.mouse = true;
    for (auto _ : state) {
        state.PauseTiming();
        Clock::SetNow(start);
        env.tracker.setActiveProject(env.project, LimitInfo(), Task(), false);
        core::tracker::Session session(env.tracker, start, NotificationSource::USER, 0u);
        session.install(core::tracker::sets::mainSet());
        for (int i = 0; i < 10; ++i) session.process(start + seconds(i), NotificationSource::NONE);
        Clock::SetNow(ahead);
        state.ResumeTiming();
        session.process(ahead, NotificationSource::NONE);
        state.PauseTiming();
        session.process(ahead + seconds(1), NotificationSource::USER);
        {
            std::lock_guard lock(env.backend.mutex_);
            env.backend.recorded.clear();
            env.backend.screens.clear();
        }
        state.ResumeTiming();
    }
    env.scheduler.stop();
    Clock::Reset();
}

} // namespace

BENCHMARK(EmptyTickHour)->Unit(benchmark::kMillisecond);
BENCHMARK(TrackingHour)->Unit(benchmark::kMillisecond);
BENCHMARK(TickAfterAYearAhead)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
