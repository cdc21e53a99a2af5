// The automatic start/stop controller under calls that meet: starts and stops from several threads and from the
// worker itself, a rule change while the worker starts tracking, destruction while the host answers a project
// request. Each runs in rounds under a watchdog that fails the test, with every stack, instead of hanging.
#include "AutoStartStopTestSupport.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace auto_start_stop_testing;
using testing_support::eventually;
using testing_support::LogCapture;
using testing_support::Watchdog;

const AutomaticTrackingFixedPeriod kMondays{{Monday}, hours(9), hours(17)};

using AutoStartStopRaces = AutoStartStopControllerTest;

TEST_F(AutoStartStopRaces, StartsAndStopsFromSeveralThreadsLeaveOneWorkerOrNone)
{
    Watchdog watchdog("concurrent starts and stops", std::chrono::seconds(60));
    Controller controller;
    controller.initialize(daysRule(7, {kMondays}), ShiftPeriodMap(), AutoStartStopControllerPersistentState{});
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&controller, seed = round * 4 + t] {
                std::mt19937 random(static_cast<unsigned>(seed));
                for (int i = 0; i < 25; ++i) {
                    if (random() % 2)
                        controller.start();
                    else
                        controller.stop();
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        controller.stop();
        EXPECT_EQ(threadsNamed("AutoStartStop"), 0);
        controller.start();
        ASSERT_TRUE(eventually([] { return threadsNamed("AutoStartStop") == 1; }));
        EXPECT_EQ(threadsNamed("AutoStartStop"), 1);
    }
    controller.stop();
    EXPECT_EQ(threadsNamed("AutoStartStop"), 0);
}

// A start subscribes to the tracking state outside its lifecycle lock: the replay of the remembered state reaches
// an executor that holds no lock (checked builds abort otherwise), and has no effect on the start.
TEST_F(AutoStartStopRaces, AStartReplaysTheTrackingStateOutsideItsLocks)
{
    SetMainThreadExecutor([](std::function<void()> call) {
        AssertNoLockHeld("delivering a notification");
        call();
    });
    TrackingStateChanged.notify(false, Project(), Task(), LimitInfo(), BreakInfo(), NotificationSource::USER);
    Controller controller;
    controller.initialize(daysRule(7, {kMondays}), ShiftPeriodMap(), AutoStartStopControllerPersistentState{});
    controller.start();
    EXPECT_TRUE(eventually([] { return threadsNamed("AutoStartStop") == 1; }));
    controller.stop();
    EXPECT_EQ(threadsNamed("AutoStartStop"), 0);
}

TEST_F(AutoStartStopRaces, AStopAndAStartOnTheWorkerLeaveOneWorker)
{
    Watchdog watchdog("a stop and a start on the worker", std::chrono::seconds(60));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Clock::SetNow(at("2026-03-02 07:00:00"));
        backend.tracking = false;
        {
            Controller controller;
            // The worker's evaluation starts tracking; the start stops and starts the controller again, as a
            // sign-out and a sign-in inside the backend's start would.
            std::atomic<bool> once{false};
            backend.onStart = [&] {
                if (once.exchange(true)) return;
                controller.stop();
                controller.start();
            };
            startWith(controller, daysRule(7, {kMondays}));
            Clock::SetNow(at("2026-03-02 08:00:00"));
            controller.wake();
            ASSERT_TRUE(eventually([&] { return backend.startCount() >= 1; }));
            // The worker that saw the stop ends; the one the start made runs.
            ASSERT_TRUE(eventually([] { return threadsNamed("AutoStartStop") == 1; }, std::chrono::seconds(3)));
            // Back in its wait, the worker has made whatever start it makes.
            ASSERT_TRUE(eventually([] {
                const std::vector<pid_t> workers = testing_support::threadsNamed("AutoStartStop");
                return std::all_of(workers.begin(), workers.end(), testing_support::blockedInFutex);
            }));
            EXPECT_EQ(threadsNamed("AutoStartStop"), 1);
            controller.stop();
            EXPECT_EQ(threadsNamed("AutoStartStop"), 0);
            backend.onStart = nullptr;
        }
        backend.starts.clear();
    }
}

TEST_F(AutoStartStopRaces, ARuleChangeDuringAStartKeepsTheNewRuleAndItsSchedule)
{
    Watchdog watchdog("a rule change during a start", std::chrono::seconds(60));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Clock::SetNow(at("2026-03-02 07:00:00")); // Monday 08:00
        backend.tracking = false;
        backend.starts.clear();
        backend.stops.clear();
        backend.events.clear();
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> once{false};
        backend.onStart = [&] {
            if (once.exchange(true)) return;
            entered.set_value();
            released.wait();
        };
        Controller controller;
        startWith(controller, daysRule(7, {kMondays}));
        Clock::SetNow(at("2026-03-02 08:00:00")); // 09:00: the worker starts tracking
        controller.wake();
        ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

        // Meanwhile the rule moves to Tuesdays: no period now, so tracking must end.
        controller.updateRules(daysRule(7, {{{Tuesday}, hours(9), hours(17)}}), ShiftPeriodMap());
        EXPECT_EQ(controller.lastDue(), at("2026-03-03 08:00:00"));
        const std::size_t posted = controller.postCount();
        release.set_value();
        ASSERT_TRUE(eventually([&] { return backend.startCount() == 1 && controller.postCount() > posted; }));
        controller.stop();

        // The start that landed after the change's stop is stopped again, and the new rule's schedule stays.
        const std::vector<std::string> events = backend.eventLog();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "stop");
        EXPECT_FALSE(backend.tracking);
        EXPECT_EQ(controller.lastDue(), at("2026-03-03 08:00:00")); // Tuesday 09:00, not next Monday
        backend.onStart = nullptr;
    }
}

