// The system configuration store over real registry hives in a temporary folder.
#include "common/TempDir.h"
#include "core/Log.h"
#include "settings/SystemConfigStore.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using Kestrion::Configuration::SystemConfigStore;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

std::mutex linesMutex;
std::vector<std::string> lines;
void collect(const Log::Record& record)
{
    std::lock_guard lock(linesMutex);
    lines.push_back(record.message);
}

const boost::filesystem::path kRoot = boost::filesystem::path("HKEY_LOCAL_MACHINE/Software") / "Kestrion";

class SystemConfig : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv root{"KESTRION_COMPAT_ROOT", dir.path().string()};
    fs::path machine = dir.path() / "registry" / "HKLM";
    SystemConfigWinRegistryStore store{kRoot};

    void SetUp() override
    {
        std::lock_guard lock(linesMutex);
        lines.clear();
    }
    void TearDown() override
    {
        Log::SetCallback(nullptr);
        if (fs::exists(machine)) fs::permissions(machine, fs::owner_all);
    }

    // Writes a raw value below the product key, as an administrator's tool would.
    static void rawValue(const char* subkey, const std::string& name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        std::wstring path = L"Software\\Kestrion\\" + std::wstring(subkey, subkey + std::strlen(subkey));
        ASSERT_EQ(
            ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        std::wstring wideName(name.begin(), name.end());
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, wideName.c_str(), 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(key);
    }
};

TEST_F(SystemConfig, NoProductKeyGivesNoValuesAndSaysNothing)
{
    testing::internal::CaptureStdout();
    EXPECT_TRUE(store.GetValues().empty());
    EXPECT_FALSE(store.HasValue("client.preferences.autostart"));
    EXPECT_EQ(store.GetValue("client.preferences.autostart").value, "");
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << "a key no installer wrote is not an error";
}

TEST_F(SystemConfig, ValuesRoundTripAndFixedCanBeCleared)
{
    ASSERT_TRUE(store.SetValue("client.preferences.autostart", {"true", true}));
    ASSERT_TRUE(store.SetValue("client.preferences.name", {"Jos\xC3\xA9", false}));
    EXPECT_TRUE(store.HasValue("client.preferences.autostart"));
    auto entry = store.GetValue("client.preferences.autostart");
    EXPECT_EQ("true", entry.value);
    EXPECT_TRUE(entry.fixed);

    ASSERT_TRUE(store.SetValue("client.preferences.autostart", {"false", false}));
    entry = store.GetValue("client.preferences.autostart");
    EXPECT_EQ("false", entry.value);
    EXPECT_FALSE(entry.fixed);

    auto values = store.GetValues();
    ASSERT_EQ(2u, values.size());
    EXPECT_EQ("Jos\xC3\xA9", values["client.preferences.name"].value);

    // Seen by a second store object, as by another process: nothing is cached.
    SystemConfigWinRegistryStore other(boost::filesystem::path("HKEY_LOCAL_MACHINE\\Software/Kestrion"));
    EXPECT_EQ("false", other.GetValue("client.preferences.autostart").value);

    EXPECT_TRUE(store.EraseValue("client.preferences.autostart"));
    EXPECT_FALSE(store.HasValue("client.preferences.autostart"));
    EXPECT_EQ(1u, store.GetValues().size());
}

TEST_F(SystemConfig, RegistryShapesThatAreNotTheStoresOwn)
{
    const wchar_t text[] = L"true";
    rawValue("defaults", "plain", REG_SZ, text, sizeof text); // no flag under "fixed"
    const wchar_t one[] = L"1";
    rawValue("fixed", "plain", REG_SZ, one, sizeof one); // a flag of the wrong type is not read
    DWORD number = 1;
    rawValue("defaults", "number", REG_DWORD, &number, sizeof number);
    DWORD seven = 7;
    rawValue("defaults", "seven", REG_SZ, L"x", 2 * sizeof(WCHAR));
    rawValue("fixed", "seven", REG_DWORD, &seven, sizeof seven); // any non-zero DWORD is fixed
    rawValue("fixed", "only_fixed", REG_DWORD, &number, sizeof number);

    auto values = store.GetValues();
    ASSERT_EQ(3u, values.size()); // names only under "fixed" are not listed
    EXPECT_EQ("true", values["plain"].value);
    EXPECT_FALSE(values["plain"].fixed);
    EXPECT_EQ("", values["number"].value);
    EXPECT_FALSE(values["number"].fixed);
    EXPECT_TRUE(values["seven"].fixed);

    // Erasing a key that exists only under "defaults" deletes it there and reports the missing flag.
    EXPECT_FALSE(store.EraseValue("number"));
    EXPECT_FALSE(store.HasValue("number"));
}

