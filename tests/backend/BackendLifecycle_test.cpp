// Start-up and shutdown of the real backend over a temporary data folder and the service double.
#include "BackendHost.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"

#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Notifications.h"
#include "model/ApplicationStatus.h"
#include "platform/Platform.h"
#include "server/NetworkAccessDetail.h"
#include "upload/NetworkUploader.h"

#include <boost/filesystem.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/thread.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>
#include <vector>

using namespace Kestrion;
using backend_testing::BackendHost;
using backend_testing::eventually;
using backend_testing::stepsLogged;
using testing_support::LogCapture;

namespace {

class BackendLifecycleTest : public backend_testing::BackendTest {};

const std::vector<std::string> kShutdownSteps{
    "Backend Thread Shutdown Requested", "Backend Start Shutdown", "Stopping automations", "Stop login workers",
    "Interrupt tracking thread",         "Stop scheduler",         "Notify Platform",      "Backend Shutdown",
    "(SHUTDOWN) Shutdown client",        "Backend Thread Exit",    "Backend destructor",
};

TEST_F(BackendLifecycleTest, StartsAndShutsDownInItsStepsAndLeavesNoThreadBehind)
{
    BackendHost host(data());
    testing_support::drainNotifications(); // the platform's main thread runs from here on
    const std::set<int> threadsBefore = backend_testing::threadIds();
    EXPECT_THROW(Backend::Instance(), Exception::NoBackendError);
    EXPECT_FALSE(Backend::IsRunning());

    host.start();
    EXPECT_TRUE(Backend::IsRunning());
    EXPECT_EQ(host.backend().state(), 1);
    EXPECT_EQ(stepsLogged({"Backend Startup", "(STARTUP_", "Load configuration"}),
              (std::vector<std::string>{"Backend Startup", "(STARTUP_", "Load configuration"}));
    EXPECT_TRUE(LogCapture::has("(STARTUP_CLEAN) Startup"));
    ApplicationStatus status = ApplicationStatus::LoggedOut;
    auto unsubscribe = ApplicationStatusChanged.subscribe([&](ApplicationStatus s) { status = s; });
    testing_support::drainNotifications();
    EXPECT_EQ(status, ApplicationStatus::Started) << "remembered for a late subscriber";
    unsubscribe();

    LogCapture::clear();
    host.shutdown();
    EXPECT_EQ(stepsLogged(kShutdownSteps), kShutdownSteps);
    EXPECT_FALSE(Backend::IsRunning());
    EXPECT_THROW(Backend::Instance(), Exception::NoBackendError);
    EXPECT_FALSE(boost::filesystem::exists(data() / "kestrion.state"));
    EXPECT_TRUE(backend_testing::threadsEndedSince(threadsBefore)) << backend_testing::threadNames();
}

// A step of the start that fails, and how the fault is put in place and taken away again.
struct StartFault {
    const char* name;
    void (*arrange)(const boost::filesystem::path& data);
    void (*undo)(const boost::filesystem::path& data);
};

class BackendStartFaultTest : public BackendLifecycleTest, public ::testing::WithParamInterface<StartFault> {};

// The start stops what it began, on the calling thread: the error reaches the host, no backend is left, the
// shutdown sequence has run once and no thread of the backend's runs on. Once the fault is gone a start starts.
TEST_P(BackendStartFaultTest, AFailedStartLeavesNothingRunning)
{
    const StartFault& row = GetParam();
    BackendHost host(data());
    testing_support::drainNotifications();
    const std::set<int> threadsBefore = backend_testing::threadIds();
    row.arrange(data());
    struct Undo {
        const StartFault& row;
        boost::filesystem::path data;
        ~Undo() { row.undo(data); }
    } undo{row, data()};
    LogCapture::clear();
    EXPECT_ANY_THROW(host.start());
    EXPECT_FALSE(Backend::IsRunning());
    EXPECT_THROW(Backend::Instance(), Exception::NoBackendError);
    EXPECT_EQ(LogCapture::count("Backend Startup failed"), 1);
    EXPECT_EQ(LogCapture::count("(SHUTDOWN) Shutdown client"), 1);
    EXPECT_EQ(LogCapture::count("Backend destructor"), 1);
    EXPECT_TRUE(backend_testing::threadsEndedSince(threadsBefore)) << backend_testing::threadNames();

    row.undo(data());
    host.start();
    EXPECT_TRUE(Backend::IsRunning());
    EXPECT_EQ(host.backend().state(), 1);
}

CURLcode refusedInit(long) { return CURLE_FAILED_INIT; }

INSTANTIATE_TEST_SUITE_P(
    Steps, BackendStartFaultTest,
    ::testing::Values(
        // The first step that can fail: libcurl's start, before anything else is begun.
        StartFault{"LibcurlsStart",
                   [](const boost::filesystem::path&) { NetworkAccess::setGlobalInitForTest(&refusedInit); },
                   [](const boost::filesystem::path&) { NetworkAccess::setGlobalInitForTest(nullptr); }},
        // The save of the device id, once the platform's providers run: a folder holds the settings' name.
        StartFault{"TheSettingsSave",
                   [](const boost::filesystem::path& data) {
                       boost::filesystem::remove(data / "settings.json");
                       boost::filesystem::create_directories(data / "settings.json" / "taken");
                   },
                   [](const boost::filesystem::path& data) { boost::filesystem::remove_all(data / "settings.json"); }}),
    [](const auto& info) { return std::string(info.param.name); });

class BackendExitDeathTest : public BackendLifecycleTest {};

// The folder of the exiting test, which the exit leaves in place.
const boost::filesystem::path* exitingRoot = nullptr;

// Registered before the backend starts, so it runs after the exit's own handlers: says whether the shutdown ran, and
// removes the test's folder.
void tellTheShutdownAtTheExit()
{
    if (LogCapture::count("(SHUTDOWN) Shutdown client") == 1) std::fprintf(stderr, "shut down by the exit\n");
    boost::system::error_code error;
    if (exitingRoot != nullptr) boost::filesystem::remove_all(*exitingRoot, error);
}

// A host that ends the process with its backend still running: the exit shuts the backend down before it destroys
// what the backend's components and threads use, and the process ends with the host's exit code.
TEST_F(BackendExitDeathTest, AnExitWithTheBackendRunningShutsItDownFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            exitingRoot = new boost::filesystem::path(root.path());
            std::atexit(&tellTheShutdownAtTheExit);
            auto* host = new BackendHost(data()); // its platform lives through the exit, as a host's may
            host->start();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::HasSubstr("shut down by the exit"),
                         ::testing::Not(::testing::HasSubstr("Sanitizer"))));
}

