#include "platform/Platform.h"

#include "common/Eventually.h"
#include "common/TempDir.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Notification.h"
#include "core/Notifications.h"
#include "platform/PidFile.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;
using testing_support::TempDir;

namespace {

using testing_support::LogCapture;

std::vector<std::string> capturedLines() { return LogCapture::lines(); }
bool logged(const std::string& text) { return LogCapture::has(text); }
std::string bannerLine(const std::string& start) { return LogCapture::find(start); }

// A concrete platform over the base class; its input query counts calls.
class TestPlatform : public Kestrion::Platform {
public:
    TestPlatform(const fs::path& dataDir, const std::string& prefix, bool marker)
    {
        InitializeLocal(dataDir, prefix, marker);
    }
    TestPlatform() = default;

    void CaptureDesktop(Kestrion::PushScreenCallback) override {}
    bool GetActiveApplication(core::providers::impl::GrabberInfo&, bool) override { return false; }
    std::string GetOSVersion() override { return "Test OS 1.0"; }
    bool SetPlatformOption(bool) override { return false; }
    bool GetPlatformOption() override { return false; }
    bool QueryInputActivity(bool& mouse, bool& keyboard) override
    {
        ++queries;
        mouse = nextMouse;
        keyboard = nextKeyboard;
        return nextResult;
    }

    int queries = 0;
    bool nextMouse = false;
    bool nextKeyboard = false;
    bool nextResult = true;
};

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { Log::SetLevel(Log::DEBUG); }
    void TearDown() override
    {
        Log::SetLevel(Log::DEBUG);
        Kestrion::Platform::SetConfigurationLoader(nullptr);
        Kestrion::Platform::SetLocationQueries({});
        Kestrion::Platform::SetMotionQueries({});
        Kestrion::Clock::Reset();
    }
    LogCapture capture;
    TempDir temp;
};

} // namespace

TEST_F(PlatformTest, FirstRunCreatesTheDataFolderBeforeTheMarker)
{
    fs::path data = temp / "new" / "Kestrion";
    {
        TestPlatform platform(data, "", true);
        EXPECT_TRUE(fs::is_directory(data));
        // The marker exists during the first run, so a crash now is seen at the next start.
        EXPECT_EQ("PID", testing_support::readFile(data / "kestrion.pid"));
        EXPECT_TRUE(Kestrion::Platform::WasLastShutdownClean());
        EXPECT_TRUE(logged("Last shutdown was clean"));
        EXPECT_EQ(data, platform.GetDataFolder());
        EXPECT_EQ(Log::DEBUG, Log::GetLevel());
    }
    EXPECT_FALSE(fs::exists(data / "kestrion.pid"));
}

TEST_F(PlatformTest, UncleanRestartSavesTheErrorLogAndLogsEverything)
{
    fs::path data = temp.path();
    testing_support::writeFile(data / "kestrion.pid", "PID");
    testing_support::writeFile(data / "logs" / "kestrion.log", "previous run\n");
    {
        TestPlatform platform(data, "", true);
        EXPECT_FALSE(Kestrion::Platform::WasLastShutdownClean());
        EXPECT_TRUE(logged("Last shutdown was not clean"));
        EXPECT_EQ(0, Log::GetLevel());
        EXPECT_EQ("PIDPID", testing_support::readFile(data / "kestrion.pid"));
        ASSERT_TRUE(fs::exists(data / "logs" / "error.log"));
        EXPECT_NE(std::string::npos, testing_support::readFile(data / "logs" / "error.log").find("previous run"));
    }
    // A clean shutdown of that run: the next start is clean.
    EXPECT_FALSE(fs::exists(data / "kestrion.pid"));
    Log::SetLevel(Log::DEBUG);
    TestPlatform again(data, "", true);
    EXPECT_TRUE(Kestrion::Platform::WasLastShutdownClean());
    EXPECT_EQ(Log::DEBUG, Log::GetLevel());
}

