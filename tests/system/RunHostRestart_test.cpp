// A run killed in the middle and started again on the same data folder: the demo service keeps its address and
// its journal, so the second run finds the first one's account and uploads what the first one tracked. A run
// that a signal asks to stop (Ctrl-C, a closing terminal, Ctrl-\) stops as asked and leaves nothing to resume,
// also when it comes before tracking began; a signal ignored at the start (nohup's SIGHUP, a script's background
// job's SIGINT) ends nothing, and the run names what does stop it.
#include "HelperProcess.h"
#include "common/Eventually.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/TempDir.h"
#include "storage/QueueRemovalLog.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using namespace run_test;

namespace {

// The "local service https://127.0.0.1:<port>" line's address.
std::string serviceAddress(const std::string& output)
{
    const std::string marker = "local service ";
    const size_t at = output.find(marker);
    return at == std::string::npos
        ? ""
        : output.substr(at + marker.size(), output.find(' ', at + marker.size()) - at - marker.size());
}

// The width of a time the run host writes (hh:mm:ss).
constexpr size_t timeWidth = 8;

long stoppedAfter(const std::string& output) { return secondsAfter(output, "stopping: tracked "); }

// Starts a run on the environment's data folder (for up to 300 s), sends it the signal once its status lines show
// the seconds tracked, and waits for its end: its exit code (as waitExit gives it), -1 when it never showed them.
int signalledRun(const HelperEnvironment& environment, const fs::path& outputFile, long tracked, int signal,
                 std::chrono::seconds wait)
{
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "300");
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    if (!eventually([&] { return lastShownTracked(testing_support::readFile(outputFile)) >= tracked; }, 90s)) return -1;
    if (::kill(run.pid(), signal) != 0) return -1;
    return run.waitExit(wait);
}

// Starts a run on the environment's data folder, kills it once its status lines show 12 s tracked, and waits
// until its helper has followed it.
void killedRun(const HelperEnvironment& environment, const fs::path& outputFile)
{
    const auto output = [&] { return testing_support::readFile(outputFile); };
    ASSERT_EQ(signalledRun(environment, outputFile, 12, SIGKILL, 10s), 128 + SIGKILL) << output();
    const pid_t helper = helperPid(output());
    ASSERT_GT(helper, 0) << output();
    ASSERT_TRUE(eventually([&] { return ::kill(helper, 0) != 0; }, 15s)) << "the helper follows its killed parent";
}

