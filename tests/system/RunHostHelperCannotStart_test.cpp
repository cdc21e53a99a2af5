// A helper beside the run host that cannot be started: missing, not executable, ending before it begins serving, or
// ending again and again as soon as it began. The run names the cause once, starts it no more, stops its tracking
// in order and ends with exit code 1.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/TempDir.h"
#include "helper/HelperSharedData.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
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
    int starts; // the helpers the run started; with any, the line names the last one's pid and how it ended
    const char* cause; // the end of the line
};

// A helper that marks itself running in the segment, then crashes; its third start first serves 32 s when asked.
std::string servesThenCrashes(bool thirdServesAWhile)
{
    return std::string("#!/bin/sh\n") +
        "start=$(($(cat \"$0.starts\" 2>/dev/null || echo 0) + 1))\necho $start > \"$0.starts\"\n" +
        "printf '\\001\\000\\000\\000' | dd of=\"$KESTRION_COMPAT_ROOT/run/KestrionHelper.shm\" bs=1 seek=" +
        std::to_string(offsetof(HelperSharedData, state)) + " conv=notrunc status=none\n" +
        (thirdServesAWhile ? "[ $start -eq 3 ] && sleep 32\n" : "") + "kill -SEGV $$\n";
}
const std::string crashesServing = servesThenCrashes(false);
const std::string crashesServingButOnce = servesThenCrashes(true);

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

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
    const int code = runs.start(1, "90")->waitExit(120s);
    const std::string output = runs.output(1);
    EXPECT_EQ(code, 1) << output;

    const std::string prefix =
        std::string("the helper cannot be started") + (row.starts > 1 ? " again: " : ": ") + helper.string();
    const std::string line = lineWith(output, prefix);
    ASSERT_FALSE(line.empty()) << output;
    if (row.starts == 0) {
        EXPECT_EQ(line, prefix + row.cause);
    } else {
        const std::string cause = row.cause;
        EXPECT_EQ(line.rfind(prefix + " (pid ", 0), 0u) << line;
        EXPECT_TRUE(line.size() > cause.size() && line.substr(line.size() - cause.size()) == cause) << line;
    }
    // Said once, and no helper was started after it.
    EXPECT_EQ(occurrences(output, "the helper cannot be started"), 1u) << output;
    EXPECT_EQ(output.find("cannot start "), std::string::npos) << output;
    EXPECT_EQ(occurrences(output, "started " + helper.string()), static_cast<size_t>(row.starts)) << output;
    EXPECT_EQ(occurrences(output, "; restarting\n"), static_cast<size_t>(std::max(row.starts - 1, 0))) << output;
    if (row.starts > 0) {
        EXPECT_GT(output.find(line), output.rfind("started " + helper.string())) << output;
    }
    // The tracking stops in order after it; where the line came before the tracking started (the projects not yet
    // arrived), the run says it stopped before that.
    const size_t after = output.find(line);
    const size_t summary = output.find("\nrecorded: ", after);
    const size_t early = output.find("\nstopped before tracking started\n", after);
    EXPECT_NE(summary == std::string::npos, early == std::string::npos) << output;
    EXPECT_NE(output.find("\nstopped\n", std::min(summary, early)), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, RunHostHelperCannotStart,
    ::testing::Values(HelperCase{"Missing", nullptr, 0, 0, ": No such file or directory"},
                      HelperCase{"NotExecutable", "#!/bin/sh\nexit 0\n", 0644, 0, ": Permission denied"},
                      HelperCase{"ExitsAtOnce", "#!/bin/sh\nexit 3\n", 0755, 1,
                                 ") ended before it began serving: exit code 3"},
                      HelperCase{"KilledAtOnce", "#!/bin/sh\nkill -KILL $$\n", 0755, 1,
                                 ") ended before it began serving: signal 9 (Killed)"},
                      HelperCase{"CrashesOnceServing", crashesServing.c_str(), 0755, 3,
                                 ") ended 3 times in a row within 30 s of its start, the last time with signal 11 "
                                 "(Segmentation fault)"},
                      // The third served long enough to be started again as after any end: three more follow.
                      HelperCase{"CrashesOnceServingButOnceServesAWhile", crashesServingButOnce.c_str(), 0755, 6,
                                 ") ended 3 times in a row within 30 s of its start, the last time with signal 11 "
                                 "(Segmentation fault)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