TEST_F(BackendLifecycleTest, AStartAfterACrashIsUncleanAndAfterAShutdownClean)
{
    boost::filesystem::create_directories(data());
    testing_support::writeFile(data() / "kestrion.pid", "4242"); // a run that died
    {
        BackendHost host(data());
        host.start();
        EXPECT_TRUE(LogCapture::has("(STARTUP_UNCLEAN) Startup"));
        EXPECT_FALSE(LogCapture::has("(STARTUP_CLEAN) Startup"));
        host.shutdown();
    }
    Log::SetLevel(Log::DEBUG);
    LogCapture::clear();
    BackendHost again(data());
    again.start();
    EXPECT_TRUE(LogCapture::has("(STARTUP_CLEAN) Startup"));
}

TEST_F(BackendLifecycleTest, OneBackendAtATime)
{
    BackendHost host(data());
    host.start();
    BackendPrivate* first = &host.backend();
    const int threads = backend_testing::threadCount();
    host.start(); // ignored
    EXPECT_EQ(&host.backend(), first);
    EXPECT_EQ(LogCapture::count("Backend Startup"), 1);
    EXPECT_TRUE(backend_testing::threadsBackTo(threads)) << backend_testing::threadNames();
    EXPECT_THROW(BackendPrivate second, Exception::ReinitializationError);
    EXPECT_EQ(first->state(), 1) << "the refused one left the running backend alone";

    // After a shutdown a new backend gets new components.
    host.shutdown();
    host.start();
    EXPECT_TRUE(Backend::IsRunning());
}

// Without a backend Shutdown touches nothing: no step of the sequence runs (nothing is logged, no state marker
// is written), no thread of the backend's starts, and a backend started afterwards starts as usual. Other threads
// of the process (a library's, the service double's) come and go on their own meanwhile.
TEST_F(BackendLifecycleTest, ShutdownWithoutBackendDoesNothing)
{
    BackendHost host(data());
    // Every thread of the process: a worker the host started names itself once it runs, which may come later.
    const std::set<pid_t> threads = testing_support::threadIds();
    const auto filesBefore = std::distance(boost::filesystem::recursive_directory_iterator(data()),
                                           boost::filesystem::recursive_directory_iterator());
    std::promise<void> release;
    std::jthread bystander([ended = release.get_future()] { ended.wait(); }); // none of the backend's
    const struct Release {
        std::promise<void>& promise;
        ~Release() { promise.set_value(); }
    } releaseAtTheEnd{release};
    LogCapture::clear();
    Backend::Shutdown();
    EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::lines().front();
    std::set<int> started;
    for (const int thread : backend_testing::workThreadIds())
        if (threads.count(thread) == 0) started.insert(thread);
    EXPECT_TRUE(started.empty()) << started.size() << " started: " << backend_testing::threadNames();
    EXPECT_EQ(std::distance(boost::filesystem::recursive_directory_iterator(data()),
                            boost::filesystem::recursive_directory_iterator()),
              filesBefore);
    EXPECT_THROW(Backend::Instance(), Exception::NoBackendError);
    host.start();
    EXPECT_TRUE(Backend::IsRunning());
    EXPECT_EQ(LogCapture::count("Backend Startup"), 1);
}

