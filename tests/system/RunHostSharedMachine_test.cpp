// The run host on a machine that other users share: a data folder someone else made or may write into is
// refused before anything is written, a link planted at its console file is not followed, and a second run on
// the same data folder (from another runtime folder) is refused without touching the live run.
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
using namespace run_test;

namespace {

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    return names;
}

// A run on the folder ends at once with exit code 1 and a text naming the folder and the cause; nothing in the
// folder changed.
void expectRunRefused(const HelperEnvironment& environment, const std::string& cause)
{
    const fs::path data = environment.dataFolder();
    const std::vector<std::string> before = namesIn(data);
    struct stat was {};
    ASSERT_EQ(::lstat(data.c_str(), &was), 0);
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "2");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", data.string()}, outputFile);
    EXPECT_EQ(run.waitExit(30s), 1);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_NE(output.find(data.string()), std::string::npos) << output;
    EXPECT_NE(output.find(cause), std::string::npos) << output;
    EXPECT_EQ(namesIn(data), before);
    struct stat is {};
    ASSERT_EQ(::lstat(data.c_str(), &is), 0);
    EXPECT_EQ(is.st_mode, was.st_mode);
    EXPECT_EQ(is.st_uid, was.st_uid);
}

TEST(RunHostSharedMachine, ADataFolderOthersMayWriteIntoIsRefusedBeforeAnythingIsWritten)
{
    HelperEnvironment environment;
    ::chmod(environment.dataFolder().c_str(), 0777);
    expectRunRefused(environment, "other users may write into it");
}

TEST(RunHostSharedMachine, ADataFolderOfAnotherUserIsRefusedBeforeAnythingIsWritten)
{
    testing_support::OtherUser other;
    std::string why;
    if (!testing_support::otherUser(other, why)) GTEST_SKIP() << why;
    HelperEnvironment environment;
    testing_support::giveTo(other, environment.dataFolder());
    expectRunRefused(environment, "it belongs to another user");
}

// The console file is the first the run writes: a link in its place is not followed, the file it points to
// keeps its content, and the run goes on with its lines on the terminal.
TEST(RunHostSharedMachine, ALinkAtTheConsoleFileIsNotFollowed)
{
    HelperEnvironment environment;
    const fs::path victim = environment.root.path() / "victim.txt";
    testing_support::writeFile(victim, "the victim's file");
    fs::create_directories(environment.dataFolder() / "logs");
    fs::create_symlink(victim, environment.dataFolder() / "logs" / "console.txt");
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "2");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    EXPECT_EQ(run.waitExit(120s), 0) << testing_support::readFile(outputFile);
    EXPECT_EQ(testing_support::readFile(victim), "the victim's file");
    EXPECT_TRUE(fs::is_symlink(environment.dataFolder() / "logs" / "console.txt"));
}

// Two runs on one data folder, each with its own runtime folder (so the helper's segment does not tell them
// apart): the second is refused at start-up, names the folder, and neither takes the live run for a crash nor
// changes its files; no error report reaches the service.
TEST(RunHostSharedMachine, ASecondRunOnTheDataFolderIsRefusedAndTheLiveRunLosesNothing)
{
    HelperEnvironment environment;
    const fs::path data = environment.dataFolder();
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "40");
    const fs::path firstFile = environment.root.path() / "first.txt";
    Child first({runTool().string(), "--dataPath", data.string()}, firstFile);
    const auto firstOutput = [&] { return testing_support::readFile(firstFile); };
    ASSERT_TRUE(eventually([&] { return firstOutput().find("[2] ") != std::string::npos; }, 60s)) << firstOutput();
    const std::string consoleBefore = testing_support::readFile(data / "logs" / "console.txt");
    const std::string logBefore = testing_support::readFile(data / "logs" / "kestrion.log");

    const fs::path secondFile = environment.root.path() / "second.txt";
    {
        testing_support::TempDir otherRuntime;
        testing_support::ScopedEnv compat("KESTRION_COMPAT_ROOT", otherRuntime.path().string());
        Child second({runTool().string(), "--dataPath", data.string()}, secondFile);
        EXPECT_EQ(second.waitExit(30s), 1);
    }
    const std::string refusal = testing_support::readFile(secondFile);
    EXPECT_NE(refusal.find("the data folder " + data.string() + " is in use by another run"), std::string::npos)
        << refusal;
    EXPECT_EQ(testing_support::readFile(data / "kestrion.pid"), "PID") << "the second run left its marker";
    EXPECT_EQ(testing_support::readFile(data / "logs" / "console.txt").rfind(consoleBefore, 0), 0u);
    EXPECT_EQ(testing_support::readFile(data / "logs" / "kestrion.log").rfind(logBefore, 0), 0u);
    EXPECT_FALSE(fs::exists(data / "logs" / "error.log")) << "the live run was taken for a crash";

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(first.waitExit(60s), 0) << firstOutput();
    for (const nlohmann::json& line : journal(data))
        EXPECT_EQ(line.dump().find("error_report"), std::string::npos) << line.dump();
}

} // namespace
