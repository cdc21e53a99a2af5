// The run host on a machine that other users share: a data folder someone else made or may write into is
// refused before anything is written, and a link planted at its console file is not followed.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "common/OtherUser.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using system_test::waitUntil;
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

} // namespace
