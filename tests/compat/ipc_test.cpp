// The stand-in's named events and file mappings, across real processes.
#include "common/OtherUser.h"
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <functional>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

class IpcStandIn : public ::testing::Test {
protected:
    TempDir root;
    ScopedEnv env{"KESTRION_COMPAT_ROOT", root.path().string()};
    fs::path run() const { return root.path() / "run"; }
    // The files in the runtime folder.
    std::vector<std::string> left() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(run())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Runs body in a child process; returns its exit status (or 128 + signal).
int inChild(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(IpcStandIn, NamedEventIsSharedAndAutoResets)
{
    HANDLE first = CreateEventA(nullptr, FALSE, FALSE, "Probe");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);

    // Another process finds it existing and signals it.
    EXPECT_EQ(inChild([] {
                  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, "Probe");
                  if (!second || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
                  if (!SetEvent(second) || !SetEvent(second)) return 2;
                  CloseHandle(second);
                  return 0;
              }),
              0);
    EXPECT_EQ(WaitForSingleObject(first, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 50), WAIT_TIMEOUT) << "two signals on a signalled event leave one";

    struct stat st {};
    ASSERT_EQ(::stat((run() / "Probe.event").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(run().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_FALSE(fs::exists(run() / "Probe.event"));
    EXPECT_FALSE(fs::exists(run() / "Probe.event.fifo"));
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Probe"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(IpcStandIn, EventOfAKilledHolderIsGone)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Crashed");
        char ok = event ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    HANDLE while_held = CreateEventA(nullptr, FALSE, FALSE, "Crashed");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(while_held);

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(fs::exists(run() / "Crashed.event")) << "a killed holder leaves its file";
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Crashed"), nullptr);
    EXPECT_EQ(left(), std::vector<std::string>()) << "the open took the leftover and its FIFO away";
    HANDLE fresh = CreateEventA(nullptr, FALSE, FALSE, "Crashed");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the leftover is not an existing event";
    CloseHandle(fresh);
}

// A holder ended by a signal another process sends leaves the names it held last no file, as the system closes
// an ended process's handles, and ends by that signal still; a name another process holds too stays.
class IpcEndedHolder : public IpcStandIn, public ::testing::WithParamInterface<int> {};

TEST_P(IpcEndedHolder, TakesTheFilesOfWhatItHeldLastAlong)
{
    const int signal = GetParam();
    HANDLE shared = CreateEventA(nullptr, FALSE, FALSE, "Shared");
    ASSERT_NE(shared, nullptr);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        HANDLE again = CreateEventA(nullptr, FALSE, FALSE, "Shared");
        HANDLE own = CreateEventA(nullptr, FALSE, FALSE, "Own");
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "OwnMapping");
        char ok = again && own && mapping ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 1);
    ASSERT_TRUE(fs::exists(run() / "Own.event"));
    ASSERT_EQ(::kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;

    EXPECT_EQ(left(), (std::vector<std::string>{"Shared.event", "Shared.event.fifo"}));
    EXPECT_TRUE(SetEvent(shared));
    EXPECT_EQ(WaitForSingleObject(shared, 1000), WAIT_OBJECT_0);
    CloseHandle(shared);
    EXPECT_EQ(left(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Signals, IpcEndedHolder, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT),
                         [](const auto& info) { return std::string(::sigabbrev_np(info.param)); });

// A program that handles the signal itself keeps its handler, and so its own way out.
TEST_F(IpcStandIn, AHolderThatHandlesTheSignalKeepsItsHandler)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        static volatile sig_atomic_t asked = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { asked = 1; };
        ::sigaction(SIGTERM, &action, nullptr);
        // Held back until the wait, so that it cannot come between the look at the flag and the wait.
        sigset_t term, others;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, &others);
        HANDLE own = CreateEventA(nullptr, FALSE, FALSE, "Own");
        char ok = own ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        while (!asked) ::sigsuspend(&others);
        CloseHandle(own);
        ::_exit(fs::exists(run() / "Own.event") ? 2 : 0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Processes open and close one event name at once, in rounds, while others holding it are ended by SIGTERM: no
// holder ever finds its files gone or fails to open, and once all are gone nothing is left and nothing is
// "already there".
TEST_F(IpcStandIn, OneNameOpenedAndClosedByManyProcessesAtOnce)
{
    constexpr int openers = 4, rounds = 2000, ended = 100;
    // The processes start their rounds together, once the pipe closes.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const std::string event = (run() / "Busy.event").string();
    const std::string fifo = event + ".fifo";
    const auto begin = [&] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(start[1]);
        char byte;
        (void)!::read(start[0], &byte, 1);
    };
    std::vector<pid_t> children;
    for (int i = 0; i < openers; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            begin();
            for (int round = 0; round < rounds; ++round) {
                HANDLE h = CreateEventA(nullptr, FALSE, FALSE, "Busy");
                if (!h) ::_exit(1);
                if (GetLastError() != ERROR_SUCCESS && GetLastError() != ERROR_ALREADY_EXISTS) ::_exit(2);
                struct stat st {};
                if (::stat(event.c_str(), &st) != 0 || ::stat(fifo.c_str(), &st) != 0) ::_exit(3);
                if (!SetEvent(h)) ::_exit(4);
                CloseHandle(h);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // One more process starts holders of the name and ends each with SIGTERM while it holds it.
    pid_t ender = ::fork();
    if (ender == 0) {
        begin();
        for (int round = 0; round < ended; ++round) {
            int ready[2];
            if (::pipe(ready) != 0) ::_exit(10);
            pid_t holder = ::fork();
            if (holder == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                HANDLE h = CreateEventA(nullptr, FALSE, FALSE, "Busy");
                char ok = h ? 1 : 0;
                (void)!::write(ready[1], &ok, 1);
                if (!h) ::_exit(1);
                for (;;) ::pause();
            }
            char ok = 0;
            const bool held = ::read(ready[0], &ok, 1) == 1 && ok == 1;
            ::close(ready[0]);
            ::close(ready[1]);
            ::kill(holder, SIGTERM);
            int status = 0;
            if (::waitpid(holder, &status, 0) != holder) ::_exit(11);
            if (!held) ::_exit(12);
            if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) ::_exit(13);
        }
        ::_exit(0);
    }
    children.push_back(ender);
    // Only now: under ThreadSanitizer a child forked while another thread runs may hang.
    testing_support::Watchdog watchdog("processes opening and closing one name", std::chrono::seconds(120));
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << child << ": status " << status;
        watchdog.progress();
    }
    EXPECT_EQ(left(), std::vector<std::string>());
    HANDLE fresh = CreateEventA(nullptr, FALSE, FALSE, "Busy");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(fresh);
}

TEST_F(IpcStandIn, UnnamedManualResetEvent)
{
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(IpcStandIn, NamedMappingIsSharedBetweenProcesses)
{
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1688, "Segment");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 1688));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0);
    std::strcpy(view + 100, "from parent");

    EXPECT_EQ(inChild([] {
                  HANDLE m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Segment");
                  if (!m) return 1;
                  if (MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 4096) != nullptr ||
                      GetLastError() != ERROR_ACCESS_DENIED)
                      return 2; // more than the mapping holds
                  auto* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
                  if (!v || std::strcmp(v + 100, "from parent") != 0) return 3;
                  std::strcpy(v + 200, "from child");
                  UnmapViewOfFile(v);
                  CloseHandle(m);
                  return 0;
              }),
              0);
    EXPECT_STREQ(view + 200, "from child");

    // Re-creating while held keeps the content and says so.
    HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1688, "Segment");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(again);

    // The view keeps the mapping alive after its handle closed.
    CloseHandle(mapping);
    EXPECT_TRUE(fs::exists(run() / "Segment.shm"));
    EXPECT_STREQ(view + 100, "from parent");
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(fs::exists(run() / "Segment.shm"));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Segment"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(IpcStandIn, LeftoverOrForeignFilesAreNotTrusted)
{
    fs::create_directories(run());
    fs::permissions(run(), fs::owner_all);
    testing_support::writeFile(run() / "Left.shm", std::string(1688, 'x'));
    ::chmod((run() / "Left.shm").c_str(), 0600);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Left"), nullptr) << "nobody holds it";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    testing_support::writeFile(run() / "Left.shm", std::string(1688, 'x'));
    ::chmod((run() / "Left.shm").c_str(), 0600);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1688, "Left");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0) << "a new mapping reads as zeros";
    UnmapViewOfFile(view);
    CloseHandle(mapping);

    testing_support::writeFile(run() / "Open.shm", std::string(1688, 'x'));
    ::chmod((run() / "Open.shm").c_str(), 0644);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1688, "Open"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "bad/name"), nullptr);
}

