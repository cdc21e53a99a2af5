// A helper beside the run host that cannot be started: missing, not executable, or ending before it begins serving.
// The run names the cause once, is not retried, stops its tracking in order and ends with exit code 1.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::HelperEnvironment;
using namespace run_test;

namespace {

struct HelperCase {
    const char* name;
    const char* script; // the helper's content; nullptr: there is none
    mode_t mode;
    bool started; // the system ran it: the line names its pid and how it ended
    const char* cause; // the end of the line
};

class RunHostHelperCannotStart : public ::testing::TestWithParam<HelperCase> {
protected:
    // The run host in a folder of its own, beside the row's helper.
    void SetUp() override
    {
        fs::create_directories(bin);
        boost::system::error_code error;
        fs::create_hard_link(runTool(), bin / "kestrion-run", error);
        if (error) fs::copy_file(runTool(), bin / "kestrion-run");
        const HelperCase& row = GetParam();
        if (row.script != nullptr) {
            testing_support::writeFile(helper, row.script);
            ASSERT_EQ(::chmod(helper.c_str(), row.mode), 0);
        }
    }

    HelperEnvironment environment;
    testing_service::DemoService demo{(environment.root.path() / "service").string(), false};
    fs::path bin = environment.root.path() / "bin";
    fs::path helper = bin / "KestrionHelper";
    ServiceRuns runs{demo, environment.root.path(), environment.dataFolder(), bin / "kestrion-run"};
};

TEST_P(RunHostHelperCannotStart, TheRunNamesTheCauseOnceAndEndsWithExitCodeOne)
{
    const HelperCase& row = GetParam();
    const int code = runs.start(1, "20")->waitExit(120s);
    const std::string output = runs.output(1);
    EXPECT_EQ(code, 1) << output;

    const std::string prefix = "the helper cannot be started: " + helper.string();
    const std::string line = lineWith(output, prefix);
    ASSERT_FALSE(line.empty()) << output;
    if (!row.started) {
        EXPECT_EQ(line, prefix + row.cause);
    } else {
        const std::string cause = row.cause;
        EXPECT_EQ(line.rfind(prefix + " (pid ", 0), 0u) << line;
        EXPECT_TRUE(line.size() > cause.size() && line.substr(line.size() - cause.size()) == cause) << line;
    }
    // Said once, and no helper was started again.
    EXPECT_EQ(output.find("the helper cannot be started", output.find(line) + line.size()), std::string::npos)
        << output;
    EXPECT_EQ(output.find("cannot start "), std::string::npos) << output;
    EXPECT_EQ(output.find("restarting"), std::string::npos) << output;
    const size_t started = output.find("started " + helper.string());
    EXPECT_EQ(started != std::string::npos, row.started) << output;
    if (started != std::string::npos) {
        EXPECT_EQ(output.find("started " + helper.string(), started + 1), std::string::npos) << output;
    }
    // The tracking stops in order after it.
    const size_t summary = output.find("\nrecorded: ", output.find(line));
    EXPECT_NE(summary, std::string::npos) << output;
    EXPECT_NE(output.find("\nstopped\n", summary), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, RunHostHelperCannotStart,
    ::testing::Values(HelperCase{"Missing", nullptr, 0, false, ": No such file or directory"},
                      HelperCase{"NotExecutable", "#!/bin/sh\nexit 0\n", 0644, false, ": Permission denied"},
                      HelperCase{"ExitsAtOnce", "#!/bin/sh\nexit 3\n", 0755, true,
                                 ") ended before it began serving: exit code 3"},
                      HelperCase{"KilledAtOnce", "#!/bin/sh\nkill -KILL $$\n", 0755, true,
                                 ") ended before it began serving: signal 9 (Killed)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
