#include "settings/PreferenceCatalogue.h"
#include "settings/Preferences.h"

#include "common/TempDir.h"
#include "core/Notifications.h"
#include "settings/ConfigStore.h"
#include "settings/SystemConfigStore.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using boost::property_tree::ptree;
using Kestrion::Configuration::ConfigStore;
using Kestrion::Configuration::SystemConfigStore;
namespace prefs = Kestrion::Preferences;
using Keys = std::vector<std::string>;

// Administrator values held in memory.
class MemorySystemStore : public SystemConfigStore {
public:
    explicit MemorySystemStore(Values values) : values_(std::move(values)) {}
    bool HasValue(const std::string& key) const override { return values_.count(key) != 0; }
    Entry GetValue(const std::string& key) const override
    {
        const auto it = values_.find(key);
        return it == values_.end() ? Entry() : it->second;
    }
    Values GetValues() const override { return values_; }

private:
    Values values_;
};

void runNow(std::function<void()> call) { call(); }

class PreferenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigStore::SetLegacySource([] { return ptree(); });
        Kestrion::SetMainThreadExecutor(&runNow);
        load({});
        unsubscribe_ =
            prefs::Changed.subscribe([this](const prefs::PreferenceChanges& c) { announced.push_back(c.keys); });
    }
    void TearDown() override
    {
        unsubscribe_();
        Kestrion::SetMainThreadExecutor(nullptr);
        SystemConfigStore::SetInstance(std::make_unique<SystemConfigStore>());
    }

    // Loads the store afresh from the settings file, with these administrator values.
    void load(SystemConfigStore::Values system)
    {
        SystemConfigStore::SetInstance(std::make_unique<MemorySystemStore>(std::move(system)));
        auto& store = ConfigStore::Instance();
        store.LoadSystemValues();
        store.SetFilePath(settingsFile());
        store.LoadConfig();
    }
    boost::filesystem::path settingsFile() const { return dir_ / "settings.json"; }
    ptree file() const
    {
        ptree tree;
        boost::property_tree::read_json(settingsFile().string(), tree);
        return tree;
    }
    std::string stored(const std::string& key) const
    {
        return file().get<std::string>("client.preferences." + key, "<absent>");
    }
    // Writes the settings file with these preference values and loads it.
    void storePreferences(const ptree& preferences, SystemConfigStore::Values system = {})
    {
        ptree tree;
        tree.put("version", "2");
        tree.put("account", "");
        tree.put_child("client.preferences", preferences);
        boost::property_tree::write_json(settingsFile().string(), tree);
        load(std::move(system));
    }
    // Removes the file; an operation that saves nothing leaves it gone.
    void forgetFile() { boost::filesystem::remove(settingsFile()); }
    bool saved() const { return boost::filesystem::exists(settingsFile()); }

    std::vector<Keys> announced;

private:
    testing_support::TempDir dir_;
    std::function<void()> unsubscribe_;
};

NetworkAccess::ProxySettings manualProxy() { return {1, "proxy.example.com", 3128, 4, "user", "s3cr\xC3\xA9t"}; }

} // namespace

