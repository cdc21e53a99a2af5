// The stepper released at the end of a test: its sleeps pass at once and stay interruption points, so a fixture
// that ends with a prompt out (whose watch looks at the clock each second) stops its scheduler instead of spinning.
#include "LoopStepper.h"
#include "TrackerFixture.h"
#include "core/Notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace tracker_testing;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using Kestrion::NotificationSource;

namespace {

class LoopStepperTest : public TrackerFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        stepper.install(GetParam());
        backend.projects.insert(website());
        tracker.setActiveProject(website(), Kestrion::LimitInfo(), Kestrion::Task(), false);
        unsubscribe =
            Kestrion::ResumePrompt.subscribe([this](const ptime&, const Kestrion::Project&, const Kestrion::Task&,
                                                    Kestrion::IdleAnswer answer) { prompt = std::move(answer); });
    }
    void TearDown() override
    {
        // A stop that did not land leaves the watch spinning: the answer ends it, so the fixture can stop.
        if (prompt) prompt(false, false, 7, 0);
        unsubscribe();
        TrackerFixture::TearDown();
    }
    LoopStepper stepper;
    Kestrion::IdleAnswer prompt;
    std::function<void()> unsubscribe;
};

TEST_P(LoopStepperTest, AReleasedSleepIsStillAnInterruptionPoint)
{
    const ptime now = at("10:00:00");
    Kestrion::Clock::SetNow(now);
    {
        std::lock_guard lock(backend.mutex_);
        backend.state["tracking_since"] = "2026-03-02T09:00:00Z";
    }
    // An hour open, between the thresholds: the resume is asked, and the prompts' watch looks each second.
    tracker.ResumeTracking(minutes(2), hours(6), now);
    ASSERT_TRUE(prompt) << "the resume is asked";
    ASSERT_TRUE(tracker.watchingClock());
    stepper.release();
    // The released watch looks at once, second after second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Kestrion::Clock::Now() < now + minutes(1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(Kestrion::Clock::Now(), now + minutes(1)) << "the watch looks on";
    EXPECT_TRUE(scheduler.stopWithin(std::chrono::seconds(5))) << "the scheduler's stop ends the released watch";
}

INSTANTIATE_TEST_SUITE_P(BothSleeps, LoopStepperTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UntilTheirTime" : "ForTheirDuration";
                         });

} // namespace
