// The run host when its runtime folder fails it mid-run: a helper that must be started again while the folder is
// gone (as a logout under nohup leaves it), open to others or another user's stops the run as any other stop
// does (tracking stopped, the last upload, the summary), naming the folder and why.
#include "HelperProcess.h"
#include "common/Eventually.h"
#include "RunHostSupport.h"

#include "common/OtherUser.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using testing_support::ScopedEnv;
using namespace run_test;

namespace {

enum class Change { Removed, OpenToOthers, AnotherUsers };

struct RestartCase {
    const char* name;
    Change change;
    const char* cause; // after the folder's name (for a removed folder, the folder above it follows)
};

class RunHostHelperRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RunHostHelperRestart, RefusedStopsTheRunWithItsSummary)
{
    const RestartCase& row = GetParam();
    testing_support::OtherUser other;
    if (row.change == Change::AnotherUsers) {
        std::string why;
        if (!testing_support::otherUser(other, why)) GTEST_SKIP() << why;
    }
    HelperEnvironment environment;
    const fs::path session = environment.root.path() / "session"; // the session's XDG_RUNTIME_DIR
    fs::create_directories(session);
    ASSERT_EQ(::chmod(session.c_str(), 0700), 0);
    const fs::path runtime = session / "kestrion";
    ScopedEnv compat("KESTRION_COMPAT_ROOT", "");
    ScopedEnv xdg("XDG_RUNTIME_DIR", session.string());
    ScopedEnv display("DISPLAY", "");
    ScopedEnv seconds("KESTRION_RUN_SECONDS", "300");
    const fs::path outputFile = environment.root.path() / "run.txt";
    const auto output = [&] { return testing_support::readFile(outputFile); };
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    ASSERT_TRUE(eventually([&] { return lastShownTracked(output()) >= 2; }, 90s)) << output();
    const pid_t helper = helperPid(output());
    ASSERT_GT(helper, 0) << output();

    switch (row.change) {
    case Change::Removed: fs::remove_all(session); break;
    case Change::OpenToOthers: ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0); break;
    case Change::AnotherUsers: testing_support::giveTo(other, runtime); break;
    }
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    EXPECT_EQ(run.waitExit(60s), 1) << output();

    std::string cause = row.cause;
    if (row.change == Change::Removed) cause += session.string() + ", does not exist";
    const std::string text = output();
    const std::vector<std::string> expected = {
        "helper " + std::to_string(helper) + " ended without stopping; restarting\n",
        "the helper cannot be started again: the runtime folder " + runtime.string() +
            " (in XDG_RUNTIME_DIR) cannot hold the runtime objects: " + cause + "\n",
        "stopping: tracked ",
        "recorded: ",
        ", still queued 0;",
        "\nstopped\n",
    };
    size_t from = 0;
    for (const std::string& line : expected) {
        const size_t at = text.find(line, from);
        ASSERT_NE(at, std::string::npos) << "\"" << line << "\" in\n" << text;
        from = at + line.size();
    }
    EXPECT_EQ(text.find("terminate called"), std::string::npos) << text;
    // The service heard the stop last.
    std::string lastState;
    for (const nlohmann::json& line : journal(environment.dataFolder()))
        if (line["path"] == "/api/v1/client/tracking_state" && acknowledged(line))
            lastState = line["body"].get<std::string>();
    EXPECT_FALSE(lastState.empty()) << text;
    EXPECT_EQ(lastState.find("project_id"), std::string::npos) << "the service was told last: " << lastState;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RunHostHelperRestart,
    ::testing::Values(RestartCase{"RemovedAsALogoutDoes", Change::Removed,
                                  "it cannot be made: the folder above it, "},
                      RestartCase{"OpenToOthers", Change::OpenToOthers, "others may write into it"},
                      RestartCase{"AnotherUsers", Change::AnotherUsers, "it belongs to another user"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
