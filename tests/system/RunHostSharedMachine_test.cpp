// The run host on a machine that other users share: a data folder someone else made, may write into or could
// replace (through a folder, a group, an ACL or a link above it) is refused before anything is written, a link planted at
// its console file is not followed, the password is in no environment once read, and a second run on the same
// data folder (from another runtime folder) is refused without touching the live run.
#include "HelperProcess.h"
#include "common/Eventually.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/AclSupport.h"
#include "common/OtherUser.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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

// A data folder that another user could replace during a run, through what lies above it: a folder that others may
// write into without the sticky bit, or that belongs to another user, or whose group another user has as his
// (the run's own primary group all the same); or a link on the way, of his, in a folder with the sticky bit, which
// he may remove and put back pointing elsewhere (also when the way reaches it through a link of the user's own).
// The run, and a helper started on it, are refused naming what he could change, before anything is written.
TEST(RunHostSharedMachine, ADataFolderOthersCouldReplaceIsRefusedNamingTheFolderAboveIt)
{
    testing_support::OtherUser other;
    std::string why;
    if (!testing_support::otherUser(other, why)) GTEST_SKIP() << why;
    enum class Above { OpenToOthers, AnotherUsers, SharedGroup, AnotherUsersLink, LinkToAnotherUsersLink };
    struct Case {
        const char* name;
        Above above;
        const char* cause;
    };
    const char* const linkCause = "a link on the way to it belongs to another user, who could point it at a folder "
                                  "of his own";
    const char* const openCause = "other users may write into a folder above it (it has no sticky bit)";
    const Case cases[] = {
        {"open to others", Above::OpenToOthers, openCause},
        {"another user's", Above::AnotherUsers, "a folder above it belongs to another user"},
        {"a group another user has as his", Above::SharedGroup, openCause},
        {"another user's link", Above::AnotherUsersLink, linkCause},
        {"a link of one's own to another user's link", Above::LinkToAnotherUsersLink, linkCause},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperEnvironment environment;
        const fs::path root = environment.root.path();
        ::chmod(root.c_str(), 0755);
        const fs::path shared = root / "shared";
        fs::create_directories(shared);
        fs::path data = shared / "data";
        fs::path named = shared; // what the refusal names
        std::vector<std::string> as; // the command that runs the programs under the run's identity
        // What the other user does to take the folder's place (or the link's): it succeeds.
        std::function<int()> take = [&] { return ::rename(data.c_str(), (shared / "x").c_str()); };
        std::function<void()> undo = [&] { ASSERT_EQ(::rename((shared / "x").c_str(), data.c_str()), 0); };
        switch (c.above) {
        case Above::OpenToOthers: ::chmod(shared.c_str(), 0777); break;
        case Above::AnotherUsers: testing_support::giveTo(other, shared); break;
        case Above::SharedGroup:
            ASSERT_EQ(::chown(shared.c_str(), ::geteuid(), other.gid), 0);
            ::chmod(shared.c_str(), 0775);
            as = {"/usr/bin/setpriv", "--regid=" + std::to_string(other.gid), "--clear-groups"};
            break;
        case Above::AnotherUsersLink:
        case Above::LinkToAnotherUsersLink: {
            ::chmod(shared.c_str(), 01777); // a folder for everyone, as /tmp is
            const fs::path link = shared / "link";
            fs::create_directories(root / "mine");
            fs::create_directory_symlink(root / "mine", link);
            testing_support::giveTo(other, link);
            named = link;
            data = c.above == Above::AnotherUsersLink ? link / "data" : root / "own-link" / "data";
            if (c.above == Above::LinkToAnotherUsersLink) fs::create_directory_symlink(link, root / "own-link");
            take = [link] { return ::unlink(link.c_str()); };
            undo = [&, link] {
                fs::create_directory_symlink(root / "mine", link);
                testing_support::giveTo(other, link);
            };
            break;
        }
        }
        fs::create_directories(data);
        EXPECT_EQ(testing_support::runAs(other, take), 0) << "the other user could change it indeed";
        undo();

        testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "2");
        const auto command = [&](const fs::path& program) {
            std::vector<std::string> line = as;
            line.insert(line.end(), {program.string(), "--dataPath", data.string()});
            return line;
        };
        const fs::path outputFile = root / "run.txt";
        Child run(command(runTool()), outputFile);
        EXPECT_EQ(run.waitExit(30s), 1);
        const std::string output = testing_support::readFile(outputFile);
        EXPECT_NE(output.find("cannot use " + data.string() + ": " + c.cause), std::string::npos) << output;
        EXPECT_NE(output.find(": " + named.string() + "\n"), std::string::npos) << output;

        const fs::path helperFile = root / "helper.txt";
        Child helper(command(system_test::helperBinary()), helperFile);
        EXPECT_EQ(helper.waitExit(30s), 1) << "ended with its message, not an abort";
        const std::string helperOutput = testing_support::readFile(helperFile);
        EXPECT_NE(helperOutput.find("KestrionHelper: cannot use " + data.string() + ": " + c.cause),
                  std::string::npos)
            << helperOutput;
        EXPECT_TRUE(fs::is_empty(data)) << "nothing was written into it";
    }
}

