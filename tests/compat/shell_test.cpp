// Shell folders and short path names of the stand-in.
#include "common/TempDir.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>

namespace {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

std::wstring folder(int csidl)
{
    WCHAR path[MAX_PATH] = {L'x'};
    EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_DEFAULT, path));
    return path;
}

} // namespace

TEST_F(ShellTest, AppDataFolderFollowsXdgDataHomeThenHome)
{
    testing_support::TempDir dir;
    {
        testing_support::ScopedEnv data("XDG_DATA_HOME", dir.path().string() + "/");
        EXPECT_EQ(dir.path().wstring(), folder(CSIDL_APPDATA));
    }
    testing_support::ScopedEnv relative("XDG_DATA_HOME", "relative/ignored");
    testing_support::ScopedEnv home("HOME", dir.path().string());
    testing_support::ScopedEnv state("XDG_STATE_HOME", "");
    EXPECT_EQ((dir / ".local/share").wstring(), folder(CSIDL_APPDATA));
    EXPECT_EQ((dir / ".local/state").wstring(), folder(CSIDL_LOCAL_APPDATA));
    EXPECT_FALSE(boost::filesystem::exists(dir / ".local/share"));
    EXPECT_EQ((dir / ".local/share").wstring(), folder(CSIDL_APPDATA | CSIDL_FLAG_CREATE));
    EXPECT_TRUE(boost::filesystem::is_directory(dir / ".local/share"));

    WCHAR path[MAX_PATH];
    EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(nullptr, 0x0005, nullptr, SHGFP_TYPE_DEFAULT, path));
    compat::desktop::failCall("SHGetFolderPathW", ERROR_ACCESS_DENIED, 1);
    EXPECT_TRUE(FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_DEFAULT, path)));
}

TEST_F(ShellTest, ShortPathNameIsThePathItself)
{
    testing_support::TempDir dir;
    std::wstring path = dir.path().wstring();
    WCHAR buffer[MAX_PATH];
    EXPECT_EQ(path.size(), GetShortPathNameW(path.c_str(), buffer, MAX_PATH));
    EXPECT_EQ(path, std::wstring(buffer));
    EXPECT_EQ(path.size() + 1, GetShortPathNameW(path.c_str(), buffer, 2)); // the size needed
    EXPECT_EQ(0u, GetShortPathNameW((dir / "missing").wstring().c_str(), buffer, MAX_PATH));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}