TEST_F(PreferenceTest, CatalogueKeysAndDefaultsOnAFreshStore)
{
    const struct {
        const prefs::PreferenceValue<bool>* preference;
        const char* key;
        bool defaultValue;
    } bools[] = {
        {&prefs::ConsentInput, "consents.input", false},
        {&prefs::ConsentScreenshots, "consents.screenshots", false},
        {&prefs::ConsentApplications, "consents.applications", false},
        {&prefs::ConsentUrls, "consents.urls", false},
        {&prefs::ConsentLocations, "consents.locations", false},
        {&prefs::ConsentAutoStartStop, "consents.autoStartStop", false},
        {&prefs::AllowUpdate, "allow_update", true},
        {&prefs::Autostart, "autostart", false},
        {&prefs::AlwaysOnTop, "always_on_top", false},
        {&prefs::ShowScreenshotNotification, "show_screenshot_notification", true},
        {&prefs::ScreenshotNotificationSound, "screenshot_notification_sound", true},
        {&prefs::NotificationsStartStop, "notifications.start_stop", true},
        {&prefs::RemindersEnabled, "reminders.enabled", false},
        {&prefs::UseHelper, "use_helper", true},
    };
    for (const auto& c : bools) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.key, c.preference->Key());
        EXPECT_EQ(c.defaultValue, c.preference->DefaultValue());
        EXPECT_EQ(c.defaultValue, c.preference->Get());
    }
    const struct {
        const prefs::PreferenceValue<int>* preference;
        const char* key;
        int defaultValue;
    } ints[] = {
        {&prefs::RemindersMinutes, "reminders.minutes", 30},
        {&prefs::RemindersStart, "reminders.start", 540},
        {&prefs::RemindersEnd, "reminders.end", 1020},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.key, c.preference->Key());
        EXPECT_EQ(c.defaultValue, c.preference->Get());
    }
    EXPECT_EQ("reminders.days_of_the_week", prefs::RemindersDaysOfTheWeek.Key());
    EXPECT_EQ(prefs::DaysOfTheWeek::None, prefs::RemindersDaysOfTheWeek.Get());
    EXPECT_EQ("reminders.notification_style", prefs::RemindersNotificationStyle.Key());
    EXPECT_EQ(prefs::ReminderNotificationStyle::Default, prefs::RemindersNotificationStyle.Get());
    EXPECT_EQ("taskbar_behavior", prefs::TaskbarBehavior.Key());
    EXPECT_EQ(prefs::TaskBarBehavior::Default, prefs::TaskbarBehavior.Get());
    EXPECT_EQ("main_window_close_action", prefs::MainWindowCloseAction.Key());
    EXPECT_EQ(prefs::WindowCloseAction::Default, prefs::MainWindowCloseAction.Get());

    // Nothing stored: the proxy reads as its default, mode 2.
    EXPECT_EQ("proxy", prefs::Proxy.Key());
    const NetworkAccess::ProxySettings expected{2, "", 0, 0, "", ""};
    EXPECT_EQ(expected, prefs::Proxy.Get());
    EXPECT_EQ(expected, prefs::Proxy.DefaultValue());
    EXPECT_TRUE(announced.empty());
}

TEST_F(PreferenceTest, StoredTextsAndEnumerationsAsIntegers)
{
    ptree p;
    p.put("autostart", "1");
    p.put("use_helper", "yes"); // not a boolean: no user value
    p.put("reminders.minutes", "45");
    p.put("reminders.notification_style", "7"); // no range check
    p.put("always_on_top", ""); // a reset
    storePreferences(
        p,
        {{"client.preferences.use_helper", {"false", false}}, {"client.preferences.always_on_top", {"true", false}}});
    EXPECT_TRUE(prefs::Autostart.Get());
    EXPECT_FALSE(prefs::UseHelper.Get()); // the administrator default answers
    EXPECT_EQ(45, prefs::RemindersMinutes.Get());
    EXPECT_EQ(7, static_cast<int>(prefs::RemindersNotificationStyle.Get()));
    EXPECT_TRUE(prefs::AlwaysOnTop.Get());

    prefs::TaskbarBehavior.Set(static_cast<prefs::TaskBarBehavior>(2));
    EXPECT_EQ("2", stored("taskbar_behavior"));
    prefs::RemindersEnabled.Set(true);
    EXPECT_EQ("true", stored("reminders.enabled"));
}

TEST_F(PreferenceTest, AnnouncedKeysChildrenBeforeParents)
{
    prefs::Autostart.Set(true);
    prefs::ConsentInput.Set(true);
    prefs::ConsentUrls.Set(true);
    prefs::RemindersStart.Set(600);
    EXPECT_EQ((std::vector<Keys>{{"autostart"},
                                 {"consents.input", "consents"},
                                 {"consents.urls", "consents"},
                                 {"reminders.start", "reminders"}}),
              announced);
    EXPECT_EQ("true", stored("consents.input"));
    EXPECT_EQ("", stored("consents")); // created with empty text
    EXPECT_TRUE(prefs::ConsentUrls.Get());

    // A subscriber looking for one preference finds it.
    prefs::PreferenceChanges changes{announced[2]};
    EXPECT_TRUE(changes.contains(prefs::ConsentUrls));
    EXPECT_FALSE(changes.contains(prefs::ConsentInput));

    // Equal values write, save and announce nothing.
    announced.clear();
    forgetFile();
    prefs::Autostart.Set(true);
    prefs::ConsentInput.Set(true);
    prefs::RemindersStart.Set(600);
    prefs::AllowUpdate.Set(true); // equal to the default, but nothing is stored yet: written
    EXPECT_EQ((std::vector<Keys>{{"allow_update"}}), announced);
    EXPECT_TRUE(saved());
}