// Of two Shutdowns at once, one runs the sequence and destroys the backend; the other waits and does nothing.
TEST_F(BackendLifecycleTest, ConcurrentShutdownsDestroyTheBackendOnce)
{
    BackendHost host(data());
    for (int round = 0; round < 3; ++round) {
        host.start();
        LogCapture::clear();
        std::thread first([] { Backend::Shutdown(); });
        std::thread second([] { Backend::Shutdown(); });
        first.join();
        second.join();
        EXPECT_EQ(LogCapture::count("Backend destructor"), 1);
        EXPECT_EQ(LogCapture::count("Backend Thread Exit"), 1);
        EXPECT_FALSE(Backend::IsRunning());
    }
}

// Shutdown requests from several threads at once, with a Shutdown among them, in rounds: the sequence runs once
// and every call returns.
TEST_F(BackendLifecycleTest, ShutdownRequestsFromSeveralThreadsAtOnceRunTheSequenceOnce)
{
    BackendHost host(data());
    testing_support::withinSeconds(120, {}, [&] {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            host.start();
            LogCapture::clear();
            std::vector<std::thread> threads;
            for (int t = 0; t < 3; ++t)
                threads.emplace_back([] {
                    try {
                        Backend::RequestShutdown();
                    } catch (const Exception::NoBackendError&) {
                        // the Shutdown beside it was quicker
                    }
                });
            threads.emplace_back([] { Backend::Shutdown(); });
            for (std::thread& thread : threads) thread.join();
            Backend::Shutdown();
            EXPECT_EQ(LogCapture::count("Backend Start Shutdown"), 1);
            EXPECT_EQ(LogCapture::count("Backend Thread Exit"), 1);
            EXPECT_EQ(LogCapture::count("Backend destructor"), 1);
            EXPECT_FALSE(Backend::IsRunning());
        }
    });
}

TEST_F(BackendLifecycleTest, RequestedShutdownRunsOnceAndRefusesNewWork)
{
    BackendHost host(data());
    host.start();
    Backend::RequestShutdown();
    EXPECT_TRUE(host.backend().IsShuttingDown());
    EXPECT_TRUE(Backend::IsRunning()) << "until the object is gone";
    std::atomic<bool> ran{false};
    EXPECT_FALSE(host.backend().ScheduleNow([&] { ran = true; }, "late").valid());
    host.shutdown();
    EXPECT_EQ(LogCapture::count("Backend Start Shutdown"), 1);
    EXPECT_EQ(LogCapture::count("Backend Thread Exit"), 1);
    EXPECT_FALSE(ran.load());
}

// The shutdown waits for running work; while it waits, the state marker says a shutdown is in progress.
TEST_F(BackendLifecycleTest, ShutdownWaitsForRunningWorkBehindTheStateMarker)
{
    BackendHost host(data());
    host.start();
    std::atomic<bool> started{false}, finished{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto work = host.backend().ScheduleNow(
        [&, released] {
            boost::this_thread::disable_interruption stubborn;
            started = true;
            released.wait();
            finished = true;
        },
        "stubborn");
    ASSERT_TRUE(work.valid());
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::thread stopper([&] { host.shutdown(); });
    EXPECT_TRUE(eventually([&] { return boost::filesystem::exists(data() / "kestrion.state"); },
                           std::chrono::seconds(10)));
    EXPECT_FALSE(finished.load());
    release.set_value();
    stopper.join();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(boost::filesystem::exists(data() / "kestrion.state"));
}

// Work that sleeps before or inside its body is interrupted by the shutdown and has finished when it returns.
TEST_F(BackendLifecycleTest, AnInterruptedWorkItemEndsWithTheShutdown)
{
    BackendHost host(data());
    host.start();
    std::atomic<bool> interrupted{false}, sleeping{false};
    auto work = host.backend().Schedule(
        boost::posix_time::hours(1), [] {}, "later");
    auto sleeper = host.backend().ScheduleNow(
        [&] {
            sleeping = true;
            try {
                boost::this_thread::sleep_for(boost::chrono::hours(1)); // until interrupted
            } catch (const boost::thread_interrupted&) {
                interrupted = true;
                throw;
            }
        },
        "sleeper");
    ASSERT_TRUE(eventually([&] { return sleeping.load(); }));
    host.shutdown();
    EXPECT_TRUE(interrupted.load());
    EXPECT_TRUE(work.finished());
    EXPECT_TRUE(sleeper.finished());
}

} // namespace

