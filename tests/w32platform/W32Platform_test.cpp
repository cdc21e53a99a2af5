#include "w32platform/W32Platform.h"

#include "common/TempDir.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "providers/GrabberInfo.h"
#include "settings/SystemConfigStore.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"
#include "platform/PlatformChildChecks.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

using platform_testing::finish;
using testing_support::LogCapture;

std::vector<std::string> logLines() { return LogCapture::lines(); }
bool logged(const std::string& line) { return LogCapture::has(line); }

// A sandbox for the stand-in (registry, runtime folder) and the user folders, and a captured log.
class W32PlatformTest : public ::testing::Test {
protected:
    W32PlatformTest()
        : compatRoot("KESTRION_COMPAT_ROOT", (temp / "compat").string()),
          dataHome("XDG_DATA_HOME", (temp / "appdata").string()),
          configHome("XDG_CONFIG_HOME", (temp / "config").string())
    {
        fs::create_directories(temp / "appdata");
    }
    void SetUp() override
    {
        compat::desktop::reset();
        Log::SetLevel(Log::DEBUG);
    }
    void TearDown() override { compat::desktop::reset(); }
    fs::path appData() const { return temp / "appdata"; }

    TempDir temp;
    ScopedEnv compatRoot, dataHome, configHome;
    LogCapture capture;
};

} // namespace

TEST_F(W32PlatformTest, DataFolderIsTheProductFolderOrExactlyTheGivenPath)
{
    struct Case {
        std::string dataPath;
        fs::path expected;
    };
    const Case cases[] = {
        {"", appData() / "Kestrion"},
        {(temp / "given").string(), temp / "given"},
    };
    for (const auto& c : cases) {
        LogCapture::clear();
        W32Platform platform(c.dataPath, "helper", false);
        EXPECT_EQ(c.expected, platform.GetDataFolder()) << c.dataPath;
        EXPECT_TRUE(fs::is_directory(c.expected));
        EXPECT_EQ(&platform, W32Platform::Instance());
        // The DEBUG line names the application-data folder even when the given path replaces it.
        EXPECT_TRUE(logged("Application Folder " + appData().string())) << c.dataPath;
        EXPECT_FALSE(fs::exists(c.expected / "helper_kestrion.pid"));
    }
}

TEST_F(W32PlatformTest, InstallsTheRegistryStoreAndLoadsTheSettings)
{
    W32PlatformBase platform((temp / "data").string(), "", true);
    auto* store = dynamic_cast<SystemConfigWinRegistryStore*>(&Kestrion::Configuration::SystemConfigStore::Instance());
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(RegistryHive::LocalMachine, store->Root().hive);
    EXPECT_EQ("Software\\Kestrion", store->Root().subkey);
    EXPECT_TRUE(fs::exists(temp / "data" / "settings.json"));
    EXPECT_TRUE(fs::exists(temp / "data" / "kestrion.pid"));
    auto all = logLines();
    auto banner = std::find(all.begin(), all.end(), "------------------------------------------");
    EXPECT_NE(all.end(), banner);
    // The banner's system line carries this platform's own answer (the stand-in's Windows 10).
    auto os = std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("Client OS:", 0) == 0; });
    ASSERT_NE(all.end(), os);
    EXPECT_EQ("Client OS:       10.0.19045 ", *os);
    EXPECT_EQ("Client OS:       " + platform.GetOSVersion(), *os);
}