// The controller destroyed on its own worker, inside the evaluation's start: the worker comes back to a
// controller that is gone, touches nothing of it (no attempt saved, no state locked) and ends.
TEST_F(AutoStartStopRaces, DestructionFromInsideTheWorkersStartLetsTheWorkerEnd)
{
    Watchdog watchdog("destruction from the worker", std::chrono::seconds(60));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Clock::SetNow(at("2026-03-02 07:00:00")); // Monday 08:00
        backend.tracking = false;
        backend.starts.clear();
        auto controller = std::make_unique<Controller>();
        std::atomic<bool> destroyed{false};
        backend.onStart = [&] {
            controller.reset();
            destroyed = true;
        };
        startWith(*controller, daysRule(7, {kMondays}));
        const std::size_t saves = backend.saveCount();
        Clock::SetNow(at("2026-03-02 08:00:00")); // 09:00: the worker's next look starts tracking
        ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
        ASSERT_TRUE(eventually([] { return threadsNamed("AutoStartStop") == 0; }));
        EXPECT_FALSE(controller);
        EXPECT_EQ(backend.startCount(), 1u);
        EXPECT_EQ(backend.saveCount(), saves);
        backend.onStart = nullptr;
    }
}

// Monday 09:00, within the period; the host keeps the callback of each project request in `answer`.
class AutoStartStopAnswerRaces : public AutoStartStopControllerTest {
protected:
    AutoStartStopAnswerRaces() { Clock::SetNow(at("2026-03-02 08:00:00")); }
    ~AutoStartStopAnswerRaces() override { unsubscribe(); }

    std::function<void(unsigned int, unsigned int)> answer;
    std::function<void()> unsubscribe = AutoStartStopPrompt.subscribe(
        [this](unsigned int, std::function<void(unsigned int, unsigned int)> callback) { answer = callback; });
};

// The host's answer stays inside the controller while it saves the attempt (under the controller's lock):
// the destruction waits for it, and the answer's last step, scheduling the next period, reaches the whole
// controller.
TEST_F(AutoStartStopAnswerRaces, DestructionWaitsForAnAnswerInsideTheController)
{
    Watchdog watchdog("destruction during an answer", std::chrono::seconds(60));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        backend.tracking = false;
        answer = nullptr;
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> once{false};
        backend.onSave = [&] {
            if (once.exchange(true)) return;
            entered.set_value();
            released.wait();
        };
        auto controller = std::make_unique<Controller>();
        startWith(*controller, daysRule(7, {kMondays}, 0)); // no start project: the user is asked
        ASSERT_TRUE(answer);
        ptime lastDue;
        controller->whenGone = [&, raw = controller.get()] { lastDue = raw->lastDue(); };
        std::thread host([&] { answer(12, 0); });
        ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
        std::atomic<bool> destroyed{false};
        std::atomic<pid_t> destroying{0};
        std::thread owner([&] {
            destroying = testing_support::threadId();
            controller.reset();
            destroyed = true;
        });
        // The destructor has come to a wait.
        EXPECT_TRUE(
            eventually([&] { return destroyed || (destroying != 0 && testing_support::blockedInFutex(destroying)); }));
        EXPECT_FALSE(destroyed);
        release.set_value();
        host.join();
        owner.join();
        EXPECT_TRUE(destroyed);
        EXPECT_EQ(lastDue, at("2026-03-09 08:00:00")); // next Monday 09:00
        backend.onSave = nullptr;
    }
}

// Destruction while the host's answer is starting tracking, from another thread (the start returns while the
// controller's members go) or from inside the start on the answer's own thread. The destruction does not wait
// for the start, and the answer, once back, leaves the controller alone: nothing saved, nothing scheduled, no
// call into a part already destroyed. A later answer is dropped.
TEST_F(AutoStartStopAnswerRaces, AnAnswerWhoseStartOutlastsTheControllerLeavesItAlone)
{
    Watchdog watchdog("destruction during an answer's start", std::chrono::seconds(60));
    for (const bool fromTheStart : {false, true}) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(std::string(fromTheStart ? "from the start, " : "from another thread, ") + "round " +
                         std::to_string(round));
            backend.tracking = false;
            backend.starts.clear();
            answer = nullptr;
            auto controller = std::make_unique<Controller>();
            startWith(*controller, daysRule(7, {kMondays}, 0)); // no start project: the user is asked
            ASSERT_TRUE(answer);
            const std::size_t saves = backend.saveCount();
            std::promise<void> entered;
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            if (fromTheStart) {
                backend.onStart = [&] { controller.reset(); };
            } else {
                backend.onStart = [&] {
                    entered.set_value();
                    released.wait();
                };
                controller->whenGone = [&] {
                    release.set_value();
                    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the start goes on after the release
                };
            }
            std::thread host([&] { answer(12, 0); });
            if (!fromTheStart) {
                ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
                controller.reset();
            }
            host.join();
            EXPECT_FALSE(controller);
            EXPECT_EQ(backend.startCount(), 1u);
            EXPECT_EQ(backend.saveCount(), saves);
            backend.onStart = nullptr;
            answer(12, 0);
            EXPECT_EQ(backend.startCount(), 1u);
        }
    }
}

