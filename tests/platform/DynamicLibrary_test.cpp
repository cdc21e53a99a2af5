#include "platform/win32/DynamicLibrary.h"

#include "compat/win32/desktop.h"

#include <gtest/gtest.h>

namespace {

class DynamicLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

using SetAwareness = HRESULT(PROCESS_DPI_AWARENESS);
using GetAwareness = HRESULT(HANDLE, PROCESS_DPI_AWARENESS*);

} // namespace

TEST_F(DynamicLibraryTest, ResolvesEveryEntryFromTheSystemFolder)
{
    DynamicLibrary library("shcore.dll", nullptr);
    auto& set = library.resolve<SetAwareness>("SetProcessDpiAwareness");
    auto& get = library.resolve<GetAwareness>("GetProcessDpiAwareness");
    EXPECT_EQ(nullptr, set);
    ASSERT_TRUE(library.load(false));
    ASSERT_NE(nullptr, set);
    ASSERT_NE(nullptr, get);
    EXPECT_EQ(S_OK, set(PROCESS_SYSTEM_DPI_AWARE));
    PROCESS_DPI_AWARENESS value = PROCESS_DPI_UNAWARE;
    EXPECT_EQ(S_OK, get(nullptr, &value));
    EXPECT_EQ(PROCESS_SYSTEM_DPI_AWARE, value);
    EXPECT_TRUE(library.load(false));
    EXPECT_EQ(1, compat::desktop::loadCount("shcore.dll"));
    EXPECT_EQ(LOAD_LIBRARY_SEARCH_SYSTEM32, compat::desktop::lastLoadFlags("shcore.dll"));
}

TEST_F(DynamicLibraryTest, MissingRequiredEntryClearsEveryEntryAndFailsForGood)
{
    compat::desktop::hideFunction("shcore.dll", "GetDpiForMonitor");
    DynamicLibrary library("shcore.dll", nullptr);
    auto& set = library.resolve<SetAwareness>("SetProcessDpiAwareness");
    auto& dpi = library.resolve<decltype(GetDpiForMonitor)>("GetDpiForMonitor");
    auto& get = library.resolve<GetAwareness>("GetProcessDpiAwareness");
    EXPECT_FALSE(library.load(false));
    EXPECT_EQ(nullptr, set);
    EXPECT_EQ(nullptr, dpi);
    EXPECT_EQ(nullptr, get);
    compat::desktop::reset();
    EXPECT_FALSE(library.load(false));
    EXPECT_EQ(0, compat::desktop::loadCount("shcore.dll")); // never tried again
}

TEST_F(DynamicLibraryTest, ThrowsWhenAskedAndKeepsOptionalEntriesNull)
{
    {
        DynamicLibrary library("ntdll.dll", nullptr);
        library.resolve<int()>("NoSuchFunction");
        try {
            library.load(true);
            FAIL() << "no exception";
        } catch (const dynamic_exception& e) {
            EXPECT_STREQ("Failed to load NoSuchFunction", e.what());
        }
    }
    DynamicLibrary library("ntdll.dll", nullptr);
    auto& missing = library.resolve<int()>("NoSuchFunction", true);
    auto& version = library.resolve<NTSTATUS(PRTL_OSVERSIONINFOW)>("RtlGetVersion");
    EXPECT_TRUE(library.load(true));
    EXPECT_EQ(nullptr, missing);
    EXPECT_NE(nullptr, version);
}

TEST_F(DynamicLibraryTest, AlternativeNamesAreTriedInOrder)
{
    compat::desktop::hideModule("shcore.dll");
    DynamicLibrary library("shcore.dll", "missing.dll", "ntdll.dll", nullptr);
    auto& version = library.resolve<NTSTATUS(PRTL_OSVERSIONINFOW)>("RtlGetVersion");
    EXPECT_TRUE(library.load(false));
    EXPECT_NE(nullptr, version);

    DynamicLibrary none("missing.dll", nullptr);
    EXPECT_FALSE(none.load(false));
    EXPECT_FALSE(none.load(false));
}
