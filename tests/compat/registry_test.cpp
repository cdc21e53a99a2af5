// The registry stand-in over real file hives in a temporary folder.
#include "common/TempDir.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fs = boost::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

class Registry : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv root{"KESTRION_COMPAT_ROOT", dir.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    fs::path machine = dir.path() / "registry" / "HKLM";

    void TearDown() override
    {
        if (fs::exists(machine)) fs::permissions(machine, fs::owner_all | fs::group_read | fs::group_exe);
        compat::desktop::reset();
    }

    HKEY create(const wchar_t* subkey, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr)
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key,
                                  disposition));
        return key;
    }

    static LSTATUS setString(HKEY key, const wchar_t* name, const std::wstring& text)
    {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    }
    static LSTATUS setDword(HKEY key, const wchar_t* name, DWORD value)
    {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    static LSTATUS getString(HKEY key, const wchar_t* subkey, const wchar_t* name, std::wstring& text)
    {
        DWORD size = 0;
        LSTATUS status = RegGetValueW(key, subkey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
        if (status != ERROR_SUCCESS) return status;
        std::vector<WCHAR> buffer(size / sizeof(WCHAR));
        status = RegGetValueW(key, subkey, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
        if (status == ERROR_SUCCESS) text.assign(buffer.data());
        return status;
    }
    static LSTATUS getDword(HKEY key, const wchar_t* name, DWORD& value)
    {
        DWORD size = sizeof value;
        return RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    }
};

TEST_F(Registry, ValuesRoundTripThroughTheMachineHiveFile)
{
    DWORD disposition = 0;
    HKEY key = create(L"Software\\Kestrion\\defaults", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"client.preferences.autostart", L"tr\u00fce"));
    ASSERT_EQ(ERROR_SUCCESS, setDword(key, L"Flag", 7));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    EXPECT_TRUE(fs::exists(machine / "hive.json"));
    EXPECT_FALSE(fs::exists(machine / "hive.json.new"));

    key = create(L"SOFTWARE\\kestrion\\Defaults", KEY_ALL_ACCESS, &disposition); // names ignore case
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    std::wstring text;
    EXPECT_EQ(ERROR_SUCCESS, getString(key, nullptr, L"CLIENT.preferences.autostart", text));
    EXPECT_EQ(L"tr\u00fce", text);
    DWORD flag = 0;
    EXPECT_EQ(ERROR_SUCCESS, getDword(key, L"flag", flag));
    EXPECT_EQ(7u, flag);

    // Type restrictions, missing values and short buffers.
    EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, getDword(key, L"client.preferences.autostart", flag));
    EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, getString(key, nullptr, L"Flag", text));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, getString(key, nullptr, L"missing", text));
    WCHAR small[2];
    DWORD size = sizeof small;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegGetValueW(key, nullptr, L"client.preferences.autostart", RRF_RT_REG_SZ, nullptr, small, &size));
    EXPECT_EQ(5 * sizeof(WCHAR), size);

    // Reading through the parent with a subkey.
    EXPECT_EQ(ERROR_SUCCESS,
              getString(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", L"client.preferences.autostart", text));

    // Enumeration keeps the order values were first set in.
    DWORD values = 0, longest = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest, nullptr,
                               nullptr, nullptr));
    EXPECT_EQ(2u, values);
    EXPECT_EQ(std::wstring(L"client.preferences.autostart").size(), longest);
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        std::vector<WCHAR> name(longest + 1);
        DWORD chars = longest + 1;
        LSTATUS status = RegEnumValueW(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(ERROR_SUCCESS, status);
        names.emplace_back(name.data(), chars);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"client.preferences.autostart", L"Flag"}), names);

    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, L"flag"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, L"flag"));
    RegCloseKey(key);
}

TEST_F(Registry, DeletedTreeInvalidatesOpenHandles)
{
    HKEY fixed = create(L"Software\\Kestrion\\fixed");
    HKEY product = create(L"Software\\Kestrion");
    ASSERT_EQ(ERROR_SUCCESS, setDword(fixed, L"a", 1));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(product, L"fixed"));
    EXPECT_EQ(ERROR_KEY_DELETED, setDword(fixed, L"a", 1));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(product, L"fixed"));
    HKEY opened = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\fixed", 0, KEY_READ, &opened));
    RegCloseKey(fixed);
    RegCloseKey(product);
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(fixed));
}

TEST_F(Registry, BadArgumentsAndMissingKeys)
{
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion", 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\Software", 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_BAD_PATHNAME,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\\\Kestrion", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegGetValueW(HKEY_LOCAL_MACHINE, nullptr, L"x", 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(reinterpret_cast<HKEY>(0x4242), nullptr, 0, KEY_READ, &key));
    // A handle opened for reading cannot change values.
    HKEY writable = create(L"Software\\Kestrion");
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion", 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_ACCESS_DENIED, setDword(key, L"a", 1));
    RegCloseKey(key);
    RegCloseKey(writable);
    // Switched failures report their code.
    compat::desktop::failCall("RegOpenKeyExW", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key));
}

