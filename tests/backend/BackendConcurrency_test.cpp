// Host threads that call the backend at once, as a host does: sign-in, offline sign-in, sign-out, refreshes and
// tracking control from several threads with short random pauses, each round ending with Shutdown. A
// watchdog fails the run (with every thread's stack) when no call returns for 20 s.
#include "BackendHost.h"

#include "backend/BackendPrivate.h"
#include "core/Log.h"
#include "model/Project.h"
#include "model/ProjectMap.h"
#include "model/UserInfo.h"
#include "storage/Storage.h"

#include "common/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;

namespace {

constexpr const char* kEmail = "ann@example.test";
constexpr uint32_t kUserId = 12345;
constexpr int kHostThreads = 6;

int fromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

class BackendConcurrencyTest : public backend_testing::BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        Log::SetLevel(Log::INFO); // the rounds log a lot at DEBUG
    }
};

// The operations a host calls from any thread; every exception is an answer, not a failure.
using Operation = std::function<void(BackendPrivate&, std::mt19937&)>;
const std::vector<std::pair<const char*, Operation>>& operations()
{
    static const std::vector<std::pair<const char*, Operation>> all{
        {"Logout", [](BackendPrivate& b, std::mt19937& r) { b.Logout(r() % 2 == 0); }},
        {"Login", [](BackendPrivate& b, std::mt19937&) { b.Login(kEmail, "secret"); }},
        {"AutoLogin", [](BackendPrivate& b, std::mt19937& r) { b.AutoLogin(r() % 2 == 0); }},
        {"Refresh", [](BackendPrivate& b, std::mt19937&) { b.Refresh(); }},
        {"StartTrackingProject", [](BackendPrivate& b, std::mt19937&) { b.StartTrackingProject(5); }},
        {"StopTracking", [](BackendPrivate& b, std::mt19937&) { b.StopTracking(); }},
        {"ToggleTracking", [](BackendPrivate& b, std::mt19937&) { b.ToggleTracking(); }},
        {"SelectProject", [](BackendPrivate& b, std::mt19937&) { b.SelectProject(5); }},
        {"AddNote", [](BackendPrivate& b, std::mt19937&) { b.AddNote("a note"); }},
        {"FocusRefresh", [](BackendPrivate& b, std::mt19937&) { b.FocusRefresh(); }},
        {"IsLoggedIn", [](BackendPrivate& b, std::mt19937&) { b.IsLoggedIn(); }},
    };
    return all;
}

TEST_F(BackendConcurrencyTest, HostThreadsCallingAtOnceNeverHangAndEachRoundShutsDown)
{
    const int rounds = fromEnvironment("KESTRION_RACE_ROUNDS", 20);
    const auto roundLength = std::chrono::milliseconds(fromEnvironment("KESTRION_RACE_ROUND_MS", 1500));
    backend_testing::BackendHost host(data());
    testing_service::installServiceRoutes(host.service());
    backend_testing::consentToTracking();
    {
        // Ann's profile caches the project that the threads track.
        host.start();
        UserInfo ann;
        ann.user_id = kUserId;
        host.storage().InitializeForUser(ann);
        ProjectMap projects;
        Project website;
        website.id = 5;
        website.name = "Website";
        projects.insert(website);
        host.storage().UpdateProjects(projects);
        host.shutdown();
    }

    testing_support::Watchdog watchdog("a backend call", std::chrono::seconds(20));
    std::atomic<long> calls{0};
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        host.start();
        ASSERT_TRUE(Backend::IsRunning());
        BackendPrivate& backend = host.backend();
        const auto end = std::chrono::steady_clock::now() + roundLength;
        std::vector<std::thread> threads;
        for (int t = 0; t < kHostThreads; ++t)
            threads.emplace_back([&, seed = round * kHostThreads + t] {
                std::mt19937 random(static_cast<unsigned>(seed));
                const auto& all = operations();
                while (std::chrono::steady_clock::now() < end) {
                    const auto& [name, call] = all[random() % all.size()];
                    try {
                        call(backend, random);
                    } catch (const std::exception&) {
                        // refused sign-ins and the like
                    }
                    ++calls;
                    watchdog.progress();
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 21));
                }
            });
        for (auto& thread : threads) thread.join();
        host.shutdown();
        watchdog.progress();
        EXPECT_FALSE(Backend::IsRunning());
    }
    EXPECT_GT(calls.load(), rounds * kHostThreads);
}

} // namespace
