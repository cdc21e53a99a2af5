// The process's exit after a POST from a work thread. The POST's form boundary gives the thread OpenSSL's
// per-thread state, whose handler runs in the thread's exit; the exit frees OpenSSL (its clean-up, registered
// when libcurl started). Each row holds the thread a moment in its exit: the exit must not reach the libraries'
// clean-up while that thread is still there.
#include "server/NetworkAccess.h"

#include "FakeService.h"
#include "common/LogCapture.h"
#include "platform/SharedWork.h"
#include "platform/WorkScheduler.h"
#include "platform/Worker.h"

#include <boost/thread/thread.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Threads that armed the hold and have not yet run the last of their exit code, and whether the exit has gone past
// the libraries' clean-up.
std::mutex exitMutex;
std::condition_variable exitChanged;
int threadsInTheirExit = 0;
bool exitPastTheCleanUp = false;
pthread_key_t lastOut;
std::atomic<bool> posted{false};

int lateThreads = 0; // in their exit when the exit had gone past the libraries' clean-up

// Registered right before libcurl starts, so it runs right after the exit handlers that libcurl's start registered.
// A thread still in its exit here runs the libraries' thread-exit code on what their clean-up freed.
void markTheEndOfTheCleanUp()
{
    std::lock_guard<std::mutex> lock(exitMutex);
    lateThreads = threadsInTheirExit;
    exitPastTheCleanUp = true;
    exitChanged.notify_all();
}

// Registered first, so it runs last: the late threads are let go and waited for a moment, then told.
void checkAtTheEndOfTheExit()
{
    std::unique_lock<std::mutex> lock(exitMutex);
    exitPastTheCleanUp = true;
    exitChanged.notify_all();
    exitChanged.wait_for(lock, std::chrono::seconds(2), [] { return threadsInTheirExit == 0; });
    if (lateThreads > 0) {
        std::fprintf(stderr, "%d work thread(s) still in their exit after the libraries' clean-up\n", lateThreads);
        std::_Exit(3);
    }
}

// The thread-exit code of the work thread: it waits until the exit has gone past the libraries' clean-up, or a
// second at most (an exit that waits for the thread never gets there).
struct HoldInTheExit {
    ~HoldInTheExit()
    {
        std::unique_lock<std::mutex> lock(exitMutex);
        exitChanged.wait_for(lock, std::chrono::seconds(1), [] { return exitPastTheCleanUp; });
    }
};

// The work: a POST, then the thread's exit armed: the hold first (thread-local objects end before the keys'
// destructors run), then OpenSSL's handler, then the key made after libcurl's start, which counts the thread out.
void postAndHoldInTheExit(const std::string& url)
{
    NetworkAccess::POST(NetworkAccess::NullCredentials::Instance(), url, boost::property_tree::ptree());
    posted = true;
    {
        std::lock_guard<std::mutex> lock(exitMutex);
        ++threadsInTheirExit;
    }
    pthread_setspecific(lastOut, &lastOut);
    thread_local HoldInTheExit hold;
}

void prepareTheExit()
{
    std::atexit(&checkAtTheEndOfTheExit);
    pthread_key_create(&lastOut, [](void*) {
        std::lock_guard<std::mutex> lock(exitMutex);
        --threadsInTheirExit;
        exitChanged.notify_all();
    });
}

struct ExitCase {
    const char* name;
    bool shared; // a worker of the shared scheduler, made before libcurl started (its exit stop was registered
        // before libcurl's clean-up); else an item of a scheduler that its owner stops
};

class TransportExitDeathTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(TransportExitDeathTest, TheExitWaitsForTheWorkThreadsOwnExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ExitCase& row = GetParam();
    EXPECT_EXIT(
        {
            prepareTheExit();
            if (row.shared) (void)Kestrion::SharedScheduler();
            std::atexit(&markTheEndOfTheCleanUp);
            NetworkAccess::Initialize();
            NetworkAccess::AllowPlainHttp(true);
            {
                testing_service::FakeService service;
                service.reply("POST", "/form", testing_service::Reply::Json(200, "{}"));
                const std::string url = service.url() + "/form";
                if (row.shared) {
                    Kestrion::Worker worker(Kestrion::SharedScheduler(), "poster");
                    if (!worker.start([url] { postAndHoldInTheExit(url); })) std::_Exit(10);
                    if (!worker.join(std::chrono::seconds(30))) std::_Exit(11);
                } else {
                    WorkScheduler scheduler;
                    WorkScheduler::Definition(scheduler)
                        .name("poster")
                        .work([url] { postAndHoldInTheExit(url); })
                        .start()
                        .join();
                    scheduler.stop();
                }
            }
            if (!posted) std::_Exit(12);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Sanitizer")));
}

INSTANTIATE_TEST_SUITE_P(Exits, TransportExitDeathTest,
                         ::testing::Values(ExitCase{"AfterTheSchedulersStop", false},
                                           ExitCase{"AfterASharedWorkersJoin", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Registered first, so it runs last: the exit's lines on the shared work, and their number as the exit code.
void tellTheExitsLines()
{
    int lines = 0;
    for (const std::string& line : testing_support::LogCapture::lines()) {
        if (line.find("into its exit") == std::string::npos) continue;
        std::fprintf(stderr, "%s\n", line.c_str());
        ++lines;
    }
    std::_Exit(lines);
}

// The exit's stop of the shared work is registered where the shared scheduler is made and again once libcurl's
// start registered its clean-up. A shared item that ignores its interruption holds the exit the bound once in all,
// and one line says so, naming that bound.
TEST(SharedWorkExitDeathTest, AnItemThatDoesNotEndHoldsTheExitItsBoundOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            new testing_support::LogCapture; // lives through the exit, as the lines it keeps do
            (void)testing_support::LogCapture::lines();
            std::atexit(&tellTheExitsLines);
            Kestrion::SetSharedWorkExitBoundForTest(std::chrono::seconds(1));
            (void)Kestrion::SharedScheduler();
            NetworkAccess::Initialize();
            static std::atomic<bool> running{false};
            auto* stuck = new Kestrion::Worker(Kestrion::SharedScheduler(), "stuck"); // the exit never ends it
            if (!stuck->start([] {
                    boost::this_thread::disable_interruption uninterrupted;
                    running = true;
                    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
                }))
                std::_Exit(10);
            for (int tries = 0; !running && tries < 1000; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!running) std::_Exit(11);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), ::testing::HasSubstr("Work of the process still ran 1 s into its exit"));
}

} // namespace
