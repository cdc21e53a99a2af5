// The run host against a service that takes the connection and never answers: a stop (SIGTERM) during the sign-in
// ends the run within seconds as a stop asked before tracking began, on both ways in (password, and the stored
// token else the browser); and a sign-in that fails that way without a stop, or against a service that closes each
// connection without a reply, asks the service once and says that it did not answer (libfaketime steps the run's
// clock past the watchdog's minute of silence).
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "common/SilentListener.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::ScopedEnv;
using namespace run_test;

namespace {

// A run of the host signing in to the silent service, with the password (empty: the stored token, else the
// browser, which no display opens), for up to 300 s.
class SilentRun {
public:
    SilentRun(const HelperEnvironment& environment, const testing_support::SilentListener& silent,
              const std::string& password)
        : server_("KESTRION_SERVER", silent.url()), password_("KESTRION_PASSWORD", password),
          outputFile_(environment.root.path() / "run.txt"),
          run_({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile_)
    {}
    Child& child() { return run_; }
    std::string output() const { return testing_support::readFile(outputFile_); }

private:
    ScopedEnv server_;
    ScopedEnv user_{"KESTRION_USER", "ann@example.test"};
    ScopedEnv password_;
    ScopedEnv seconds_{"KESTRION_RUN_SECONDS", "300"};
    ScopedEnv display_{"DISPLAY", ""};
    fs::path outputFile_;
    Child run_;
};

struct Way {
    const char* name;
    const char* password;
};

class RunHostSignInStop : public ::testing::TestWithParam<Way> {};

TEST_P(RunHostSignInStop, EndsTheRunWithinSecondsAsAStopBeforeTracking)
{
    HelperEnvironment environment;
    testing_support::SilentListener silent;
    SilentRun run(environment, silent, GetParam().password);
    // The sign-in's request is out: its transfer waits for the answer.
    ASSERT_TRUE(silent.waitForRequests(1, 60s)) << run.output();
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(run.child().pid(), SIGTERM), 0);
    const int exitCode = run.child().waitExit(30s);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    const std::string output = run.output();
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_LT(took, 10s) << took.count() << " ms from the signal to the exit\n" << output;
    const size_t stopped = output.find("stopped before tracking started\n");
    ASSERT_NE(stopped, std::string::npos) << output;
    EXPECT_EQ(output.find("sign-in failed"), std::string::npos) << output;
    EXPECT_EQ(output.find("waiting for the sign-in and the start of tracking to end"), std::string::npos) << output;
    EXPECT_EQ(output.find("Ctrl-C stops"), std::string::npos) << output;
    EXPECT_EQ(output.find("\n[1] "), std::string::npos) << "no status line\n" << output;
    EXPECT_NE(output.find("\nstopped\n", stopped), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Ways, RunHostSignInStop,
                         ::testing::Values(Way{"Password", "secret"}, Way{"TokenElseBrowser", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Unanswered {
    const char* name;
    const char* password;
    testing_support::SilentListener::Ending ending;
    const char* expected; // the line that names the failure
};

class RunHostUnanswered : public ::testing::TestWithParam<Unanswered> {};

struct SteppedClock {
    explicit SteppedClock(const fs::path& file) : clock(FakeClock::steppable(file)) {}
    FakeClock clock;
};

// The service takes each connection and leaves it without a byte back: silent past the watchdog's minute (the clock
// steps on by two minutes once a request is out), or closed at once. The sign-in asks it once and fails saying so.
TEST_P(RunHostUnanswered, SaysTheServiceDidNotAnswer)
{
    using Ending = testing_support::SilentListener::Ending;
    const bool silentForAMinute = GetParam().ending == Ending::Never;
    if (silentForAMinute && !FakeClock::unavailable().empty()) GTEST_SKIP() << FakeClock::unavailable();
    if (silentForAMinute) {
        ASSERT_TRUE(fs::exists(FakeClock::library())) << "scripts/install-deps installs libfaketime";
    }
    HelperEnvironment environment;
    testing_support::SilentListener silent(GetParam().ending);
    std::optional<SteppedClock> clock; // the run's, before the run starts
    if (silentForAMinute) clock.emplace(environment.root.path() / "clock");
    SilentRun run(environment, silent, GetParam().password);
    int exitCode = -1;
    const auto end = std::chrono::steady_clock::now() + 90s;
    for (int stepped = 0; exitCode == -1 && std::chrono::steady_clock::now() < end;) {
        if (clock && silent.requests() > stepped) clock->clock.set("+" + std::to_string(2 * ++stepped) + "m");
        exitCode = run.child().waitExit(100ms);
    }
    const std::string output = run.output();
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_NE(output.find(GetParam().expected), std::string::npos) << output;
    EXPECT_EQ(output.find("cannot be reached"), std::string::npos) << output;
    EXPECT_EQ(silent.requests(), 1) << "requests the service took\n" << output;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RunHostUnanswered,
    ::testing::Values(
        Unanswered{"Password", "secret", testing_support::SilentListener::Ending::Never,
                   "sign-in failed: the service did not answer: the connection was taken and nothing came back for 60 "
                   "s\n"},
        Unanswered{"TokenElseBrowser", "", testing_support::SilentListener::Ending::Never,
                   "/.well-known/openid-configuration (the service did not answer: the connection was taken and "
                   "nothing came back for 60 s)\n"},
        Unanswered{"PasswordClosed", "secret", testing_support::SilentListener::Ending::HangUp,
                   "sign-in failed: the service did not answer: the connection was taken and closed without a "
                   "reply\n"},
        Unanswered{"TokenElseBrowserClosed", "", testing_support::SilentListener::Ending::HangUp,
                   "/.well-known/openid-configuration (the service did not answer: the connection was taken and "
                   "closed without a reply)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