namespace {

// Hands out the backend thread's 30-second waits one at a time; every other sleep passes at once.
class HeartbeatGate {
public:
    HeartbeatGate()
    {
        Clock::SetSleepHook([this](const boost::posix_time::time_duration& d) {
            if (d != boost::posix_time::seconds(30)) {
                boost::this_thread::interruption_point();
                return;
            }
            boost::unique_lock<boost::mutex> lock(mutex_);
            ++entered_;
            changed_.notify_all();
            while (permits_ == 0) changed_.wait(lock); // an interruption point
            --permits_;
        });
    }
    ~HeartbeatGate() { Clock::Reset(); }
    void release()
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        ++permits_;
        changed_.notify_all();
    }

    // Returns once the backend thread has begun its n-th wait.
    void awaitWait(int n)
    {
        boost::unique_lock<boost::mutex> lock(mutex_);
        while (entered_ < n) changed_.wait(lock);
    }

private:
    boost::mutex mutex_;
    boost::condition_variable changed_;
    int permits_ = 0;
    int entered_ = 0;
};

TEST_F(BackendLifecycleTest, TheHeartbeatReportsAStalledUploaderAndMemoryEveryTenthWait)
{
    HeartbeatGate gate;
    BackendHost host(data());
    host.start();
    gate.release();
    gate.awaitWait(2);
    EXPECT_EQ(LogCapture::count("Heart beat : "), 1);
    EXPECT_EQ(LogCapture::count("NO BEATS DETECTED : "), 1);
    EXPECT_EQ(LogCapture::count("OS Memory : "), 0) << "not at the first time-out";

    gate.awaitWait(2);
    uploadHeartbeat.fetch_add(1); // the uploader beats during the second wait
    gate.release();
    gate.awaitWait(3);
    EXPECT_EQ(LogCapture::count("NO BEATS DETECTED : "), 1);
    EXPECT_EQ(LogCapture::count("OS Memory : "), 1) << "at the second time-out";

    for (int i = 0; i < 10; ++i) gate.release();
    gate.awaitWait(13); // the twelfth time-out has been logged whole
    EXPECT_EQ(LogCapture::count("Heart beat : "), 12);
    EXPECT_EQ(LogCapture::count("OS Memory : "), 2) << "and again ten waits later";
    host.shutdown(); // interrupts the thread while it waits at the gate
    EXPECT_EQ(LogCapture::count("Backend Thread Exit"), 1);
}

} // namespace

namespace {

// Shutdown cannot wait for its own caller: from a work item or from the backend thread it starts the shutdown
// and returns, and the host's Shutdown finishes it.
TEST_F(BackendLifecycleTest, ShutdownFromTheBackendsOwnThreadsStartsItWithoutWaiting)
{
    BackendHost host(data());
    host.start();
    std::atomic<bool> returned{false};
    auto work = host.backend().ScheduleNow(
        [&] {
            Backend::Shutdown();
            returned = true;
        },
        "Quit");
    work.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(host.backend().IsShuttingDown());
    host.shutdown();
    EXPECT_EQ(LogCapture::count("Backend Thread Exit"), 1);
    EXPECT_FALSE(Backend::IsRunning());
}

// Subscribed before any shutdown began: the one shutdown notice comes once, and its Shutdown call returns.
TEST_F(BackendLifecycleTest, ShutdownFromTheShutdownNoticeReturns)
{
    BackendHost host(data());
    host.start();
    const testing_support::InlineNotifications inside; // the notice runs inside the shutdown
    std::atomic<int> fromNotice{0};
    auto unsubscribe = BackendShuttingDown.subscribe([&] {
        Backend::Shutdown();
        ++fromNotice;
    });
    host.shutdown();
    unsubscribe();
    EXPECT_EQ(fromNotice.load(), 1);
    EXPECT_EQ(LogCapture::count("Backend Thread Exit"), 1);
    EXPECT_FALSE(Backend::IsRunning());
}

} // namespace
