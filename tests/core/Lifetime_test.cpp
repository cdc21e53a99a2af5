// The token that keeps late callbacks out of an owner that went.
#include "core/Lifetime.h"

#include "common/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Kestrion::Lifetime;

namespace {

TEST(Lifetime, ACallbackAfterTheEndReturnsWithoutRunning)
{
    int calls = 0;
    std::function<void(int)> callback;
    {
        Lifetime lifetime;
        callback = lifetime.bind([&](int by) { calls += by; });
        callback(2);
        EXPECT_EQ(calls, 2);
    }
    callback(5);
    EXPECT_EQ(calls, 2);
}

TEST(Lifetime, TheEndWaitsForACallInsideButNotForItsOwnThreads)
{
    Lifetime lifetime;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread caller(lifetime.bind([&] {
        entered.set_value();
        released.wait();
    }));
    entered.get_future().wait();
    EXPECT_FALSE(lifetime.end(20ms)) << "the call is still inside";
    EXPECT_FALSE(lifetime.token().enter()) << "nothing enters once ended";
    release.set_value();
    EXPECT_TRUE(lifetime.end(10s));
    caller.join();

    // A call that ends the owner it is inside.
    auto owner = std::make_unique<Lifetime>();
    bool ran = false;
    owner->bind([&] {
        EXPECT_TRUE(owner->end(10s)) << "its own call does not hold the end";
        ran = true;
    })();
    EXPECT_TRUE(ran);
}

// Calls and an end from several threads at once, in rounds: no call runs once the end has returned true.
TEST(Lifetime, CallsAndTheEndFromSeveralThreadsAtOnce)
{
    testing_support::withinSeconds(120, {}, [] {
        for (int round = 0; round < 200; ++round) {
            auto lifetime = std::make_unique<Lifetime>();
            std::atomic<bool> over{false}, lateCall{false};
            const auto callback = lifetime->bind([&] {
                if (over) lateCall = true;
            });
            std::vector<std::thread> callers;
            for (int t = 0; t < 3; ++t)
                callers.emplace_back([&] {
                    for (int i = 0; i < 200; ++i) callback();
                });
            if (lifetime->end(10s)) over = true;
            for (std::thread& caller : callers) caller.join();
            EXPECT_TRUE(over) << "round " << round;
            EXPECT_FALSE(lateCall) << "round " << round;
        }
    });
}

} // namespace