TEST_F(Registry, ReadOnlyMachineFolderDeniesChangesButAllowsReads)
{
    HKEY key = create(L"Software\\Kestrion\\defaults");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"k", L"v"));
    RegCloseKey(key);
    fs::permissions(machine,
                    fs::owner_read | fs::owner_exe | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe);

    key = nullptr;
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", 0, KEY_SET_VALUE, &key));
    EXPECT_EQ(ERROR_ACCESS_DENIED, setDword(HKEY_LOCAL_MACHINE, L"x", 1));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", 0, KEY_READ, &key));
    std::wstring text;
    EXPECT_EQ(ERROR_SUCCESS, getString(key, nullptr, L"k", text));
    EXPECT_EQ(L"v", text);
    RegCloseKey(key);

    // A hive folder that does not exist yet below a read-only folder cannot be created either.
    fs::path parent = dir.path() / "locked";
    fs::create_directories(parent);
    fs::permissions(parent, fs::owner_read | fs::owner_exe);
    ScopedEnv elsewhere("KESTRION_COMPAT_ROOT", (parent / "inner").string());
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr));
    fs::permissions(parent, fs::owner_all);
}

TEST_F(Registry, UnprivilegedUserIsDeniedChangesToTheMachineHive)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    HKEY key = create(L"Software\\Kestrion\\defaults");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"k", L"v"));
    RegCloseKey(key);
    for (fs::path p = machine; p != dir.path().parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
    fs::permissions(machine / "hive.json", fs::perms(0644));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        HKEY own = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &own, nullptr) != ERROR_ACCESS_DENIED)
            _exit(11);
        std::wstring text;
        if (getString(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", L"k", text) != ERROR_SUCCESS || text != L"v")
            _exit(12);
        _exit(0);
    }
    int wstatus = 0;
    ASSERT_EQ(child, waitpid(child, &wstatus, 0));
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(0, WEXITSTATUS(wstatus));
}

TEST_F(Registry, ChangesOfAnotherProcessAreSeenAtTheNextCall)
{
    HKEY key = create(L"Software\\Kestrion\\defaults");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"k", L"old"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HKEY own = nullptr;
        LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &own, nullptr);
        if (status == ERROR_SUCCESS) status = setString(own, L"k", L"new");
        if (status == ERROR_SUCCESS) status = setString(own, L"other", L"x");
        _exit(status == ERROR_SUCCESS ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(child, waitpid(child, &wstatus, 0));
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    std::wstring text;
    EXPECT_EQ(ERROR_SUCCESS, getString(key, nullptr, L"k", text));
    EXPECT_EQ(L"new", text);
    EXPECT_EQ(ERROR_SUCCESS, getString(key, nullptr, L"other", text));
    // A change of this process keeps the other process's values.
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"mine", L"y"));
    EXPECT_EQ(ERROR_SUCCESS, getString(key, nullptr, L"other", text));
    RegCloseKey(key);
}

TEST_F(Registry, ConcurrentWritersInSeveralProcessesLoseNothing)
{
    RegCloseKey(create(L"Software\\Kestrion\\defaults"));
    constexpr int kProcesses = 4, kValues = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HKEY own = nullptr;
            LSTATUS status =
                RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", 0, KEY_ALL_ACCESS, &own);
            for (int i = 0; status == ERROR_SUCCESS && i < kValues; ++i)
                status = setDword(own, (L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i)).c_str(), i);
            _exit(status == ERROR_SUCCESS ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int wstatus = 0;
        ASSERT_EQ(child, waitpid(child, &wstatus, 0));
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", 0, KEY_READ, &key));
    DWORD values = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(kProcesses * kValues), values);
    RegCloseKey(key);
}

TEST_F(Registry, DamagedHiveIsNeverOverwritten)
{
    fs::create_directories(machine);
    testing_support::writeFile(machine / "hive.json", "{\"format\": \"kestrion-registry-hive\", \"root\": {");
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrion", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr));
    EXPECT_EQ("{\"format\": \"kestrion-registry-hive\", \"root\": {", testing_support::readFile(machine / "hive.json"));
}

TEST_F(Registry, LeftoverNewHiveIsUsedWhenTheHiveFileIsMissing)
{
    HKEY key = create(L"Software\\Kestrion\\defaults");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"k", L"kept"));
    RegCloseKey(key);
    fs::rename(machine / "hive.json", machine / "hive.json.new");
    compat::desktop::reset(); // forget what this process read
    std::wstring text;
    EXPECT_EQ(ERROR_SUCCESS, getString(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", L"k", text));
    EXPECT_EQ(L"kept", text);
    key = create(L"Software\\Kestrion\\fixed");
    RegCloseKey(key);
    EXPECT_TRUE(fs::exists(machine / "hive.json"));
    EXPECT_EQ(ERROR_SUCCESS, getString(HKEY_LOCAL_MACHINE, L"Software\\Kestrion\\defaults", L"k", text));
}

TEST_F(Registry, CurrentUserHiveLivesUnderTheConfigFolder)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Kestrion", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr));
    ASSERT_EQ(ERROR_SUCCESS, setDword(key, L"a", 1));
    RegCloseKey(key);
    fs::path hive = dir.path() / "config" / "kestrion" / "registry" / "HKCU" / "hive.json";
    ASSERT_TRUE(fs::exists(hive));
    EXPECT_EQ(0600u, fs::status(hive).permissions() & 0777u);
    EXPECT_FALSE(fs::exists(machine));
}

} // namespace
