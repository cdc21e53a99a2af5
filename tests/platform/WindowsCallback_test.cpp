#include "platform/win32/WindowsCallback.h"

#include "common/LogCapture.h"
#include "core/Log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

int calls = 0;

int add(int a, int b)
{
    ++calls;
    return a + b;
}

void record(int* out, int value) { *out = value; }

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int throwsStd(int) { throw Failure("hook failed"); }
int throwsOther(int) { throw 42; }

using ThrowsStd = impl::WindowsCallbackWrapper<decltype(&throwsStd), &throwsStd>;
using ThrowsOther = impl::WindowsCallbackWrapper<decltype(&throwsOther), &throwsOther>;

// In the child: the log lines written before the process ended go to standard error for the matcher.
void printLogAndAbort()
{
    for (const auto& line : testing_support::LogCapture::lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace

TEST(WindowsCallback, PassesArgumentsAndResultThrough)
{
    calls = 0;
    EXPECT_EQ(5, (impl::WindowsCallbackWrapper<decltype(&add), &add>::callback(2, 3)));
    EXPECT_EQ(1, calls);
    int value = 0;
    impl::WindowsCallbackWrapper<decltype(&record), &record>::callback(&value, 7);
    EXPECT_EQ(7, value);
}

TEST(WindowsCallback, AnExceptionLeavingTheProcedureIsLoggedAndEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        int (*callback)(int);
        const char* line;
    };
    const Case cases[] = {
        {"std::exception", &ThrowsStd::callback,
         "log: Exception left callback, terminating: type: \\(anonymous namespace\\)::Failure what: hook failed"},
        {"anything else", &ThrowsOther::callback, "log: Unknown error left callback, terminating"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                testing_support::LogCapture capture(Log::DEBUG);
                std::set_terminate(&printLogAndAbort);
                c.callback(1);
                std::fprintf(stderr, "callback returned\n");
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGABRT), c.line)
            << c.name;
    }
}

TEST(WindowsCallback, TheProcessEndsAlsoWhenTheLogIsSilent)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Log::SetLevel(5);
            std::set_terminate([] {
                std::fprintf(stderr, "terminated\n");
                std::abort();
            });
            ThrowsStd::callback(1);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "terminated");
}
