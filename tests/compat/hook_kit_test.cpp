// The hooking kit's stand-in: C-runtime functions hooked for the whole process by interposition.
#include "compat/win32/hook_kit.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

int replacementCalls = 0;
char answer[] = "hooked";
char* replacement(int, const char*)
{
    ++replacementCalls;
    return answer;
}

TEST(HookKit, HooksSetlocaleForTheProcessAndReportsItsErrors)
{
    replacementCalls = 0; // counted afresh in every repetition
    struct Uninitialize { // also when an assertion leaves early: no hook stays on the process's setlocale
        ~Uninitialize() { MH_Uninitialize(); }
    } uninitialize;
    LPVOID target = nullptr;
    char* (*original)(int, const char*) = nullptr;
    auto create = [&](LPCWSTR module, LPCSTR name) {
        return MH_CreateHookApiEx(module, name, reinterpret_cast<LPVOID>(&replacement),
                                  reinterpret_cast<LPVOID*>(&original), &target);
    };
    EXPECT_EQ(create(L"msvcrt", "setlocale"), MH_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(MH_Initialize(), MH_OK);
    EXPECT_EQ(MH_Initialize(), MH_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(create(L"user32.dll", "setlocale"), MH_ERROR_MODULE_NOT_FOUND);
    EXPECT_EQ(create(L"MSVCRT", "printf"), MH_ERROR_FUNCTION_NOT_FOUND);
    EXPECT_EQ(MH_EnableHook(reinterpret_cast<LPVOID>(&replacement)), MH_ERROR_NOT_CREATED);

    ASSERT_EQ(create(L"MSVCRT.DLL", "setlocale"), MH_OK);
    ASSERT_NE(original, nullptr);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(create(L"msvcrt", "setlocale"), MH_ERROR_ALREADY_CREATED);
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C") << "created, not enabled yet";
    EXPECT_EQ(replacementCalls, 0);

    ASSERT_EQ(MH_EnableHook(target), MH_OK);
    EXPECT_EQ(MH_EnableHook(target), MH_ERROR_ENABLED);
    EXPECT_STREQ(setlocale(LC_ALL, "C.UTF-8"), "hooked");
    EXPECT_EQ(replacementCalls, 1);
    EXPECT_STREQ(original(LC_ALL, nullptr), "C") << "the trampoline reaches the unhooked function";

    ASSERT_EQ(MH_DisableHook(target), MH_OK);
    EXPECT_EQ(MH_DisableHook(target), MH_ERROR_DISABLED);
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
    EXPECT_EQ(replacementCalls, 1);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

} // namespace
