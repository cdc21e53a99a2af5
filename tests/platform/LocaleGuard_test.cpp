#include "platform/win32/LocaleGuard.h"

#include "compat/win32/hook_kit.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* childMode() { return std::getenv("KESTRION_LOCALE_CHILD"); }

// A static initialiser of the program asks for the user's locale, as a library might.
std::string staticAnswer = [] {
    const char* mode = childMode();
    if (!mode || std::string(mode) != "static") return std::string();
    const char* answer = setlocale(LC_ALL, "");
    return std::string(answer ? answer : "(null)");
}();

// The locale the C runtime really has, asked of the C library itself, past every interposed definition.
std::string realLocale()
{
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    auto real = libc ? reinterpret_cast<char* (*)(int, const char*)>(dlsym(libc, "setlocale")) : nullptr;
    if (libc) dlclose(libc);
    const char* answer = real ? real(LC_ALL, nullptr) : nullptr;
    return answer ? answer : "(null)";
}

std::vector<std::string> reports;
void collect(const std::string& type, const std::string& value) { reports.push_back(type + "|" + value); }

// Runs one child test of this program in a process of its own, with a real locale in its environment.
int runChild(const std::string& mode, const std::string& test)
{
    std::string filter = "--gtest_filter=LocaleGuardChild." + test;
    char program[] = "/proc/self/exe";
    char* argv[] = {program, filter.data(), nullptr};
    std::vector<std::string> env = {"KESTRION_LOCALE_CHILD=" + mode, "LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) && std::strncmp(*e, "LANG=", 5) &&
            std::strncmp(*e, "KESTRION_LOCALE_CHILD=", 22))
            env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(LocaleGuard, StaticInitialisersAndMainStayInTheCLocale)
{
    // The environment's locale exists, so without the guard the process would switch to it.
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_NE(static_cast<locale_t>(nullptr), utf8);
    freelocale(utf8);
    EXPECT_EQ(0, runChild("static", "StaysInC"));
}

TEST(LocaleGuard, WideRequestIsReportedInUtf8AndOnlyOnce)
{
#ifdef KESTRION_SANITIZED
    GTEST_SKIP() << "the sanitizer's own locale interceptors stand between the guard and the C runtime";
#endif
    EXPECT_EQ(0, runChild("wide", "ReportsWideOnce"));
}

TEST(LocaleGuard, QueriesAndTheCLocaleAreNotReported)
{
#ifdef KESTRION_SANITIZED
    GTEST_SKIP() << "the sanitizer's own locale interceptors stand between the guard and the C runtime";
#endif
    EXPECT_EQ(MH_OK, LocaleGuard::Status());
    LocaleGuard::SetReporter(&collect);
    reports.clear();
    EXPECT_STREQ("C", setlocale(LC_ALL, nullptr));
    EXPECT_STREQ("C", setlocale(LC_NUMERIC, "C"));
    EXPECT_STREQ(L"C", _wsetlocale(LC_ALL, nullptr));
    EXPECT_STREQ(L"C", _wsetlocale(LC_ALL, L"C"));
    EXPECT_STREQ("C", LocaleGuard::setlocaleHook(LC_ALL, nullptr));
    EXPECT_TRUE(reports.empty());
    LocaleGuard::SetReporter(nullptr);
}

TEST(LocaleGuardChild, StaysInC)
{
    if (!childMode()) GTEST_SKIP() << "runs as a child of StaticInitialisersAndMainStayInTheCLocale";
    EXPECT_EQ("C", staticAnswer);
    EXPECT_EQ("C", realLocale());
    EXPECT_STREQ("C", setlocale(LC_ALL, ""));
    EXPECT_STREQ("C", setlocale(LC_CTYPE, "C.UTF-8"));
    EXPECT_EQ("C", realLocale());
    EXPECT_STREQ(".", localeconv()->decimal_point);

    // The refusal during static initialisation waited for the reporter; later ones are not reported.
    LocaleGuard::SetReporter(&collect);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("setlocale called without lock|Trying to use locale: \"\"", reports[0]);
    setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(1u, reports.size());
    LocaleGuard::SetReporter(nullptr);
    if (HasFailure()) std::exit(1);
}

TEST(LocaleGuardChild, ReportsWideOnce)
{
    if (!childMode()) GTEST_SKIP() << "runs as a child of WideRequestIsReportedInUtf8AndOnlyOnce";
    LocaleGuard::SetReporter(&collect);
    EXPECT_STREQ(L"C", _wsetlocale(LC_ALL, L"Fran\u00e7ais_Suisse"));
    EXPECT_EQ("C", realLocale());
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("setlocale called without lock|Trying to use locale: \"Fran\xc3\xa7"
              "ais_Suisse\"",
              reports[0]);
    EXPECT_STREQ("C", setlocale(LC_ALL, "en_US.UTF-8"));
    EXPECT_EQ(1u, reports.size());
    LocaleGuard::SetReporter(nullptr);
    if (HasFailure()) std::exit(1);
}
