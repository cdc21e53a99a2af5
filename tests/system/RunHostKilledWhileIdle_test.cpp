// A run without a display killed inside its announced idle time, and the next one started an hour, seven hours or
// three days later (libfaketime moves the clock of both runs and their helpers; their waits keep the real monotonic
// clock). The first run's clock is set six minutes forward once it tracks, past the demo organization's idle
// timeout of 300 s, so that its idle time is announced at once and not after five minutes of waiting. The next run
// announces as idle time what the first one saw of it, up to its last save; the time from there to the restart is
// not counted after the last run, said on the resume's line with the threshold's clause, as for a run killed while
// it tracked.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "common/Eventually.h"
#include "common/TempDir.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using testing_support::ScopedEnv;
using namespace run_test;

namespace {

// How far the first run's clock is set forward while it tracks: past the idle timeout.
constexpr long kStep = 360;
// The width of a time the run host writes (hh:mm:ss).
constexpr size_t kTimeWidth = 8;

struct Restart {
    const char* name;
    long later; // seconds from the kill to the next run
    bool resumes;
};

void PrintTo(const Restart& row, std::ostream* out) { *out << row.name; }

// The acknowledged activity blocks of the journal, as spans of time in order.
std::vector<std::pair<ptime, ptime>> receivedSpans(const std::vector<nlohmann::json>& lines)
{
    std::vector<std::pair<ptime, ptime>> spans;
    for (const nlohmann::json& line : lines) {
        if (line["path"] != "/api/v1/activities" || !acknowledged(line)) continue;
        const nlohmann::json activity = nlohmann::json::parse(line["body"].get<std::string>()).at("activity");
        const ptime start = journalTime(activity.at("starts_at").get<std::string>());
        spans.emplace_back(start, start + seconds(std::stol(activity.at("tracked").get<std::string>())));
    }
    std::sort(spans.begin(), spans.end());
    return spans;
}

class RunHostKilledWhileIdle : public ::testing::TestWithParam<Restart> {};

TEST_P(RunHostKilledWhileIdle, TheRestartAnnouncesTheIdleTimeSeenAndTheRestAsNotCounted)
{
    const Restart& row = GetParam();
    if (!FakeClock::unavailable().empty()) GTEST_SKIP() << FakeClock::unavailable();
    ASSERT_TRUE(fs::exists(FakeClock::library())) << "scripts/install-deps installs libfaketime";
    HelperEnvironment environment;
    ScopedEnv display("DISPLAY", "");
    const fs::path firstFile = environment.root.path() / "first.txt";
    const auto firstOutput = [&] { return testing_support::readFile(firstFile); };
    {
        const FakeClock clock = FakeClock::steppable(environment.root.path() / "clock");
        ScopedEnv runFor("KESTRION_RUN_SECONDS", "300");
        Child first({runTool().string(), "--dataPath", environment.dataFolder().string()}, firstFile);
        ASSERT_TRUE(eventually([&] { return lastShownTracked(firstOutput()) >= 2; }, 90s)) << firstOutput();
        clock.set("+" + std::to_string(kStep));
        ASSERT_TRUE(eventually([&] { return firstOutput().find("\nidle since ") != std::string::npos; }, 30s))
            << firstOutput();
        // Killed a few seconds into the announced idle time.
        const long announcedAt = lastShownTracked(firstOutput());
        ASSERT_TRUE(eventually([&] { return lastShownTracked(firstOutput()) >= announcedAt + 3; }, 30s))
            << firstOutput();
        ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
        ASSERT_EQ(first.waitExit(10s), 128 + SIGKILL) << firstOutput();
        const pid_t helper = helperPid(firstOutput());
        ASSERT_GT(helper, 0) << firstOutput();
        ASSERT_TRUE(eventually([&] { return ::kill(helper, 0) != 0; }, 15s)) << "the helper follows its killed parent";
    }
    const std::string first = firstOutput();
    const long idleSince = secondsAfter(first, "\nidle since ");
    ASSERT_GE(idleSince, 0) << first;

    const fs::path secondFile = environment.root.path() / "second.txt";
    {
        const FakeClock later("+" + std::to_string(kStep + row.later));
        ScopedEnv runFor("KESTRION_RUN_SECONDS", "4");
        Child second({runTool().string(), "--dataPath", environment.dataFolder().string()}, secondFile);
        ASSERT_EQ(second.waitExit(120s), 0) << testing_support::readFile(secondFile);
    }
    const std::string output = testing_support::readFile(secondFile);

    // The idle time the first run saw: from its start to the last save, when the idle time was announced or a
    // moment later, never past the kill (a few seconds after it).
    const std::string idleLine = lineWith(output, "the last run's idle time since ");
    ASSERT_FALSE(idleLine.empty()) << output;
    // The first run names the second of the last input, the idle time begins after it.
    const long idleStart = secondsAfter(idleLine, "the last run's idle time since ");
    EXPECT_EQ((idleStart - idleSince + 86400) % 86400, 1) << idleLine << "\n" << first;
    const std::string removed = " removed from the project as idle time (IDLE)";
    const std::string idleDiscard = lineWith(output, removed);
    ASSERT_EQ(idleDiscard.size(), kTimeWidth + removed.size()) << output;
    const long idle = secondsAfter(idleDiscard, "");
    EXPECT_GE(idle, kStep - 10) << output;
    EXPECT_LE(idle, kStep + 30) << output;
    EXPECT_EQ(output.find(removed, output.find(removed) + 1), std::string::npos) << "one idle discard\n" << output;

    // The rest is the resume's: from the end of that idle time, the downtime and a few seconds.
    const std::string resumed = "the last run ended without a stop; its tracking saved up to ";
    const std::string resume = lineWith(output, resumed);
    ASSERT_FALSE(resume.empty()) << output;
    EXPECT_EQ((secondsAfter(resume, resumed) - idleStart + 86400) % 86400, idle) << resume;
    const std::string kept = " is kept, and the ";
    const std::string notCountedText = resume.substr(resumed.size() + kTimeWidth + kept.size(), kTimeWidth);
    EXPECT_EQ(resume.substr(resumed.size() + kTimeWidth), resumeLineAfterSave(notCountedText, row.resumes)) << resume;
    const long notCounted = secondsAfter(notCountedText, "");
    EXPECT_GE(notCounted, row.later) << resume;
    EXPECT_LE(notCounted, row.later + 60) << resume;

    // The summary counts both apart.
    const std::string summary = lineWith(output, "\nrecorded: ");
    EXPECT_NE(summary.find(" (idle time " + idleDiscard.substr(0, kTimeWidth) + ", not counted after the last run " +
                           notCountedText + "); "),
              std::string::npos)
        << output;

    // The service's journal: the first run's blocks end at the idle start, the second run's begin at the restart
    // where it resumes; the one gap between them is the idle time and the time not counted, to the second. A
    // tracking the restart does not resume is started anew once the sign-in is over, a moment after the restart's
    // reading: those seconds nobody tracked.
    const std::vector<std::pair<ptime, ptime>> spans = receivedSpans(journal(environment.dataFolder()));
    std::vector<long> gaps;
    for (size_t i = 1; i < spans.size(); ++i) {
        EXPECT_LE(spans[i - 1].second, spans[i].first) << "received twice at " << spans[i].first;
        if (spans[i].first > spans[i - 1].second) gaps.push_back((spans[i].first - spans[i - 1].second).total_seconds());
    }
    ASSERT_EQ(gaps.size(), 1u) << output;
    if (row.resumes) {
        EXPECT_EQ(gaps.front(), idle + notCounted) << output;
    } else {
        EXPECT_GE(gaps.front(), idle + notCounted) << output;
        EXPECT_LE(gaps.front(), idle + notCounted + 10) << output;
    }
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Later, RunHostKilledWhileIdle,
                         ::testing::Values(Restart{"AnHour", 3600, true}, Restart{"SevenHours", 7 * 3600, false},
                                           Restart{"ThreeDays", 72 * 3600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