// Without a runtime folder in the environment, "kestrion-<uid>" in the temporary folder is anyone's to make
// first: one that another user made, or that others may write into, is left alone, and the objects go to a
// private folder, which a child it starts finds through its environment and a later start takes again.
TEST(IpcRuntimeFolder, ATakenTemporaryFolderGivesWayToAPrivateOne)
{
    testing_support::OtherUser other;
    std::string why;
    const bool root = testing_support::otherUser(other, why);
    for (const bool anotherOwner : {false, true}) {
        SCOPED_TRACE(anotherOwner ? "another owner" : "mode 0777");
        if (anotherOwner && !root) {
            std::cout << "skipped: " << why << std::endl;
            continue;
        }
        TempDir temp;
        const fs::path planted = temp.path() / ("kestrion-" + std::to_string(::geteuid()));
        fs::create_directories(planted);
        ::chmod(planted.c_str(), anotherOwner ? 0755 : 0777);
        if (anotherOwner) testing_support::giveTo(other, planted);
        // A private folder's name that others may write into is never taken for one made before.
        const fs::path decoy = planted.string() + "-000000";
        fs::create_directories(decoy);
        ::chmod(decoy.c_str(), 0777);
        // Two starts, one after the other: the second finds the folder the first made.
        for (int start = 0; start < 2; ++start)
            EXPECT_EQ(inChild([&] {
                      ::unsetenv("KESTRION_COMPAT_ROOT");
                      ::unsetenv("XDG_RUNTIME_DIR");
                      ::unsetenv("KESTRION_PRIVATE_RUNTIME");
                      ::setenv("TMPDIR", temp.path().c_str(), 1);
                      HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Probe");
                      if (!event) return 1;
                      const char* folder = std::getenv("KESTRION_PRIVATE_RUNTIME");
                      if (!folder || std::string(folder).rfind(planted.string() + "-", 0) != 0) return 2;
                      struct stat st {};
                      if (::stat((std::string(folder) + "/Probe.event").c_str(), &st) != 0) return 3;
                      // A program it starts meets it there.
                      const int found = std::system("test -e \"$KESTRION_PRIVATE_RUNTIME/Probe.event\"");
                      CloseHandle(event);
                      if (std::string(folder) == decoy.string()) return 5;
                      return found == 0 ? 0 : 4;
                  }),
                  0)
                << "start " << start;
        std::vector<std::string> privates;
        for (const auto& entry : fs::directory_iterator(temp.path()))
            if (entry.path() != planted && entry.path() != decoy) privates.push_back(entry.path().string());
        EXPECT_EQ(privates.size(), 1u) << "each start left a folder of its own";
        EXPECT_TRUE(fs::is_empty(planted));
        EXPECT_TRUE(fs::is_empty(decoy));
        struct stat st {};
        ASSERT_EQ(::stat(planted.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777u, anotherOwner ? 0755u : 0777u);
    }
}

} // namespace