TEST_F(W32PlatformTest, DpiAwarenessFromTheCommandLine)
{
    struct Case {
        const char* name;
        const char* commandLine;
        int manifest;
        bool hideShcore;
        const char* expected; // the INFO line that decides
        int awareness;
    };
    const Case cases[] = {
        {"systemdpi before dpi", "KestrionHelper /systemdpi /dpi", -1, false, "Forcing system-DPI aware mode", 1},
        {"dpi before systemdpi", "KestrionHelper /dpi /systemdpi", -1, false, "Forcing system-DPI aware mode", 1},
        {"lowdpi", "KestrionHelper /lowdpi /dpi", -1, false, "Forcing non-DPI aware mode", 0},
        {"dpi", "KestrionHelper /dpi", -1, false, "Marking process as per monitor DPI Aware", 2},
        {"nothing", "KestrionHelper", -1, false, "Forcing system-DPI aware mode (Windows 8.1 - 10 1607)", 1},
        {"manifest", "KestrionHelper", 2, false, "Not altering DPI aware mode", 2},
        {"no shcore", "KestrionHelper /dpi", -1, true, "Could not load shcore", 0},
    };
    // The platform's shcore library is loaded once per process: each case runs in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                compat::desktop::setCommandLine(c.commandLine);
                if (c.manifest >= 0) compat::desktop::setProcessDpiAwareness(c.manifest);
                if (c.hideShcore) compat::desktop::hideModule("shcore.dll");
                W32Platform platform((temp / "data").string(), "helper", false);
                CHECK(logged(c.expected));
                CHECK(compat::desktop::processDpiAwareness() == c.awareness);
                if (c.hideShcore) {
                    auto all = logLines();
                    CHECK(std::none_of(all.begin(), all.end(), [](const std::string& l) {
                        return l.find("Dpi awarenes") != std::string::npos || l.find("DPI") != std::string::npos;
                    }));
                }
                finish();
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST_F(W32PlatformTest, LegacySettingsAreFlattenedAndNeverLogged)
{
    W32PlatformBase platform((temp / "data").string(), "", false);
    const fs::path file = temp / "data" / "settings.json";
    struct Case {
        const char* name;
        std::string json;
        std::vector<std::pair<std::string, std::string>> expected;
        bool corrupt;
    };
    const Case cases[] = {
        {"account and client",
         R"({"api_token":"tok-secret-123","email":"ann@example.com","endpoint":"https://api","user_id":"42",)"
         R"("other":"x","client":{"a":{"b":"1"},"c":"2"}})",
         {{"account.api_token", "tok-secret-123"},
          {"account.email", "ann@example.com"},
          {"account.endpoint", "https://api"},
          {"account.user_id", "42"},
          {"client.a.b", "1"},
          {"client.c", "2"}},
         false},
        {"no account keys", R"({"client":{"c":"2"}})", {{"client.c", "2"}}, false},
        {"corrupt", "{ not json", {}, true},
    };
    for (const auto& c : cases) {
        LogCapture::clear();
        testing_support::writeFile(file, c.json);
        auto result = platform.GetLegacyConfig();
        for (const auto& [key, value] : c.expected) EXPECT_EQ(value, result.get<std::string>(key, "-")) << c.name;
        if (c.expected.size() == 1) {
            EXPECT_FALSE(result.get_child_optional("account")) << c.name;
        }
        if (c.corrupt) {
            EXPECT_TRUE(result.empty());
            EXPECT_TRUE(logged("Corrupted settings file. Reseting to defaults."));
        }
        EXPECT_TRUE(logged("Read local config" + (temp / "data").string())) << c.name;
        for (const auto& line : logLines()) EXPECT_EQ(std::string::npos, line.find("tok-secret")) << line;
    }
    fs::remove(file);
    EXPECT_TRUE(platform.GetLegacyConfig().empty());
}

TEST_F(W32PlatformTest, FailedRenameIsLoggedAndRethrown)
{
    W32PlatformBase platform((temp / "data").string(), "", false);
    EXPECT_THROW(platform.RenameStorageFile("missing.xml", "other.xml"), fs::filesystem_error);
    EXPECT_TRUE(logged("Rename failed with syscode : 2"));
}

TEST_F(W32PlatformTest, BaseAnswersWithoutActivitySources)
{
    EXPECT_EXIT(
        {
            W32PlatformBase platform((temp / "data").string(), "", false);
            CHECK(platform.GetSupportedFeatures() == (4 | 64));
            core::providers::impl::GrabberInfo info;
            CHECK(!platform.GetActiveApplication(info, true));
            bool mouse = true;
            bool keyboard = true;
            CHECK(!platform.QueryInputActivity(mouse, keyboard));
            CHECK(mouse && keyboard);
            CHECK(!platform.IsDebuggerAttached());
            compat::desktop::setDebuggerPresent(true);
            CHECK(platform.IsDebuggerAttached());
            CHECK(!platform.IsScreenSaverRunning());
            CHECK(platform.GetMemoryInfo().rfind("WorkingSet: ", 0) == 0);
            std::atomic<int> ran{0};
            platform.RunOnMainThread([&] { ++ran; });
            CHECK(platform.DrainNotifications(std::chrono::seconds(10)));
            CHECK(ran == 1);
            finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(W32PlatformTest, HelperPlatformDrivesTheProviders)
{
    EXPECT_EXIT(
        {
            W32Platform platform((temp / "data").string(), "helper", true);
            CHECK(platform.GetSupportedFeatures() == (2 | 4 | 8 | 16 | 64));

            core::providers::impl::GrabberInfo info;
            info.title = "stale title";
            info.url = "https://stale.example";
            CHECK(platform.GetActiveApplication(info, false));
            CHECK(info.title.empty());
            CHECK(info.url.empty());
            CHECK(platform.GetActiveApplication(info, true));

            bool mouse = true;
            bool keyboard = true;
            CHECK(platform.QueryInputActivity(mouse, keyboard));

            compat::desktop::setScreenSaverRunning(true);
            CHECK(platform.IsScreenSaverRunning());
            compat::desktop::setScreenSaverRunning(false);
            CHECK(!platform.IsScreenSaverRunning());

            // Work for the main thread runs there, also through the notifications.
            std::atomic<int> ran{0};
            platform.RunOnMainThread([&] { ++ran; });
            Kestrion::PostToMainThread([&] { ++ran; });
            CHECK(platform.DrainNotifications(std::chrono::seconds(10)));
            CHECK(ran == 2);

            platform.BackendStartup();
            platform.BackendShutdown();
            CHECK(logged("Platform preparing for shutdown"));
            CHECK(logged("Platform shutdown"));
            CHECK(!fs::exists(temp / "data" / "helper_kestrion.pid"));
            finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(W32PlatformTest, LinkingThePlatformBringsTheLocaleGuard)
{
    // This program references no guard itself: the Windows platform pulls it in.
    EXPECT_STREQ("C", setlocale(LC_ALL, "C.UTF-8"));
    EXPECT_STREQ("C", setlocale(LC_ALL, nullptr));
}

TEST_F(W32PlatformTest, SecondPlatformIsRefused)
{
    W32Platform platform((temp / "data").string(), "helper", false);
    EXPECT_THROW(W32Platform((temp / "other").string(), "helper", false), Exception::ReinitializationError);
    EXPECT_EQ(&platform, &Kestrion::Platform::Instance());
}