TEST_F(PreferenceTest, DetailSetLooksTwoLevelsDeepOnly)
{
    ptree values;
    values.put("group.a", "1");
    values.put("group.b.deep", "2");
    prefs::detail::set(values);
    EXPECT_EQ((std::vector<Keys>{{"group.a", "group.b", "group"}}), announced);
    EXPECT_EQ("1", stored("group.a"));
    EXPECT_EQ("<absent>", stored("group.b.deep"));
}

TEST_F(PreferenceTest, AdministratorDefaultAndFixedValue)
{
    load({{"client.preferences.autostart", {"true", false}},
          {"client.preferences.always_on_top", {"false", true}},
          {"client.preferences.reminders.minutes", {"15", false}}});
    EXPECT_TRUE(prefs::Autostart.Get());
    EXPECT_EQ(15, prefs::RemindersMinutes.Get());
    EXPECT_FALSE(prefs::AlwaysOnTop.Get());

    // Values equal to what reads give are not written, also when they come from the administrator.
    forgetFile();
    prefs::Autostart.Set(true);
    prefs::AlwaysOnTop.Set(false);
    prefs::RemindersMinutes.Set(15);
    EXPECT_TRUE(announced.empty());
    EXPECT_FALSE(saved());

    // Another value is written and announced; the fixed value still wins.
    prefs::AlwaysOnTop.Set(true);
    EXPECT_EQ((std::vector<Keys>{{"always_on_top"}}), announced);
    EXPECT_EQ("true", stored("always_on_top"));
    EXPECT_FALSE(prefs::AlwaysOnTop.Get());
    prefs::RemindersMinutes.Set(20);
    EXPECT_EQ(20, prefs::RemindersMinutes.Get());

    // A reset stores the empty text; reads fall back to the administrator default, else the built-in one.
    prefs::RemindersMinutes.Reset();
    EXPECT_EQ("", stored("reminders.minutes"));
    EXPECT_EQ(15, prefs::RemindersMinutes.Get());
    prefs::RemindersEnd.Set(900);
    prefs::RemindersEnd.Reset();
    EXPECT_EQ(1020, prefs::RemindersEnd.Get());
}

TEST_F(PreferenceTest, ProxyRoundTripWithEncryptedPassword)
{
    prefs::Proxy.Set(manualProxy());
    EXPECT_EQ((std::vector<Keys>{{"proxy.mode", "proxy.host", "proxy.port", "proxy.protocol", "proxy.userName",
                                  "proxy.password", "proxy"}}),
              announced);
    const ptree stored = file().get_child("client.preferences.proxy");
    EXPECT_EQ("", stored.data());
    std::vector<std::string> children;
    for (const auto& child : stored) children.push_back(child.first);
    EXPECT_EQ((std::vector<std::string>{"mode", "host", "port", "protocol", "userName", "password"}), children);
    EXPECT_EQ("1", stored.get<std::string>("mode"));
    EXPECT_EQ("3128", stored.get<std::string>("port"));
    // AES-128-CBC under the built-in key and IV, base64 (computed with OpenSSL).
    EXPECT_EQ("WlnRJCW6JjjKTpYOdsowVw==", stored.get<std::string>("password"));
    EXPECT_EQ(std::string::npos, testing_support::readFile(settingsFile()).find("s3cr"));
    EXPECT_EQ(manualProxy(), prefs::Proxy.Get());

    // The same settings again: same text, nothing announced, nothing saved.
    announced.clear();
    forgetFile();
    prefs::Proxy.Set(manualProxy());
    EXPECT_TRUE(announced.empty());
    EXPECT_FALSE(saved());

    // One field changed: that field, then the preference.
    auto changed = manualProxy();
    changed.host = "other.example.com";
    prefs::Proxy.Set(changed);
    EXPECT_EQ((std::vector<Keys>{{"proxy.host", "proxy"}}), announced);
    EXPECT_EQ(changed, prefs::Proxy.Get());

    // An empty password is one block.
    changed.password.clear();
    prefs::Proxy.Set(changed);
    EXPECT_EQ("RkyQF7gkZfI/mw3Kl7Cwgg==", file().get<std::string>("client.preferences.proxy.password"));
    EXPECT_EQ(changed, prefs::Proxy.Get());
}

