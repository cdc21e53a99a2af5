// The fatal-signal handler behind the unhandled-exception filter, with real signals in child processes: the
// filter's answer decides how the process ends, the record holds the instruction address, named objects the
// process held last are removed, and a view of a mapping that another process cut short is mended.
#include "common/TempDir.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace fs = boost::filesystem;

namespace {

// What the filter saw, sent to the parent through a pipe (write is async-signal-safe).
struct Seen {
    DWORD code;
    uintptr_t address;
    uintptr_t faultAddress;
    int calls;
};

int reportFd = -1;
int calls = 0;
LONG answerFirst = EXCEPTION_CONTINUE_SEARCH;

LONG WINAPI reportingFilter(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    Seen seen{record.ExceptionCode, reinterpret_cast<uintptr_t>(record.ExceptionAddress),
              record.NumberParameters > 1 ? static_cast<uintptr_t>(record.ExceptionInformation[1]) : 1, ++calls};
    (void)!::write(reportFd, &seen, sizeof seen);
    return calls == 1 ? answerFirst : EXCEPTION_CONTINUE_SEARCH;
}

// Opaque to the optimiser, so the read of address 0 is really made.
int* volatile nowhere = nullptr;
__attribute__((noinline)) void readNull()
{
    int value = *nowhere;
    asm volatile("" : : "r"(value));
}

enum class Trigger { SentSignal, SentTwice, RealFault };

struct Case {
    const char* name;
    Trigger trigger;
    LONG answer;
    int expectedSignal; // 0: exits with expectedStatus
    int expectedStatus;
    int expectedCalls;
};

class FatalSignal : public ::testing::TestWithParam<Case> {
protected:
    testing_support::TempDir root;
    testing_support::ScopedEnv compat{"KESTRION_COMPAT_ROOT", root.path().string()};
};

TEST_P(FatalSignal, TheFilterDecidesAndTheProcessLeavesNoNamedObjects)
{
    const Case& c = GetParam();
    int report[2], ready[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        reportFd = report[1];
        answerFirst = c.answer;
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Held");
        SetUnhandledExceptionFilter(reportingFilter);
        char byte = event ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        if (c.trigger == Trigger::RealFault) readNull();
        for (int i = 0; i < 500; ++i) ::usleep(10 * 1000); // stays alive until the test ends it
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1) << "the event was created";
    if (c.trigger != Trigger::RealFault) {
        ASSERT_EQ(::kill(child, SIGSEGV), 0);
        if (c.trigger == Trigger::SentTwice) {
            Seen first{};
            ASSERT_EQ(::read(report[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
            EXPECT_EQ(first.calls, 1);
            ASSERT_EQ(::kill(child, SIGSEGV), 0);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.expectedSignal) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.expectedSignal);
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), c.expectedStatus);
    }
    Seen seen{};
    Seen last{};
    int count = c.trigger == Trigger::SentTwice ? 1 : 0;
    while (::read(report[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen)) {
        last = seen;
        ++count;
    }
    ::close(report[0]);
    ::close(ready[0]);
    EXPECT_EQ(count, c.expectedCalls);
    EXPECT_EQ(last.code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    if (c.trigger == Trigger::RealFault) {
        EXPECT_GE(last.address, reinterpret_cast<uintptr_t>(&readNull)) << "the faulting instruction";
        EXPECT_LT(last.address, reinterpret_cast<uintptr_t>(&readNull) + 256);
        EXPECT_EQ(last.faultAddress, 0u) << "the address read";
    } else {
        EXPECT_NE(last.address, static_cast<uintptr_t>(::getpid())) << "not the sender's id";
        EXPECT_NE(last.address, 0u);
    }
    // The event's files went with the process that held them last.
    EXPECT_TRUE(fs::is_empty(root.path() / "run")) << fs::directory_iterator(root.path() / "run")->path();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FatalSignal,
    ::testing::Values(Case{"SentContinueSearch", Trigger::SentSignal, EXCEPTION_CONTINUE_SEARCH, SIGSEGV, 0, 1},
                      Case{"SentExecuteHandler", Trigger::SentSignal, EXCEPTION_EXECUTE_HANDLER, 0, 0x05, 1},
                      Case{"SentContinueExecutionThenAgain", Trigger::SentTwice, EXCEPTION_CONTINUE_EXECUTION, SIGSEGV,
                           0, 2},
                      Case{"RealFaultContinueSearch", Trigger::RealFault, EXCEPTION_CONTINUE_SEARCH, SIGSEGV, 0, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Another process truncates a named mapping's file: this process's view reads zeros instead of dying of SIGBUS.
TEST(MappingView, CutShortByAnotherProcessIsMended)
{
    testing_support::TempDir root;
    testing_support::ScopedEnv compat{"KESTRION_COMPAT_ROOT", root.path().string()};
    const DWORD size = 2 * static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, "Cut");
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<volatile char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
    ASSERT_NE(view, nullptr);
    view[0] = 'x';
    view[size - 1] = 'y';
    fs::resize_file(root.path() / "run" / "Cut.shm", 0);
    EXPECT_EQ(view[size - 1], 0);
    EXPECT_EQ(view[0], 0);
    view[1] = 'z';
    EXPECT_EQ(view[1], 'z') << "the mended view stays writable";
    EXPECT_TRUE(UnmapViewOfFile(const_cast<char*>(view)));
    CloseHandle(mapping);
}

} // namespace