TEST_F(SystemConfig, NotWritableMachineHiveDeniesChanges)
{
    ASSERT_TRUE(store.SetValue("a", {"1", false}));
    fs::permissions(machine, fs::owner_read | fs::owner_exe);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(store.SetValue("a", {"2", true}));
    EXPECT_FALSE(store.EraseValue("a"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Error opening: 5\n")) << out;
    auto entry = store.GetValue("a"); // reads still work
    EXPECT_EQ("1", entry.value);
    EXPECT_FALSE(entry.fixed);
}

TEST_F(SystemConfig, PathTexts)
{
    struct Case {
        const char* text;
        RegistryHive hive;
        const char* subkey;
    } cases[] = {
        {"HKEY_LOCAL_MACHINE/Software\\Kestrion", RegistryHive::LocalMachine, "Software\\Kestrion"},
        {"HKEY_LOCAL_MACHINE\\Software/Kestrion", RegistryHive::LocalMachine, "Software\\Kestrion"},
        {"HKEY_CURRENT_USER", RegistryHive::CurrentUser, ""},
        {"HKEY_USERS/a//b", RegistryHive::Users, "a\\\\b"},
        {"HKEY_CLASSES_ROOT/x", RegistryHive::ClassesRoot, "x"},
        {"HKEY_CURRENT_CONFIG/x", RegistryHive::CurrentConfig, "x"},
        {"hkey_local_machine/Software", RegistryHive::None, "Software"},
    };
    for (const auto& c : cases) {
        auto path = RegistryPath::parse(c.text);
        EXPECT_EQ(c.hive, path.hive) << c.text;
        EXPECT_EQ(c.subkey, path.subkey) << c.text;
    }
    EXPECT_EQ(RegistryPath::parse(kRoot.string()).subkey, "Software\\Kestrion");
    EXPECT_EQ("defaults", RegistryPath::parse("HKEY_CURRENT_USER").child("defaults").subkey);

    // A hive name in lower case names no hive: every open fails, every change is refused.
    SystemConfigWinRegistryStore lower(boost::filesystem::path("hkey_local_machine/Software/Kestrion"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(lower.SetValue("a", {"1", false}));
    EXPECT_TRUE(lower.GetValues().empty());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Error opening: "));
    RegistryKey invalid(RegistryPath::parse("HKEY_CURRENT_USER/x"), static_cast<RegistryKey::AccessMode>(2));
    EXPECT_FALSE(invalid.isOpen());
    EXPECT_EQ(ERROR_INVALID_PARAMETER, invalid.openStatus());
}

TEST_F(SystemConfig, BaseStoreHoldsNothingUntilAStoreIsInstalled)
{
    SystemConfigStore base;
    EXPECT_FALSE(base.SetValue("a", {"1", true}));
    EXPECT_FALSE(base.EraseValue("a"));
    EXPECT_FALSE(base.HasValue("a"));
    EXPECT_TRUE(base.GetValues().empty());
    EXPECT_EQ("", base.GetValue("a").value);

    SystemConfigStore::SetInstance(std::make_unique<SystemConfigWinRegistryStore>(kRoot));
    EXPECT_TRUE(SystemConfigStore::Instance().SetValue("a", {"1", true}));
    EXPECT_TRUE(store.HasValue("a"));
    SystemConfigStore::SetInstance(nullptr);
    EXPECT_FALSE(SystemConfigStore::Instance().HasValue("a"));
}

TEST_F(SystemConfig, LoadDefaultsFillsMissingAndResetsFixedValues)
{
    ASSERT_TRUE(store.SetValue("client.preferences.autostart", {"true", true}));
    ASSERT_TRUE(store.SetValue("client.preferences.quality", {"50", false}));
    ASSERT_TRUE(store.SetValue("client.preferences.same", {"x", true}));
    boost::property_tree::ptree tree;
    tree.put("client.preferences.autostart", "false");
    tree.put("client.preferences.quality", "70");
    tree.put("client.preferences.same", "x");

    Log::SetCallback(&collect);
    EXPECT_TRUE(store.LoadDefaults(tree));
    Log::SetCallback(nullptr);
    EXPECT_EQ("true", tree.get<std::string>("client.preferences.autostart"));
    EXPECT_EQ("70", tree.get<std::string>("client.preferences.quality")); // the user's own value stays
    EXPECT_EQ((std::vector<std::string>{"(FIXED_SETTING) The setting \"client.preferences.autostart\" is fixed by an "
                                        "admin. Resetting user's value."}),
              lines);
    EXPECT_FALSE(store.LoadDefaults(tree));
}

} // namespace