// The lines of the data folder's agent logs (rotated ones included) that hold the text.
long logLinesWith(const fs::path& dataFolder, const std::string& text)
{
    long count = 0;
    for (fs::directory_iterator it(dataFolder / "logs"), end; it != end; ++it) {
        if (it->path().filename().string().rfind("kestrion.", 0) != 0) continue;
        std::istringstream lines(testing_support::readFile(it->path()));
        for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// How long after a kill the next run starts on its data folder: its clock that much ahead, by libfaketime (empty:
// the real clock, at once); at or past the discard threshold the last run's tracking does not resume.
struct RestartLater {
    const char* name;
    const char* offset;
    long seconds;
    bool resumes;
};

void PrintTo(const RestartLater& row, std::ostream* out) { *out << row.name; }

class RunHostRestart : public ::testing::TestWithParam<RestartLater> {};

// The next run uploads the blocks the killed one had saved, whatever the time between, and says where they end and
// that the time since is not counted, which its summary counts apart from idle time; it resumes that tracking only
// below the discard threshold, and says so when it does not.
TEST_P(RunHostRestart, AKilledRunsTimeIsUploadedByTheNextRun)
{
    const RestartLater& row = GetParam();
    if (*row.offset != '\0') {
        if (!FakeClock::unavailable().empty()) GTEST_SKIP() << FakeClock::unavailable();
        ASSERT_TRUE(fs::exists(FakeClock::library())) << "scripts/install-deps installs libfaketime";
    }
    HelperEnvironment environment;
    const fs::path firstFile = environment.root.path() / "first.txt";
    const auto firstOutput = [&] { return testing_support::readFile(firstFile); };
    ASSERT_NO_FATAL_FAILURE(killedRun(environment, firstFile));
    const std::vector<nlohmann::json> before = journal(environment.dataFolder());
    const long uploadedBefore = trackedSeconds(before);

    const fs::path secondFile = environment.root.path() / "second.txt";
    {
        std::optional<FakeClock> later;
        if (*row.offset != '\0') later.emplace(row.offset);
        testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "8");
        Child second({runTool().string(), "--dataPath", environment.dataFolder().string()}, secondFile);
        ASSERT_EQ(second.waitExit(120s), 0) << testing_support::readFile(secondFile);
    }
    const std::string output = testing_support::readFile(secondFile);
    ASSERT_FALSE(serviceAddress(firstOutput()).empty()) << firstOutput();
    EXPECT_EQ(serviceAddress(output), serviceAddress(firstOutput())) << "the demo service keeps its port";

    // The journal keeps the first run's lines, and the second run's uploads carry both runs' time, each
    // activity acknowledged once.
    const std::vector<nlohmann::json> lines = journal(environment.dataFolder());
    ASSERT_GT(lines.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), lines.begin()));
    std::set<std::string> bodies;
    for (const nlohmann::json& line : lines) {
        if (line["path"] == "/api/v1/activities" && acknowledged(line)) {
            EXPECT_TRUE(bodies.insert(line["body"].get<std::string>()).second) << "acknowledged twice: " << line;
        }
    }
    const long secondTracked = stoppedAfter(output);
    ASSERT_GT(secondTracked, 0) << output;
    const long uploadedAfter =
        trackedSeconds(std::vector<nlohmann::json>(lines.begin() + long(before.size()), lines.end()));
    // The first run is known to have tracked up to its last saved copy (at least every 10 s): that much of its
    // time arrives, and nothing of the time it was down.
    const long firstShown = lastShownTracked(firstOutput());
    EXPECT_GE(uploadedBefore + uploadedAfter, firstShown - 10 + secondTracked)
        << "the first run's saved seconds, and the second's\n"
        << output;
    EXPECT_LE(uploadedBefore + uploadedAfter, firstShown + 1 + secondTracked) << "no second it was down\n" << output;

    // The second run says what its resume kept, before its status lines: the time since the first run's last save,
    // which the clock's lead makes up for the most part.
    const std::string resumed = "the last run ended without a stop; its tracking saved up to ";
    const size_t resumeLine = output.find(resumed);
    ASSERT_NE(resumeLine, std::string::npos) << output;
    EXPECT_LT(resumeLine, output.find("\n[1] ")) << output;
    const std::string resume = output.substr(resumeLine, output.find('\n', resumeLine) - resumeLine);
    const std::string kept = " is kept, and the ";
    const std::string notCounted = resume.substr(resumed.size() + timeWidth + kept.size(), timeWidth);
    EXPECT_EQ(resume.substr(resumed.size() + timeWidth),
              kept + notCounted + " since then are not counted: no run is known to have tracked them" +
                  (row.resumes ? ""
                               : "; its tracking does not resume: that is 06:00:00 or more "
                                 "(activity.resume_threshold.discard)"))
        << resume;
    EXPECT_GE(secondsAfter(notCounted, ""), row.seconds) << resume;
    EXPECT_LE(secondsAfter(notCounted, ""), row.seconds + 90) << resume;
    // The summary counts that time as the resume's, and no idle time.
    EXPECT_EQ(output.find("idle time"), std::string::npos) << output;
    EXPECT_NE(lineWith(output, "\nrecorded: ")
                  .find(", discarded: " + notCounted + " (not counted after the last run " + notCounted + "); "),
              std::string::npos)
        << output;
    // The tracking goes on as the resumed one, or as a new one started by the run.
    std::string started;
    std::istringstream audit(testing_support::readFile(environment.dataFolder() / "logs" / "audit.log"));
    for (std::string line; std::getline(audit, line);)
        if (line.find("Tracking Started: ") != std::string::npos) started = line;
    EXPECT_NE(started.find(row.resumes ? " by [RESUMED]" : " by [USER]"), std::string::npos) << started;
    // The stop's block ends when the stop comes, a moment after the line that says it.
    const long recorded = secondsAfter(output, "recorded: ");
    EXPECT_GE(recorded, secondTracked) << output;
    EXPECT_LE(recorded, secondTracked + 1) << output;
    // The service received that, and the blocks the first run had recorded but not uploaded.
    EXPECT_GE(uploadedAfter, recorded) << output;
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Later, RunHostRestart,
                         ::testing::Values(RestartLater{"RightAway", "", 0, true},
                                           RestartLater{"SevenHoursLater", "+7h", 7 * 3600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run killed in the middle and started again on a clock set an hour back (libfaketime moves the clock of the
// run and its helper; their waits keep the real monotonic clock): the time since the last run's last save cannot
// be measured, and the resume says so in place of a count, and records none of it.
TEST(RunHost, ARestartOnAClockBehindTheLastSaveSaysHowLongItLastedCannotBeTold)
{
    if (!FakeClock::unavailable().empty()) GTEST_SKIP() << FakeClock::unavailable();
    ASSERT_TRUE(fs::exists(FakeClock::library())) << "scripts/install-deps installs libfaketime";
    HelperEnvironment environment;
    const fs::path firstFile = environment.root.path() / "first.txt";
    const auto firstOutput = [&] { return testing_support::readFile(firstFile); };
    ASSERT_NO_FATAL_FAILURE(killedRun(environment, firstFile));
    const long uploadedBefore = trackedSeconds(journal(environment.dataFolder()));
    const size_t linesBefore = journal(environment.dataFolder()).size();

    const fs::path secondFile = environment.root.path() / "second.txt";
    {
        const FakeClock back("-1h");
        testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "8");
        Child second({runTool().string(), "--dataPath", environment.dataFolder().string()}, secondFile);
        ASSERT_EQ(second.waitExit(120s), 0) << testing_support::readFile(secondFile);
    }
    // The faked clock leaves the agent's waits as long as they are: a work item of a day's repeat sleeps once a run.
    EXPECT_LE(logLinesWith(environment.dataFolder(), "Repeat Sleeping for 86400"), 2);
    const std::string output = testing_support::readFile(secondFile);
    const std::string resumed = "the last run ended without a stop; its tracking saved up to ";
    const std::string line = lineWith(output, resumed);
    ASSERT_FALSE(line.empty()) << output;
    const std::string behind = " is kept, and the time since then is not counted: the clock reads ";
    ASSERT_EQ(line.substr(resumed.size() + timeWidth, behind.size()), behind) << line;
    // What the last run's own readings measure after that save, a few seconds at most, may be named beside.
    const std::string cannot = ", behind that save, so how long it lasted cannot be told";
    const std::string tail = line.substr(resumed.size() + timeWidth + behind.size() + timeWidth);
    ASSERT_EQ(tail.substr(0, cannot.size()), cannot) << line;
    if (tail.size() > cannot.size()) {
        const std::string measure = " (the last run's own readings measure ";
        EXPECT_EQ(tail.substr(cannot.size(), measure.size()), measure) << line;
        EXPECT_EQ(tail.substr(cannot.size() + measure.size() + timeWidth), " of it)") << line;
        EXPECT_LE(secondsAfter(tail, measure), 12) << line;
    }
    // The clock reads an hour less than the real time, which is at most a minute past that save.
    const long saved = secondsAfter(line, resumed), reads = secondsAfter(line, "the clock reads ");
    const long back = (saved - reads + 86400) % 86400;
    EXPECT_GE(back, 3600 - 60) << line;
    EXPECT_LE(back, 3600) << line;

    // Nothing of the time it was down is recorded: the service received the first run's saved seconds (up to its
    // last shown second) and the second run's tracking.
    const std::vector<nlohmann::json> lines = journal(environment.dataFolder());
    ASSERT_GE(lines.size(), linesBefore);
    const long uploadedAfter =
        trackedSeconds(std::vector<nlohmann::json>(lines.begin() + long(linesBefore), lines.end()));
    const long secondTracked = stoppedAfter(output);
    ASSERT_GT(secondTracked, 0) << output;
    EXPECT_LE(uploadedBefore + uploadedAfter, lastShownTracked(firstOutput()) + 1 + secondTracked) << output;
    EXPECT_GE(uploadedBefore + uploadedAfter, lastShownTracked(firstOutput()) - 10 + secondTracked) << output;
}

// A signal that asks the run to end while it tracks, as a terminal sends it.
struct StopSignal {
    const char* name;
    int number;
};

class RunHostStopSignal : public ::testing::TestWithParam<StopSignal> {};

TEST_P(RunHostStopSignal, StopsTrackingAndLeavesNothingToResume)
{
    HelperEnvironment environment;
    const fs::path firstFile = environment.root.path() / "first.txt";
    ASSERT_EQ(signalledRun(environment, firstFile, 3, GetParam().number, 60s), 0)
        << testing_support::readFile(firstFile);
    const std::string output = testing_support::readFile(firstFile);
    const long tracked = stoppedAfter(output);
    EXPECT_GE(tracked, 3) << output;
    EXPECT_GE(secondsAfter(output, "recorded: "), tracked) << output;
    EXPECT_LE(secondsAfter(output, "recorded: "), tracked + 1) << "the stop comes a moment after its line\n" << output;
    EXPECT_NE(output.find(", still queued 0;"), std::string::npos) << "the last upload went out\n" << output;
    EXPECT_NE(output.find("\nstopped\n"), std::string::npos) << output;
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>());

    const fs::path secondFile = environment.root.path() / "second.txt";
    {
        testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "2");
        Child second({runTool().string(), "--dataPath", environment.dataFolder().string()}, secondFile);
        ASSERT_EQ(second.waitExit(120s), 0) << testing_support::readFile(secondFile);
    }
    const std::string next = testing_support::readFile(secondFile);
    EXPECT_EQ(next.find("ended without a stop"), std::string::npos) << next;
    EXPECT_EQ(next.find("resumed from the last run"), std::string::npos) << next;
}