// The controller's own entry for the answer, with no callback held elsewhere: the destruction inside the
// answer's start takes nothing away that the answer still reads.
TEST_F(AutoStartStopAnswerRaces, AnAnswerThroughTheControllerOutlivesItsDestruction)
{
    Watchdog watchdog("destruction during onProjectChosen", std::chrono::seconds(60));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        backend.tracking = false;
        backend.starts.clear();
        answer = nullptr;
        auto controller = std::make_unique<Controller>();
        startWith(*controller, daysRule(7, {kMondays}, 0)); // no start project: the user is asked
        ASSERT_TRUE(answer);
        answer = nullptr; // the host drops the request's callback
        const std::size_t saves = backend.saveCount();
        backend.onStart = [&] { controller.reset(); };
        Controller* raw = controller.get();
        std::thread host([raw] { raw->onProjectChosen(12, 0); });
        host.join();
        EXPECT_FALSE(controller);
        EXPECT_EQ(backend.startCount(), 1u);
        EXPECT_EQ(backend.saveCount(), saves);
        backend.onStart = nullptr;
    }
}

// The shutdown's wait for an answer inside the controller is bounded. An answer that stays inside longer (here
// in the stop that ends its start, made while the rule moved to another day) comes back to a controller that
// is gone, and touches nothing of it: nothing saved, nothing scheduled.
TEST_F(AutoStartStopAnswerRaces, AnAnswerThatOutstaysTheShutdownsWaitTouchesNothingOfTheController)
{
    Watchdog watchdog("an answer that outstays the shutdown", std::chrono::seconds(60));
    LogCapture log(Log::ERROR);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        backend.tracking = false;
        backend.starts.clear();
        backend.stops.clear();
        answer = nullptr;
        auto controller = std::make_unique<Controller>();
        controller->setAnswerWait(std::chrono::milliseconds(50));
        startWith(*controller, daysRule(7, {kMondays}, 0)); // no start project: the user is asked
        ASSERT_TRUE(answer);
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> stops{0};
        // During the answer's start the rule moves to Tuesdays (whose change stops tracking: the first stop).
        backend.onStart = [&] {
            controller->updateRules(daysRule(7, {{{Tuesday}, hours(9), hours(17)}}), ShiftPeriodMap());
        };
        // The answer, back, stops the start it made under the old rule: that second stop stays.
        backend.onStop = [&] {
            if (++stops != 2) return;
            entered.set_value();
            released.wait();
        };
        std::thread host([&] { answer(12, 0); });
        ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const std::size_t saves = backend.saveCount();
        const int errors = LogCapture::countContaining("did not finish");
        controller.reset(); // waits 50 ms for the answer, then goes
        EXPECT_EQ(LogCapture::countContaining("did not finish"), errors + 1);
        release.set_value();
        host.join();
        EXPECT_EQ(backend.saveCount(), saves);
        EXPECT_EQ(stops.load(), 2);
        backend.onStart = nullptr;
        backend.onStop = nullptr;
    }
}

// Shutdowns from several threads at once, a start among them, in rounds: each returns, the worker has ended,
// no start brings it back, and an answer that comes later is dropped.
TEST_F(AutoStartStopAnswerRaces, ShutdownsFromSeveralThreadsAtOnceEndTheWorkForGood)
{
    testing_support::withinSeconds(60, {}, [&] {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            backend.tracking = false;
            backend.starts.clear();
            answer = nullptr;
            Controller controller;
            startWith(controller, daysRule(7, {kMondays}, 0)); // no start project: the user is asked
            ASSERT_TRUE(answer);
            ASSERT_TRUE(eventually([] { return threadsNamed("AutoStartStop") == 1; }));
            std::vector<std::thread> threads;
            for (int t = 0; t < 3; ++t) threads.emplace_back([&] { controller.shutdown(); });
            threads.emplace_back([&] { controller.start(); });
            for (std::thread& thread : threads) thread.join();
            EXPECT_EQ(threadsNamed("AutoStartStop"), 0);
            controller.start();
            EXPECT_EQ(threadsNamed("AutoStartStop"), 0) << "shut for good";
            answer(12, 0);
            EXPECT_EQ(backend.startCount(), 0u);
        }
    });
}

} // namespace
