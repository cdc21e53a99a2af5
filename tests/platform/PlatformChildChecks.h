// Checks for a test body that runs in a child process (EXPECT_EXIT): each failed check is printed on
// standard error, and finish() ends the child with 0 when all held, else 1.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace platform_testing {

inline bool& childOk()
{
    static bool ok = true;
    return ok;
}

inline void childCheck(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        childOk() = false;
    }
}

[[noreturn]] inline void finish() { std::exit(childOk() ? 0 : 1); }

} // namespace platform_testing

#define CHECK(condition) ::platform_testing::childCheck((condition), #condition)