TEST_F(PreferenceTest, ProxySubtreesThatDoNotReadWhole)
{
    const auto withPassword = [](const char* password) {
        ptree p;
        p.put("proxy.mode", "1");
        p.put("proxy.host", "h");
        p.put("proxy.port", "8080");
        if (password) p.put("proxy.password", password);
        return p;
    };
    const struct {
        const char* name;
        ptree preferences;
        NetworkAccess::ProxySettings expected;
    } cases[] = {
        {"no password", withPassword(nullptr), {1, "h", 8080, 0, "", ""}},
        {"bad base64", withPassword("not*base64"), {1, "h", 8080, 0, "", ""}},
        // 16 bytes that do not end in valid padding under the key
        {"bad padding", withPassword("AAAAAAAAAAAAAAAAAAAAAA=="), {1, "h", 8080, 0, "", ""}},
        {"not whole blocks", withPassword("AAAA"), {1, "h", 8080, 0, "", ""}},
        {"good password", withPassword("WlnRJCW6JjjKTpYOdsowVw=="), {1, "h", 8080, 0, "", "s3cr\xC3\xA9t"}},
        {"port abc",
         [] {
             ptree p;
             p.put("proxy.mode", "1");
             p.put("proxy.port", "abc");
             return p;
         }(),
         {2, "", 0, 0, "", ""}},
        {"mode null",
         [] {
             ptree p;
             p.put("proxy.mode", "null");
             p.put("proxy.host", "h");
             return p;
         }(),
         {2, "h", 0, 0, "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storePreferences(c.preferences);
        EXPECT_EQ(c.expected, prefs::Proxy.Get());
    }
}

TEST_F(PreferenceTest, ProxyResetRemovesTheStoredFields)
{
    prefs::Proxy.Set(manualProxy());
    announced.clear();
    prefs::Proxy.Reset();
    EXPECT_EQ((std::vector<Keys>{{"proxy.mode", "proxy.host", "proxy.port", "proxy.protocol", "proxy.userName",
                                  "proxy.password", "proxy"}}),
              announced);
    EXPECT_FALSE(file().get_child_optional("client.preferences.proxy"));
    EXPECT_EQ(prefs::Proxy.DefaultValue(), prefs::Proxy.Get());
    announced.clear();
    prefs::Proxy.Reset(); // nothing stored: nothing to announce
    EXPECT_TRUE(announced.empty());
}

TEST_F(PreferenceTest, WriteSucceedsWhenTheChangeCannotBeAnnounced)
{
    Kestrion::SetMainThreadExecutor(nullptr); // no platform to deliver on
    EXPECT_NO_THROW(prefs::ConsentScreenshots.Set(true));
    EXPECT_TRUE(prefs::ConsentScreenshots.Get());
    EXPECT_EQ("true", stored("consents.screenshots"));
    EXPECT_TRUE(announced.empty());
}

// The key and IV are read once per process, so this runs in a child process of its own.
TEST_F(PreferenceTest, InstallationKeyAndIvReplaceTheBuiltInPair)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            load({{"security.proxy_password.key", {"AAECAwQFBgcICQoLDA0ODw==", false}},
                  {"security.proxy_password.iv", {"Dw4NDAsKCQgHBgUEAwIBAA==", false}}});
            auto proxy = manualProxy();
            proxy.password = "pw";
            prefs::Proxy.Set(proxy);
            // AES-128-CBC of "pw" under key 00..0f and IV 0f..00 (computed with OpenSSL).
            const bool text = stored("proxy.password") == "apgFvUgPGfSz41V3PoyJAQ==";
            const bool back = prefs::Proxy.Get() == proxy;
            std::exit(text && back ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PreferenceTest, UnusableInstallationKeyStoresNoPassword)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            load({{"security.proxy_password.key", {"c2hvcnQ=", false}}});
            bool threw = false;
            try {
                prefs::Proxy.Set(manualProxy());
            } catch (const std::exception&) {
                threw = true;
            }
            std::exit(threw && stored("proxy") == "<absent>" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
