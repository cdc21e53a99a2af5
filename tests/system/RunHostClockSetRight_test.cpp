// A run killed in the middle, and the next one started on a clock ten minutes ahead and set right while it tracks
// (libfaketime moves the clock of the run and its helper as a file says, which the test rewrites; their waits keep
// the real monotonic clock). The time after the last save is not counted; the work after the clock is set right lies
// at labels of that time, at which no block was recorded: the service receives it, and it is not announced as
// discarded. Both loops.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using namespace run_test;

namespace {

class RunHostClockSetRight : public ::testing::TestWithParam<bool> {
protected:
    std::string output(int run) const { return runs.output(run); }
    HelperEnvironment environment;
    testing_service::DemoService demo{(environment.root.path() / "service").string(), false};
    fs::path clockFile = environment.root.path() / "clock";
    ServiceRuns runs{demo, environment.root.path(), environment.root.path() / "data"};
};

// The received activities, as spans of seconds.
std::vector<std::pair<ptime, ptime>> receivedSpans(const fs::path& serviceParent)
{
    std::vector<std::pair<ptime, ptime>> spans;
    for (const nlohmann::json& body : received(serviceParent, "/api/v1/activities")) {
        const nlohmann::json& activity = body.at("activity");
        const ptime start = journalTime(activity.at("starts_at").get<std::string>());
        spans.emplace_back(start, start + seconds(std::stol(activity.at("tracked").get<std::string>())));
    }
    std::sort(spans.begin(), spans.end());
    return spans;
}

TEST_P(RunHostClockSetRight, WorkAtLabelsOfTimeNotCountedReachesTheService)
{
    if (!FakeClock::unavailable().empty()) GTEST_SKIP() << FakeClock::unavailable();
    ASSERT_TRUE(fs::exists(FakeClock::library())) << "scripts/install-deps installs libfaketime";
    serveOrganization(demo, R"("screenshot_frequency":"0","idle_timeout":"0")",
                      GetParam() ? R"("projects")" : R"("projects","new_tracking_loop")");
    {
        std::unique_ptr<Child> first = runs.start(1, "300");
        ASSERT_TRUE(eventually([&] { return lastShownTracked(output(1)) >= 20; }, 90s)) << output(1);
        ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
        ASSERT_EQ(first->waitExit(10s), 128 + SIGKILL) << output(1);
        const pid_t helper = helperPid(output(1));
        ASSERT_GT(helper, 0) << output(1);
        ASSERT_TRUE(eventually([&] { return ::kill(helper, 0) != 0; }, 15s)) << "the helper follows its killed parent";
    }
    {
        const FakeClock clock = FakeClock::steppable(clockFile);
        clock.set("+10m");
        std::unique_ptr<Child> second = runs.start(2, "60");
        ASSERT_TRUE(eventually([&] { return lastShownTracked(output(2)) >= 20; }, 90s)) << output(2);
        clock.set("+0");
        ASSERT_EQ(second->waitExit(120s), 0) << output(2);
    }
    const std::string again = output(2);
    const std::string resumed = lineWith(again, "the last run ended without a stop; its tracking saved up to ");
    ASSERT_FALSE(resumed.empty()) << again;
    const long notCounted = secondsAfter(resumed, " is kept, and the ");
    ASSERT_GE(notCounted, 600) << resumed;

    // Where the run resumed, on the clock ahead: the time not counted runs from the last save to there.
    ptime restart;
    for (const nlohmann::json& state : received(environment.root.path(), "/api/v1/client/tracking_state"))
        if (state.value("source", "") == "RESUMED") restart = journalTime(state.at("time").get<std::string>());
    ASSERT_FALSE(restart.is_special()) << again;
    const ptime notCountedFrom = restart - seconds(notCounted);
    long receivedThere = 0;
    ptime reached;
    for (const auto& [from, to] : receivedSpans(environment.root.path())) {
        SCOPED_TRACE(boost::posix_time::to_simple_string(from) + " to " + boost::posix_time::to_simple_string(to));
        EXPECT_TRUE(reached.is_special() || from >= reached) << "received twice";
        reached = reached.is_special() ? to : std::max(reached, to);
        const ptime a = std::max(from, notCountedFrom), b = std::min(to, restart);
        if (b > a) receivedThere += (b - a).total_seconds();
    }
    // The clock set right about 20 s into the run's minute: the rest of it was worked at those labels.
    EXPECT_GE(receivedThere, 30) << again;
    // Nothing but the time not counted is announced as discarded.
    EXPECT_EQ(secondsAfter(again, "discarded: "), notCounted) << lineWith(again, "\nrecorded: ");
}

INSTANTIATE_TEST_SUITE_P(BothLoops, RunHostClockSetRight, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace
