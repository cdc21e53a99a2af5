#include "platform/win32/WindowsConsole.h"

#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"
#include "core/Log.h"
#include "PlatformChildChecks.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

// The parent-console answer is decided once per process, so every case runs in a process of its own.
namespace {

using platform_testing::finish;

} // namespace

TEST(Console, ToggleWithoutParentOpensThenFreesTheConsole)
{
    EXPECT_EXIT(
        {
            compat::desktop::setParentConsole(false);
            bool once = false;
            WindowsConsole::ToggleConsole(once);
            auto state = compat::desktop::consoleState();
            CHECK(Log::GetLevel() == Log::DEBUG);
            CHECK(state.allocated);
            CHECK(!state.attached);
            CHECK(state.closeRemoved);
            CHECK(state.ctrlCIgnored);
            CHECK(state.outputCodePage == 65001);
            CHECK(GetConsoleWindow() != nullptr);

            WindowsConsole::ToggleConsole(once);
            state = compat::desktop::consoleState();
            CHECK(!state.allocated);
            CHECK(state.freeCount == 1);
            CHECK(GetConsoleWindow() == nullptr);
            CHECK(!WindowsConsole::HasParentConsole());
            finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Console, ToggleWithoutParentTurnsTheLogEchoOnThenOff)
{
    testing_support::TempDir temp;
    const std::string file = (temp / "stdout.txt").string();
    EXPECT_EXIT(
        {
            // Standard output goes to a file, and the console the toggle opens writes to it as well.
            FILE* out = std::fopen(file.c_str(), "w");
            CHECK(out != nullptr);
            dup2(fileno(out), 1);
            std::fclose(out);
            compat::desktop::setParentConsole(false);
            Log::EchoToStdout(false);
            LOG_DEBUG("before the console");
            bool once = false;
            WindowsConsole::ToggleConsole(once);
            LOG_DEBUG("while the console is open");
            WindowsConsole::ToggleConsole(once);
            LOG_DEBUG("after the console was freed");
            std::fflush(stdout);
            std::string text = testing_support::readFile(file);
            CHECK(text.find("before the console") == std::string::npos);
            CHECK(text.find("while the console is open") != std::string::npos);
            CHECK(text.find("after the console was freed") == std::string::npos);
            finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Console, ToggleWithParentBindsOnceAndKeepsTheCloseCommand)
{
    EXPECT_EXIT(
        {
            compat::desktop::setParentConsole(true);
            CHECK(WindowsConsole::HasParentConsole());
            CHECK(compat::desktop::consoleState().attached);
            bool once = false;
            WindowsConsole::ToggleConsole(once);
            auto state = compat::desktop::consoleState();
            CHECK(once);
            CHECK(state.attached);
            CHECK(!state.allocated);
            CHECK(!state.closeRemoved);
            CHECK(state.outputCodePage == 65001);
            WindowsConsole::ToggleConsole(once); // only logs
            state = compat::desktop::consoleState();
            CHECK(state.attached);
            CHECK(state.freeCount == 0);
            finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Console, CreateConsoleAnnouncesItselfOnTheStandardStreams)
{
    EXPECT_EXIT(
        {
            compat::desktop::setParentConsole(false);
            WindowsConsole::CreateConsole();
            std::fprintf(stderr, "after binding\n");
            finish();
        },
        ::testing::ExitedWithCode(0), "after binding");
    testing::internal::CaptureStdout();
    EXPECT_EXIT(
        {
            compat::desktop::setParentConsole(false);
            WindowsConsole::CreateConsole();
            finish();
        },
        ::testing::ExitedWithCode(0), "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Console Allocated\n")) << out;
    EXPECT_NE(std::string::npos, out.find("std:out linked\n")) << out;
}

TEST(Console, RedirectToFileKeepsTheStreamsWhenTheFileCannotBeOpened)
{
    EXPECT_EXIT(
        {
            Log::SetLevel(Log::DEBUG);
            WindowsConsole::RedirectToFile("/nonexistent-folder/out.txt");
            std::printf("still here\n");
            std::fflush(stdout);
            std::fprintf(stderr, "stderr still here\n");
            finish();
        },
        ::testing::ExitedWithCode(0), "stderr still here");
}