TEST_F(PlatformTest, FailedErrorLogCopyDoesNotStopStartUp)
{
    fs::path data = temp.path();
    testing_support::writeFile(data / "kestrion.pid", "PID");
    testing_support::writeFile(data / "logs" / "kestrion.log", "previous run\n");
    // Folders stand where the error log and its rotations go: neither the rotation nor the copy can work.
    for (const char* name : {"error.log", "error.1", "error.2", "error.3", "error.4", "error.5", "error.6", "error.7",
                             "error.8", "error.9"})
        testing_support::writeFile(data / "logs" / name / "blocked", "x");
    TestPlatform platform(data, "", true);
    EXPECT_TRUE(logged("Could not save the error log"));
    EXPECT_TRUE(logged("Last shutdown was not clean"));
    EXPECT_EQ(0, Log::GetLevel());
    EXPECT_FALSE(bannerLine("Core Version:    ").empty());
}

TEST_F(PlatformTest, WithoutMarkerNothingIsWrittenAndEveryStartIsClean)
{
    // The marker a crashed run left: without the marker it neither counts nor changes.
    testing_support::writeFile(temp / "helper_kestrion.pid", "PID");
    TestPlatform platform(temp.path(), "helper", false);
    EXPECT_EQ("PID", testing_support::readFile(temp / "helper_kestrion.pid"));
    EXPECT_FALSE(fs::exists(temp / "kestrion.pid"));
    EXPECT_TRUE(Kestrion::Platform::WasLastShutdownClean());
    EXPECT_TRUE(logged("Last shutdown was clean"));
}

TEST_F(PlatformTest, PrefixNamesTheMarker)
{
    TestPlatform platform(temp.path(), "helper", true);
    EXPECT_EQ("PID", testing_support::readFile(temp / "helper_kestrion.pid"));
    EXPECT_EQ("helper_kestrion.pid", Kestrion::PidFile::FileName("helper"));
}

TEST_F(PlatformTest, BannerFollowsTheLogHeaderAndConfigurationLoadsLast)
{
    std::vector<std::string> atLoad;
    fs::path loadedFrom;
    Kestrion::Platform::SetConfigurationLoader([&](const fs::path& dir) {
        loadedFrom = dir;
        atLoad = capturedLines();
    });
    TestPlatform platform(temp.path(), "", false);
    EXPECT_EQ(temp.path(), loadedFrom);

    const std::vector<std::string> banner = {
        "Last shutdown was clean",
        "Client Version:  ",
        "Client Platform: Windows x86_64",
        "Client OS:       Test OS 1.0",
        "Client MEM:      ",
        "Client Data:     ",
        "Core Version:    ",
        "------------------------------------------",
    };
    auto it = std::find(atLoad.begin(), atLoad.end(), "Log opened.");
    ASSERT_NE(atLoad.end(), it);
    it = std::find(it, atLoad.end(), banner[0]);
    ASSERT_NE(atLoad.end(), it);
    for (size_t i = 0; i < banner.size(); ++i, ++it) {
        ASSERT_NE(atLoad.end(), it);
        EXPECT_EQ(0u, it->rfind(banner[i], 0)) << *it;
    }
    EXPECT_EQ(atLoad.end(), it); // the banner is the last thing before the configuration
    EXPECT_NE(std::string::npos, bannerLine("Client Data:     ").find(temp.path().string()));
    EXPECT_EQ("Client Version:  1.6.25-9ec605bb", bannerLine("Client Version:  "));
}