INSTANTIATE_TEST_SUITE_P(Signals, RunHostStopSignal,
                         ::testing::Values(StopSignal{"Interrupt", SIGINT}, StopSignal{"HangUp", SIGHUP},
                                           StopSignal{"Quit", SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal ignored at the start stays ignored: nohup starts the run with SIGHUP ignored, so a terminal that closes
// ends nothing; a script's background job (`kestrion-run &`) with SIGINT and SIGQUIT ignored, so Ctrl-C ends
// nothing, and the run names what does stop it (its kill, with its id). The run tracks on through that signal until
// another one stops it as any stop does.
struct IgnoredSignal {
    const char* name;
    std::vector<std::string> prefix; // what starts the run, before its program
    int ignored;
    const char* stops; // the line that tells what stops the run, with "PID" for its id
};

class RunHostIgnoredSignal : public ::testing::TestWithParam<IgnoredSignal> {};

TEST_P(RunHostIgnoredSignal, TracksOnThroughItAndNamesWhatStopsTheRun)
{
    const IgnoredSignal& row = GetParam();
    HelperEnvironment environment;
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "300");
    const fs::path outputFile = environment.root.path() / "run.txt";
    const auto output = [&] { return testing_support::readFile(outputFile); };
    std::vector<std::string> command = row.prefix;
    command.insert(command.end(), {runTool().string(), "--dataPath", environment.dataFolder().string()});
    Child run(command, outputFile);
    ASSERT_TRUE(eventually([&] { return lastShownTracked(output()) >= 2; }, 90s)) << output();
    std::string stops = row.stops;
    if (const size_t at = stops.find("PID"); at != std::string::npos) stops.replace(at, 3, std::to_string(run.pid()));
    EXPECT_NE(output().find("\n" + stops + "\n"), std::string::npos) << output();
    ASSERT_EQ(::kill(run.pid(), row.ignored), 0);
    const long shown = lastShownTracked(output());
    EXPECT_TRUE(eventually([&] { return lastShownTracked(output()) >= shown + 3; }, 30s)) << "tracked on\n" << output();
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    EXPECT_EQ(run.waitExit(60s), 0) << output();
    EXPECT_GE(stoppedAfter(output()), shown + 3) << output();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RunHostIgnoredSignal,
    ::testing::Values(IgnoredSignal{"NohupWhenTheTerminalCloses",
                                    {"/usr/bin/nohup"},
                                    SIGHUP,
                                    "Ctrl-C stops (or 300 s); the helper follows its parent."},
                      IgnoredSignal{
                          "ABackgroundJobOfAScriptOnCtrlC",
                          {"/bin/sh", "-c", "trap '' INT QUIT; exec \"$0\" \"$@\""},
                          SIGINT,
                          "kill PID stops (or 300 s; Ctrl-C does not: SIGINT was ignored at the start); the helper "
                          "follows its parent."}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop asked while the run signs in, before tracking began (its account, and so its projects, are in the data
// folder from an earlier run): no tracking starts, or one that did ends as any other does, with its summary and
// the last upload. The service is not left believing that the user tracks.
TEST(RunHost, AStopAskedDuringTheSignInLeavesNothingTracking)
{
    HelperEnvironment environment;
    std::atomic<pid_t> signingIn{-1};
    testing_service::DemoService demo((environment.root.path() / "service").string(), false);
    testing_support::ScopedEnv server("KESTRION_SERVER", demo.url());
    testing_support::ScopedEnv user("KESTRION_USER", testing_service::DemoService::kEmail);
    testing_support::ScopedEnv password("KESTRION_PASSWORD", testing_service::DemoService::kPassword);
    {
        testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "2");
        Child first({runTool().string(), "--dataPath", environment.dataFolder().string()},
                    environment.root.path() / "first.txt");
        ASSERT_EQ(first.waitExit(120s), 0) << testing_support::readFile(environment.root.path() / "first.txt");
    }
    // The stop comes while the sign-in's answer is on its way.
    demo.service().on("POST", "/api/v1/auth",
                      [answer = demo.service().handlerOf("POST", "/api/v1/auth"),
                       &signingIn](const testing_service::RecordedRequest& request) {
                          if (eventually([&] { return signingIn.load() > 0; }, 10s)) ::kill(signingIn.load(), SIGTERM);
                          std::this_thread::sleep_for(500ms);
                          return answer(request);
                      });
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "300");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    signingIn = run.pid();
    EXPECT_EQ(run.waitExit(120s), 0);
    const std::string output = testing_support::readFile(outputFile);
    ASSERT_NE(output.find("signed in as "), std::string::npos) << output;
    // A run that stops before it tracks does not tell how to stop it.
    if (const size_t stopped = output.find("stopped before tracking started"); stopped != std::string::npos) {
        EXPECT_EQ(output.find("Ctrl-C stops", stopped), std::string::npos) << output;
    }
    if (output.find("tracking project ") != std::string::npos) {
        EXPECT_NE(output.find("stopping: tracked "), std::string::npos) << output;
        EXPECT_NE(output.find(", still queued 0;"), std::string::npos) << "the last upload went out\n" << output;
    }
    std::string lastState;
    for (const nlohmann::json& line : journal(environment.root.path()))
        if (line["path"] == "/api/v1/client/tracking_state" && acknowledged(line))
            lastState = line["body"].get<std::string>();
    EXPECT_EQ(lastState.find("project_id"), std::string::npos) << "the service was told last: " << lastState << "\n"
                                                               << output;
}

// The copies of records that a run's saved state kept for their queue, damaged before the next start: that start
// cannot read them, drops them, and says so at the sign-in.
TEST(RunHost, DamagedRecordsTheLastRunsStateKeptAreNamedAtTheNextStart)
{
    HelperEnvironment environment;
    const auto run = [&](const fs::path& outputFile) {
        testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "2");
        Child child({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
        return child.waitExit(120s);
    };
    const fs::path firstFile = environment.root.path() / "first.txt";
    ASSERT_EQ(run(firstFile), 0) << testing_support::readFile(firstFile);
    // The profile's folder: data/<server>/<profile>/, which holds the state.
    fs::path profile;
    for (fs::recursive_directory_iterator it(environment.dataFolder() / "data"), end; it != end; ++it)
        if (it->path().filename() == "state.json") profile = it->path().parent_path();
    ASSERT_FALSE(profile.empty());
    // An entry for the activity blocks that follows the queue's file as it is, with records that are no archive.
    const fs::path queue = profile / "ActivityData.xml";
    const std::string content = fs::exists(queue) ? testing_support::readFile(queue) : std::string();
    nlohmann::json state = nlohmann::json::parse(testing_support::readFile(profile / "state.json"));
    state["queue_tails"]["ActivityData"] = {{"after", Kestrion::QueueRemovalLog::Digest(content)},
                                            {"removed", "0"},
                                            {"from", "0"},
                                            {"records", "<boost_serialization>"}};
    testing_support::writeFile(profile / "state.json", state.dump(4));

    const fs::path secondFile = environment.root.path() / "second.txt";
    ASSERT_EQ(run(secondFile), 0) << testing_support::readFile(secondFile);
    const std::string output = testing_support::readFile(secondFile);
    const std::string told = "the copies of activity blocks that the last run's saved state kept are damaged and "
                             "were dropped: those records are lost (see the log)\n";
    const size_t at = output.find(told);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(told, at + 1), std::string::npos) << "said once\n" << output;
    EXPECT_LT(at, output.find("\n[1] ")) << "at the sign-in\n" << output;
}

} // namespace