// An ACL that lets another user write, on the data folder or on a folder above it, whose group bits (the ACL's
// mask) then look like those of the user's own group: the run is refused, naming the folder and what he could do,
// before anything is written. Through the folder above he could indeed have put a folder of his own in its place.
TEST(RunHostSharedMachine, ADataFolderAnAclOpensToAnotherUserIsRefused)
{
    testing_support::OtherUser other;
    std::string why;
    if (!testing_support::otherUser(other, why)) GTEST_SKIP() << why;
    for (const bool above : {true, false}) {
        SCOPED_TRACE(above ? "on the folder above" : "on the data folder");
        HelperEnvironment environment;
        const fs::path root = environment.root.path();
        ::chmod(root.c_str(), 0755);
        const fs::path shared = root / "shared";
        const fs::path data = shared / "data";
        fs::create_directories(data);
        ::chmod(shared.c_str(), 0755);
        ::chmod(data.c_str(), 0755);
        if (!testing_support::setAcl(above ? shared : data, "u:" + std::to_string(other.uid) + ":rwx", why))
            GTEST_SKIP() << why;
        if (above) {
            EXPECT_EQ(testing_support::runAs(other, [&] { return ::rename(data.c_str(), (shared / "x").c_str()); }), 0)
                << "the other user could change it indeed";
            ASSERT_EQ(::rename((shared / "x").c_str(), data.c_str()), 0);
        }

        testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "2");
        const fs::path outputFile = root / "run.txt";
        Child run({runTool().string(), "--dataPath", data.string()}, outputFile);
        EXPECT_EQ(run.waitExit(30s), 1);
        const std::string output = testing_support::readFile(outputFile);
        const std::string refusal = "cannot use " + data.string() + ": " +
            (above ? "other users may write into a folder above it (it has no sticky bit), so they could put a "
                     "folder of their own in its place: " + shared.string() + "\n"
                   : std::string("other users may write into it"));
        EXPECT_NE(output.find(refusal), std::string::npos) << output;
        EXPECT_TRUE(fs::is_empty(data)) << "nothing was written into it";
    }
}

// The console file is the first the run writes: a link in its place is not followed, the file it points to
// keeps its content, and the run goes on with its lines on the terminal.
TEST(RunHostSharedMachine, ALinkAtTheConsoleFileIsNotFollowed)
{
    HelperEnvironment environment;
    const fs::path victim = environment.plantLinkInLogs("console.txt", "the victim's file");
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "2");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    EXPECT_EQ(run.waitExit(120s), 0) << testing_support::readFile(outputFile);
    EXPECT_EQ(testing_support::readFile(victim), "the victim's file");
    EXPECT_TRUE(fs::is_symlink(environment.dataFolder() / "logs" / "console.txt"));
}

// The entries of a process's environment as /proc shows them.
std::vector<std::string> environmentOf(pid_t pid)
{
    const std::string text = testing_support::readFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        entries.push_back(text.substr(at, end - at));
    }
    return entries;
}

// The password a run signs in with is gone from its environment once read: the helper it starts does not inherit
// it, and the run host's own environment no longer shows it.
TEST(RunHostSharedMachine, ThePasswordLeavesTheEnvironmentOnceRead)
{
    HelperEnvironment environment;
    testing_service::DemoService service((environment.root.path() / "service").string(), false);
    testing_support::ScopedEnv server("KESTRION_SERVER", service.url());
    testing_support::ScopedEnv user("KESTRION_USER", testing_service::DemoService::kEmail);
    testing_support::ScopedEnv password("KESTRION_PASSWORD", testing_service::DemoService::kPassword);
    testing_support::ScopedEnv display("DISPLAY", "");
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "60");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    const auto output = [&] { return testing_support::readFile(outputFile); };
    ASSERT_TRUE(eventually([&] { return output().find("\n[2] ") != std::string::npos; }, 60s)) << output();
    ASSERT_NE(output().find("signed in as "), std::string::npos) << output();
    const pid_t helper = helperPid(output());
    ASSERT_GT(helper, 0) << output();
    const std::string secret = std::string("KESTRION_PASSWORD=") + testing_service::DemoService::kPassword;
    for (const std::string& entry : environmentOf(helper))
        EXPECT_NE(entry.rfind("KESTRION_PASSWORD", 0), 0u) << "the helper inherited " << entry;
    for (const std::string& entry : environmentOf(run.pid())) EXPECT_NE(entry, secret) << "the run host shows it";
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    EXPECT_EQ(run.waitExit(60s), 0) << output();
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