TEST_F(PlatformTest, OneInstanceAtATime)
{
    EXPECT_FALSE(Kestrion::Platform::Exists());
    EXPECT_THROW(Kestrion::Platform::Instance(), Exception::NoPlatformError);
    {
        TestPlatform first(temp.path(), "", false);
        EXPECT_TRUE(Kestrion::Platform::Exists());
        EXPECT_EQ(&first, &Kestrion::Platform::Instance());
        EXPECT_THROW(TestPlatform second, Exception::ReinitializationError);
        EXPECT_EQ(&first, &Kestrion::Platform::Instance());
    }
    EXPECT_THROW(Kestrion::Platform::Instance(), Exception::NoPlatformError);
    TestPlatform next(temp.path(), "", false);
    EXPECT_EQ(&next, &Kestrion::Platform::Instance());
}

TEST_F(PlatformTest, NotificationsDeliverThroughTheInstalledPlatform)
{
    std::atomic<int> ran{0};
    {
        TestPlatform platform(temp.path(), "", false);
        Kestrion::PostToMainThread([&] { ++ran; });
        ASSERT_TRUE(platform.DrainNotifications(std::chrono::seconds(10)));
        EXPECT_EQ(1, ran);
    }
    EXPECT_THROW(Kestrion::PostToMainThread([&] { ++ran; }), Exception::NoPlatformError);
    EXPECT_EQ(1, ran);
}

// A thread notifies while platforms are made and ended, in rounds: each notify lands in a live main thread's queue
// and is delivered, or is refused with NoPlatformError; none is lost, and none touches a platform that went.
TEST_F(PlatformTest, TheEndOfThePlatformAgainstANotifyingThreadInRounds)
{
    testing_support::Watchdog watchdog("the platform's end against a notifier", std::chrono::seconds(60));
    Notification<void(int)> notification(&Kestrion::PostToMainThread);
    std::atomic<int> delivered{0}, accepted{0}, refused{0};
    auto unsubscribe = notification.subscribe([&](int) { ++delivered; });
    std::atomic<bool> over{false};
    std::thread notifier([&] {
        while (!over) {
            try {
                notification.notify(1);
                ++accepted;
            } catch (const Exception::NoPlatformError&) {
                ++refused;
            }
        }
    });
    for (int round = 0; round < 300; ++round) {
        {
            TestPlatform platform;
            const int before = accepted.load();
            ASSERT_TRUE(testing_support::eventually([&] { return accepted.load() > before; }));
        }
        watchdog.progress();
    }
    over = true;
    notifier.join();
    unsubscribe();
    EXPECT_EQ(delivered.load(), accepted.load()) << "every notify taken was delivered";
}

// Several threads post and drain at once, in rounds, each holding a lock that its deliveries take: they run on
// the main thread, off the poster's stack, each poster's in its order, and a drain waits for what they queue.
TEST_F(PlatformTest, TheMainThreadRunsDeliveriesInOrderOffThePostersStack)
{
    testing_support::Watchdog watchdog("posting to the main thread from several threads", std::chrono::seconds(60));
    TestPlatform platform(temp.path(), "", false);
    static constexpr int kThreads = 4;
    static constexpr int kRounds = 50;
    static constexpr int kPerRound = 5;
    struct Poster {
        std::mutex lock; // held while posting; every delivery of this poster takes it
        std::vector<int> seen;
        std::atomic<int> offStack{0};
        std::atomic<int> followUps{0};
    };
    std::vector<Poster> posters(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Poster& poster = posters[t];
            const std::thread::id self = std::this_thread::get_id();
            for (int round = 0; round < kRounds; ++round) {
                {
                    std::lock_guard<std::mutex> held(poster.lock);
                    for (int i = 0; i < kPerRound; ++i) {
                        Kestrion::PostToMainThread([&poster, self, n = round * kPerRound + i] {
                            std::lock_guard<std::mutex> taken(poster.lock);
                            if (std::this_thread::get_id() != self) ++poster.offStack;
                            poster.seen.push_back(n);
                            // A delivery may queue another; the drain waits for it too.
                            if (n % kPerRound == kPerRound - 1)
                                Kestrion::PostToMainThread([&poster] { ++poster.followUps; });
                        });
                    }
                }
                EXPECT_TRUE(platform.DrainNotifications(std::chrono::seconds(20)));
                EXPECT_EQ(round + 1, poster.followUps.load());
                watchdog.progress();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (Poster& poster : posters) {
        std::vector<int> expected(kRounds * kPerRound);
        for (int n = 0; n < kRounds * kPerRound; ++n) expected[n] = n;
        EXPECT_EQ(expected, poster.seen);
        EXPECT_EQ(kRounds * kPerRound, poster.offStack.load());
    }
}

TEST_F(PlatformTest, AFailingDeliveryIsLoggedAndTheNextRuns)
{
    TestPlatform platform(temp.path(), "", false);
    std::atomic<int> ran{0};
    Kestrion::PostToMainThread([] { throw std::runtime_error("no such window"); });
    Kestrion::PostToMainThread([] { throw 7; });
    Kestrion::PostToMainThread([&] { ++ran; });
    ASSERT_TRUE(platform.DrainNotifications(std::chrono::seconds(10)));
    EXPECT_EQ(1, ran);
    EXPECT_TRUE(logged("A notification's delivery failed: no such window"));
    EXPECT_TRUE(logged("A notification's delivery failed"));
}

// A delivery that drains does not wait for itself; the end of the platform runs what was queued.
TEST_F(PlatformTest, DrainingOnTheMainThreadReturnsAndTheEndRunsWhatWasQueued)
{
    testing_support::Watchdog watchdog("draining on the main thread", std::chrono::seconds(30));
    std::atomic<int> drained{-1};
    std::atomic<int> ran{0};
    {
        TestPlatform platform(temp.path(), "", false);
        Kestrion::PostToMainThread([&] { drained = platform.DrainNotifications(std::chrono::seconds(20)) ? 1 : 0; });
        ASSERT_TRUE(platform.DrainNotifications(std::chrono::seconds(10)));
        EXPECT_EQ(0, drained.load());
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        Kestrion::PostToMainThread([open] { open.wait(); });
        for (int i = 0; i < 3; ++i) {
            Kestrion::PostToMainThread([&] { ++ran; });
        }
        gate.set_value();
    }
    EXPECT_EQ(3, ran.load());
}

TEST_F(PlatformTest, DataFolderThatCannotBeCreatedLeavesNoInstance)
{
    testing_support::writeFile(temp / "file", "x");
    EXPECT_THROW(TestPlatform(temp / "file" / "data", "", true), fs::filesystem_error);
    EXPECT_FALSE(Kestrion::Platform::Exists());
}

TEST_F(PlatformTest, BackendShutdownDropsTheMarker)
{
    TestPlatform platform(temp.path(), "", true);
    ASSERT_TRUE(fs::exists(temp / "kestrion.pid"));
    platform.BackendShutdown();
    EXPECT_FALSE(fs::exists(temp / "kestrion.pid"));
    EXPECT_TRUE(logged("Platform shutdown"));
}

TEST_F(PlatformTest, ActivityIsAnsweredFromA500MillisecondCache)
{
    TestPlatform platform(temp.path(), "", false);
    const pt::ptime t0(boost::gregorian::date(2026, 3, 1), pt::hours(9));
    struct Step {
        pt::time_duration at;
        bool mouseNow, keyboardNow;
        int queries;
        bool mouse, keyboard;
    };
    const Step steps[] = {
        {pt::milliseconds(0), true, false, 1, true, false},
        {pt::milliseconds(500), false, true, 1, true, false}, // exactly 500 ms: still the cache
        {pt::milliseconds(501), false, true, 2, false, true}, // past it: asked again
        {pt::milliseconds(200), true, true, 2, false, true}, // earlier than the last query: cached
        {pt::milliseconds(1001), true, true, 2, false, true}, // 500 ms after the stored time: cached
        {pt::milliseconds(1002), true, true, 3, true, true},
        {pt::milliseconds(-1000), false, false, 4, false, false}, // a clock set back further: asked again
    };
    for (const auto& step : steps) {
        platform.nextMouse = step.mouseNow;
        platform.nextKeyboard = step.keyboardNow;
        bool mouse = !step.mouse, keyboard = !step.keyboard;
        EXPECT_TRUE(platform.GetActivity(mouse, keyboard, t0 + step.at));
        EXPECT_EQ(step.queries, platform.queries) << step.at;
        EXPECT_EQ(step.mouse, mouse) << step.at;
        EXPECT_EQ(step.keyboard, keyboard) << step.at;
    }
}

TEST_F(PlatformTest, ActivityWithoutTimeUsesTheClock)
{
    TestPlatform platform(temp.path(), "", false);
    const pt::ptime t0(boost::gregorian::date(2026, 3, 1), pt::hours(9));
    Kestrion::Clock::SetNow(t0);
    bool mouse = false, keyboard = false;
    platform.GetActivity(mouse, keyboard);
    platform.GetActivity(mouse, keyboard, t0 + pt::milliseconds(400));
    EXPECT_EQ(1, platform.queries);
    Kestrion::Clock::SetNow(t0 + pt::milliseconds(501));
    platform.GetActivity(mouse, keyboard);
    EXPECT_EQ(2, platform.queries);
}

TEST_F(PlatformTest, StorageFiles)
{
    TestPlatform platform(temp.path(), "", false);
    EXPECT_EQ(temp / "logs/last.rpt", platform.GetStoragePath("logs/last.rpt"));

    std::unique_ptr<std::istream> in;
    std::streamoff size = 7;
    platform.OpenStorageFile("missing.xml", in, size);
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->fail());
    EXPECT_EQ(0, size);
    EXPECT_FALSE(logged("missing.xml contains 0 bytes"));

    std::unique_ptr<std::ostream> out;
    platform.CreateStorageFile("screens/a/b.bin", out);
    ASSERT_TRUE(out && out->good());
    *out << "hello";
    out.reset();
    EXPECT_TRUE(platform.StorageFileExists("screens/a/b.bin"));

    platform.OpenStorageFile("screens/a/b.bin", in, size);
    EXPECT_EQ(5, size);
    std::string text;
    *in >> text;
    EXPECT_EQ("hello", text);
    EXPECT_TRUE(logged("screens/a/b.bin contains 5 bytes"));
    in.reset();

    // A FIFO is refused unopened: opening it would wait for a writer (the watchdog brings one after 5 s).
    const fs::path fifo = temp / "screens" / "pipe.jpg";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    size = 7;
    const auto start = std::chrono::steady_clock::now();
    testing_support::withinSeconds(5, temp / "screens",
                                   [&] { platform.OpenStorageFile("screens/pipe.jpg", in, size); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "the open waited for a writer";
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->fail());
    EXPECT_EQ(0, size);
    EXPECT_TRUE(logged("Not a regular file: screens/pipe.jpg"));

    platform.RenameStorageFile("screens/a/b.bin", "screens/c.bin");
    EXPECT_FALSE(platform.StorageFileExists("screens/a/b.bin"));
    EXPECT_TRUE(platform.StorageFileExists("screens/c.bin"));
    EXPECT_THROW(platform.RenameStorageFile("nothing", "screens/d.bin"), fs::filesystem_error);

    platform.DeleteStorageFile("screens/c.bin");
    EXPECT_FALSE(platform.StorageFileExists("screens/c.bin"));
    EXPECT_NO_THROW(platform.DeleteStorageFile("screens/c.bin"));
    testing_support::writeFile(temp / "full" / "x", "1");
    EXPECT_THROW(platform.DeleteStorageFile("full"), fs::filesystem_error);

    platform.DeleteStorageDirectory("screens");
    EXPECT_FALSE(fs::exists(temp / "screens"));
}

TEST_F(PlatformTest, FeatureBitsAndRestrictions)
{
    TestPlatform platform(temp.path(), "", false);
    // No application query in the base class; input, screenshots and automatic start/stop.
    EXPECT_EQ(2 | 4 | 64, platform.GetSupportedFeatures());
    EXPECT_TRUE(platform.IsFeatureSupported(2 | 4));
    EXPECT_TRUE(platform.IsFeatureSupported(4));
    EXPECT_FALSE(platform.IsFeatureSupported(8 | 16));
    EXPECT_FALSE(platform.IsFeatureSupported(32));
    EXPECT_FALSE(platform.IsFeatureRestricted(32));

    bool permissions = false, motionAvailable = false, motionPermitted = false;
    Kestrion::Platform::SetLocationQueries({[] { return true; }, [&] { return permissions; }});
    Kestrion::Platform::SetMotionQueries({[&] { return motionAvailable; }, [&] { return motionPermitted; }});
    EXPECT_TRUE(platform.IsFeatureSupported(32));
    struct Case {
        bool permissions, motionAvailable, motionPermitted, restricted;
    };
    for (const Case& c : {Case{false, false, false, true}, Case{true, false, false, false},
                          Case{true, true, false, true}, Case{true, true, true, false}}) {
        permissions = c.permissions;
        motionAvailable = c.motionAvailable;
        motionPermitted = c.motionPermitted;
        EXPECT_EQ(c.restricted, platform.IsFeatureRestricted(32));
        for (int other : {2, 4, 8, 16, 64}) EXPECT_FALSE(platform.IsFeatureRestricted(other));
    }
    EXPECT_TRUE(platform.IsPermissionDetermined(32));
    EXPECT_EQ(1, platform.GetClientType());
    EXPECT_TRUE(platform.GetLegacyConfig().empty());
    EXPECT_TRUE(platform.GetMemoryInfo().empty());
}

TEST_F(PlatformTest, SleepUntilIsAnInterruptionPoint)
{
    TestPlatform platform(temp.path(), "", false);
    std::atomic<bool> interrupted{false};
    std::atomic<pid_t> sleeping{0};
    auto started = std::chrono::steady_clock::now();
    boost::thread sleeper([&] {
        sleeping = testing_support::threadId();
        try {
            platform.SleepUntil(Kestrion::Clock::Now() + pt::seconds(30));
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    ASSERT_TRUE(testing_support::eventually(
        [&] { return sleeping.load() != 0 && testing_support::blockedInFutex(sleeping.load()); }));
    sleeper.interrupt();
    sleeper.join();
    EXPECT_TRUE(interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    auto before = Kestrion::Clock::Now();
    platform.SleepUntil(before + pt::milliseconds(30));
    EXPECT_GE(Kestrion::Clock::Now() - before, pt::milliseconds(29));
}

// The clock is set back a minute during the first sleep: the wait still ends at the time asked for, not
// after the duration it seemed to be at the start.
TEST_F(PlatformTest, SleepUntilWaitsForTheTimeWhenTheClockIsSetBack)
{
    TestPlatform platform(temp.path(), "", false);
    const pt::ptime start(boost::gregorian::date(2026, 3, 1), pt::hours(9));
    Kestrion::Clock::SetNow(start);
    int sleeps = 0;
    Kestrion::Clock::SetSleepHook([&](const pt::time_duration& duration) {
        pt::ptime now = Kestrion::Clock::Now();
        Kestrion::Clock::SetNow(++sleeps == 1 ? now - pt::minutes(1) : now + duration);
    });
    platform.SleepUntil(start + pt::seconds(5));
    Kestrion::Clock::SetSleepHook(nullptr);
    EXPECT_EQ(Kestrion::Clock::Now(), start + pt::seconds(5));
    EXPECT_GT(sleeps, 60) << "steps of at most a second over the minute it was set back";
    Kestrion::Clock::Reset();
}
