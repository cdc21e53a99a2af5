// The user configuration store: "settings.json" in a temporary data folder, system values in real registry hives.
#include "common/PermissionChecks.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "settings/ConfigStore.h"
#include "settings/Configuration.h"
#include "settings/SystemConfigStore.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;
using boost::property_tree::ptree;
using Kestrion::Configuration::ConfigStore;
using Kestrion::Configuration::ConfigUpdate;
using Kestrion::Configuration::SystemConfigStore;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

std::mutex linesMutex;
std::vector<std::string> lines;
void collect(const Log::Record& record)
{
    std::string line = record.message;
    if (record.exception) line += std::string(" | ") + record.exception->what();
    std::lock_guard lock(linesMutex);
    lines.push_back(line);
}

const char* const kEmptyFile = "{\n"
                               "    \"version\": \"2\",\n"
                               "    \"account\": \"\",\n"
                               "    \"client\":\n"
                               "    {\n"
                               "        \"widget\":\n"
                               "        {\n"
                               "            \"visible\": \"true\"\n"
                               "        }\n"
                               "    }\n"
                               "}\n";

class Settings : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv root{"KESTRION_COMPAT_ROOT", dir.path().string()};
    fs::path file = dir / "settings.json";
    ConfigStore store;

    void SetUp() override
    {
        SystemConfigStore::SetInstance(
            std::make_unique<SystemConfigWinRegistryStore>(fs::path("HKEY_LOCAL_MACHINE/Software") / "Kestrion"));
        ConfigStore::SetLegacySource([] { return ptree(); });
        lines.clear();
        Log::SetCallback(&collect);
    }
    void TearDown() override
    {
        Log::SetCallback(nullptr);
        ConfigStore::SetLegacySource(nullptr);
        SystemConfigStore::SetInstance(nullptr);
        Kestrion::Clock::Reset();
        fs::path machine = dir.path() / "registry" / "HKLM";
        if (fs::exists(machine)) fs::permissions(machine, fs::owner_all);
    }

    void load()
    {
        store.LoadSystemValues();
        store.SetFilePath(file);
        store.LoadConfig();
    }
    bool logged(const std::string& text) const
    {
        std::lock_guard lock(linesMutex);
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    int count(const std::string& text) const
    {
        std::lock_guard lock(linesMutex);
        int n = 0;
        for (const auto& line : lines) n += line.rfind(text, 0) == 0;
        return n;
    }
    static void system(const std::string& key, const std::string& value, bool fixed)
    {
        ASSERT_TRUE(SystemConfigStore::Instance().SetValue(key, {value, fixed}));
    }
};

TEST_F(Settings, MissingFileIsCreatedOwnerOnlyWithTheLegacyValues)
{
    ptree legacy;
    legacy.put("account.api_token", "SECRET-TOKEN");
    legacy.put("account.email", "a@b.c");
    legacy.put("client.client_id", "cid");
    ConfigStore::SetLegacySource([legacy] { return legacy; });
    load();
    EXPECT_TRUE(logged("Configuration version 0 detected. Upgrading"));
    EXPECT_EQ("cid", store.Get<std::string>("client.client_id", ""));
    EXPECT_EQ(0600u, fs::status(file).permissions() & 0777u);
    ptree saved;
    boost::property_tree::read_json(file.string(), saved);
    EXPECT_EQ("2", saved.get<std::string>("version"));
    EXPECT_EQ("SECRET-TOKEN", saved.get<std::string>("account.api_token"));
    EXPECT_FALSE(saved.get_child_optional("screen")); // built-in values are never saved
    EXPECT_FALSE(fs::exists(dir / "settings.json.old"));
    for (const auto& line : lines) EXPECT_EQ(std::string::npos, line.find("SECRET-TOKEN")) << line;
}

TEST_F(Settings, MissingFileWithoutLegacyGivesTheEmptyForm)
{
    load();
    EXPECT_EQ(kEmptyFile, readFile(file));
    EXPECT_EQ(90u, store.Get<unsigned>("screen.quality", 0u));
    EXPECT_EQ(boost::posix_time::hours(6),
              store.Get<boost::posix_time::time_duration>("activity.resume_threshold.keep", {}));
}

// Fixed administrator value > user value > administrator default > the read's default; built-in values give way
// only to a fixed value.
TEST_F(Settings, PrecedenceOverAllFourSources)
{
    writeFile(file,
              "{\"version\":\"2\",\"client\":{\"preferences\":{\"user_only\":\"u\",\"user_and_default\":\"u\","
              "\"user_and_fixed\":\"u\",\"bad_bool\":\"yes\",\"quality\":\"70\"}}}");
    system("client.preferences.user_and_default", "d", false);
    system("client.preferences.user_and_fixed", "f", true);
    system("client.preferences.default_only", "d", false);
    system("client.preferences.fixed_only", "f", true);
    system("client.preferences.bad_bool", "true", false);
    system("screen.max_width", "640", false);
    system("screen.quality", "50", true);
    load();

    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"client.preferences.user_only", "u"},
        {"client.preferences.user_and_default", "u"},
        {"client.preferences.user_and_fixed", "f"},
        {"client.preferences.default_only", "d"},
        {"client.preferences.fixed_only", "f"},
        {"client.preferences.nothing", "built-in"},
        {"screen.max_width", "1280"},
        {"screen.quality", "50"},
        {"client", ""}, // a section reads as its own empty text
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, store.Get<std::string>(c.key, "built-in")) << c.key;
    EXPECT_TRUE(store.Get<bool>("client.preferences.bad_bool", false)); // "yes" is passed over
    EXPECT_EQ(50u, store.Get<unsigned>("screen.quality", 0u));
    EXPECT_EQ(7, store.Get<int>("client", 7));
    EXPECT_TRUE(store.Contains("client.preferences.default_only"));
    EXPECT_FALSE(store.Contains("client.preferences.nothing"));

    // A read-only machine hive refuses the administrator's changes: what the store reads stays the same.
    fs::permissions(dir.path() / "registry" / "HKLM", fs::owner_read | fs::owner_exe);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SystemConfigStore::Instance().SetValue("client.preferences.user_only", {"f", true}));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Error opening: 5"));
    ConfigStore again;
    again.LoadSystemValues();
    again.SetFilePath(file);
    again.LoadConfig();
    EXPECT_EQ("u", again.Get<std::string>("client.preferences.user_only", ""));
    EXPECT_EQ("f", again.Get<std::string>("client.preferences.user_and_fixed", ""));
}

TEST_F(Settings, FixedValueOfTheWrongFormFailsTheRead)
{
    system("offline.max_days", "abc", true);
    load();
    EXPECT_THROW(store.Get<int>("offline.max_days", 0), boost::property_tree::ptree_bad_data);
}

TEST_F(Settings, HealthyFileIsNotRewrittenAndKeepsOnlyItsSections)
{
    const std::string content = "{\"version\":\"2\",\"account\":{\"email\":\"a@b.c\"},\"screen\":{\"x\":\"1\"},"
                                "\"client\":{\"client_id\":\"cid\"}}";
    writeFile(file, content);
    fs::permissions(file, fs::perms(0644));
    load();
    EXPECT_EQ(content, readFile(file));
    EXPECT_EQ(0600u, fs::status(file).permissions() & 0777u);
    EXPECT_EQ("a@b.c", store.Get<std::string>("account.email", ""));
    ConfigUpdate(store).Set("client.channel", std::string("beta"));
    ptree saved;
    boost::property_tree::read_json(file.string(), saved);
    EXPECT_FALSE(saved.get_child_optional("screen"));
    EXPECT_EQ("beta", saved.get<std::string>("client.channel"));
    EXPECT_EQ("cid", saved.get<std::string>("client.client_id"));
}

TEST_F(Settings, TruncatedFileIsKeptAsideAndWhatCanBeReadIsRecovered)
{
    const std::string content =
        "{\n    \"version\": \"2\",\n    \"account\":\n    {\n        \"email\": \"a@b.c\"\n    },\n"
        "    \"client\":\n    {\n        \"client_id\": \"cid\",\n        \"preferences\":\n        {\n"
        "            \"autostart\": \"tr";
    writeFile(file, content);
    load();
    EXPECT_TRUE(logged("Corrupted settings file. Resetting to defaults."));
    EXPECT_TRUE(logged("recovered 3 values"));
    EXPECT_EQ(content, readFile(dir / "settings.json.corrupt"));
    EXPECT_EQ(0600u, fs::status(dir / "settings.json.corrupt").permissions() & 0777u);
    EXPECT_EQ("cid", store.Get<std::string>("client.client_id", ""));
    EXPECT_EQ("a@b.c", store.Get<std::string>("account.email", ""));
    EXPECT_FALSE(store.Contains("client.preferences.autostart"));
    ptree saved; // rewritten whole
    boost::property_tree::read_json(file.string(), saved);
    EXPECT_EQ("cid", saved.get<std::string>("client.client_id"));
}

TEST_F(Settings, NotJsonAtAllFallsBackToTheEmptyForm)
{
    writeFile(file, "this is not json");
    load();
    EXPECT_TRUE(logged("Corrupted settings file. Resetting to defaults."));
    EXPECT_EQ("this is not json", readFile(dir / "settings.json.corrupt"));
    EXPECT_EQ(kEmptyFile, readFile(file));
}

TEST_F(Settings, WrongTypesAreReportedAndKept)
{
    const std::string content = "{\"version\":2,\"account\":[\"x\",\"y\"],\"client\":{\"client_id\":12345,"
                                "\"widget\":{\"visible\":\"maybe\"},\"preferences\":{\"autostart\":true}}}";
    writeFile(file, content);
    load();
    EXPECT_TRUE(logged("Settings section \"account\" is not an object"));
    EXPECT_TRUE(logged("client.widget.visible is not a boolean"));
    EXPECT_EQ(content, readFile(file)); // nothing rewritten on load
    EXPECT_EQ(12345u, store.Get<unsigned>("client.client_id", 0u));
    EXPECT_TRUE(store.Get<bool>("client.preferences.autostart", false));
    EXPECT_EQ("x", store.GetChild("account").front().second.data());
}

TEST_F(Settings, OlderVersionIsUpgradedAndKeptBeside)
{
    const std::string content = "{\"version\":\"abc\",\"account\":{\"email\":\"old@b.c\"},\"client\":{\"x\":\"1\"}}";
    writeFile(file, content);
    ptree legacy; // what the platform reads of an older installation
    legacy.put("client.x", "1");
    ConfigStore::SetLegacySource([legacy] { return legacy; });
    load();
    EXPECT_TRUE(logged("Configuration version 0 detected. Upgrading"));
    EXPECT_EQ(content, readFile(dir / "settings.json.old"));
    EXPECT_EQ("1", store.Get<std::string>("client.x", ""));
    ptree saved;
    boost::property_tree::read_json(file.string(), saved);
    EXPECT_EQ("2", saved.get<std::string>("version"));
}

TEST_F(Settings, LeftoverNewFiles)
{
    const std::string good = "{\"version\":\"2\",\"client\":{\"client_id\":\"new\"}}";
    const std::string old = "{\"version\":\"2\",\"client\":{\"client_id\":\"old\"}}";
    struct Case {
        bool withFile;
        std::string leftover;
        const char* expected;
        bool keptAside;
    } cases[] = {
        {false, good, "new", false}, // interrupted between removing the old file and the rename
        {true, good, "new", false}, // interrupted before the rename
        {true, "{\"version\":\"2\",\"cli", "old", true}, // interrupted while writing
    };
    for (const auto& c : cases) {
        fs::remove(file);
        fs::remove(dir / "settings.json.new.corrupt");
        if (c.withFile) writeFile(file, old);
        writeFile(dir / "settings.json.new", c.leftover);
        ConfigStore fresh;
        fresh.SetFilePath(file);
        fresh.LoadConfig();
        EXPECT_EQ(c.expected, fresh.Get<std::string>("client.client_id", "")) << c.leftover;
        EXPECT_FALSE(fs::exists(dir / "settings.json.new"));
        EXPECT_EQ(c.keptAside, fs::exists(dir / "settings.json.new.corrupt"));
        if (c.keptAside) {
            EXPECT_EQ(c.leftover, readFile(dir / "settings.json.new.corrupt"));
        }
    }
}

TEST_F(Settings, UnreadableFileIsNeverOverwrittenAndReadAgainAtTheNextSave)
{
    const std::string original = "{\"version\": \"2\", \"account\": {\"profile\": \"p\"}, "
                                 "\"client\": {\"client_id\": \"old\", \"channel\": \"stable\"}}";
    writeFile(file, original);
    fs::permissions(file, fs::no_perms); // a file this user may not read
    {
        testing_support::ScopedPermissionChecks checks;
        load();
        EXPECT_TRUE(logged("Unable to read settings file"));
        EXPECT_EQ(1280, store.Get<int>("screen.max_width", 0));
        // The save of an update that says so fails, and the caller learns it; the change stays in memory.
        ConfigUpdate update(store);
        update.Set("client.client_id", std::string("cid"));
        EXPECT_THROW(update.Commit(), Exception::ConfigurationNotSavedError);
        EXPECT_EQ("cid", store.Get<std::string>("client.client_id", ""));
        store.Erase("client.channel");
        ConfigUpdate(store).Set("client.widget.visible", false); // at its end: logged, not thrown
        EXPECT_TRUE(logged("Unable to save config; changes kept in memory"));
        EXPECT_EQ("cid", store.Get<std::string>("client.client_id", ""));
    }
    fs::permissions(file, fs::owner_read | fs::owner_write);
    EXPECT_EQ(original, readFile(file)); // untouched

    // Readable again: the next save reads it first, keeps what only the file had, and applies the changes made
    // meanwhile over it.
    ConfigUpdate update(store);
    update.Set("client.device_id", 7u);
    update.Commit();
    ptree saved;
    boost::property_tree::read_json(file.string(), saved);
    EXPECT_EQ("p", saved.get<std::string>("account.profile"));
    EXPECT_EQ("cid", saved.get<std::string>("client.client_id"));
    EXPECT_EQ("7", saved.get<std::string>("client.device_id"));
    EXPECT_EQ("false", saved.get<std::string>("client.widget.visible"));
    EXPECT_FALSE(saved.get_child_optional("client.channel"));
}

// A settings file of a few kilobytes nested 40,000 deep: refused before the recursive reader, kept aside, and
// what came before the deep part recovered.
TEST_F(Settings, HostileDepthIsADamagedFileNotACrash)
{
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    const std::string content = "{\"version\": \"2\", \"client\": {\"client_id\": \"cid\", \"deep\": " + deep + "}}";
    for (const fs::path& where : {file, fs::path(file.string() + ".new")}) {
        SCOPED_TRACE(where.filename().string());
        TempDir here;
        ConfigStore fresh;
        const fs::path target = here / where.filename().string();
        writeFile(target, content);
        fresh.SetFilePath(here / "settings.json");
        fresh.LoadConfig();
        EXPECT_EQ("cid", fresh.Get<std::string>("client.client_id", ""));
        EXPECT_EQ(content, readFile(here / "settings.json.corrupt"));
    }
    EXPECT_TRUE(logged("Corrupted settings file. Resetting to defaults."));
}

// Values holding bytes that are not UTF-8 (Latin-1 text) are saved as valid JSON, so the next start reads the
// file instead of resetting it.
TEST_F(Settings, TextThatIsNotUtf8SurvivesTheNextStart)
{
    load();
    ConfigUpdate(store).Set("client.client_id", std::string("cid")).Set("account.email", std::string("jos\xE9@x"));
    nlohmann::json strict;
    ASSERT_NO_THROW(strict = nlohmann::json::parse(readFile(file)));
    EXPECT_EQ("jos\xEF\xBF\xBD@x", strict["account"]["email"].get<std::string>());
    lines.clear();
    ConfigStore next;
    next.SetFilePath(file);
    next.LoadConfig();
    EXPECT_FALSE(logged("Corrupted settings file"));
    EXPECT_EQ("cid", next.Get<std::string>("client.client_id", ""));
}

// Two processes (the helper and its client share the data folder) saving at once: a reader only ever finds a
// whole file, and neither save fails.
TEST_F(Settings, TwoProcessesSavingAtOnceNeverLeaveATornFile)
{
    load();
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Log::SetCallback(nullptr);
            ConfigStore own;
            own.SetFilePath(file);
            own.LoadConfig();
            int failures = 0;
            for (int i = 0; i < 400; ++i) {
                try {
                    ConfigUpdate update(own);
                    update.Set("client.writer", writer).Set("client.padding", std::string(2000 + 3000 * writer, 'x'));
                    update.Commit();
                } catch (const std::exception&) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    int torn = 0, reads = 0;
    std::vector<int> statuses(children.size(), -1);
    for (bool running = true; running;) {
        running = false;
        for (size_t c = 0; c < children.size(); ++c) {
            if (statuses[c] == -1 && ::waitpid(children[c], &statuses[c], WNOHANG) != children[c]) statuses[c] = -1;
            running = running || statuses[c] == -1;
        }
        nlohmann::json document;
        try {
            document = nlohmann::json::parse(readFile(file));
            if (document["version"] != "2") ++torn;
        } catch (const std::exception&) {
            ++torn;
        }
        ++reads;
        if (!running) break;
    }
    for (int status : statuses)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed in a child";
    EXPECT_EQ(0, torn) << "of " << reads << " reads";
    for (const auto& entry : fs::directory_iterator(dir.path())) // no temporary left behind
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << entry.path();
}

// A process killed while it saves leaves the temporary of its replace; the next start removes it and reads the
// old or the new settings, whole.
TEST_F(Settings, SavesKilledMidwayLeaveNoTemporaryAfterTheNextStart)
{
    load();
    ConfigUpdate(store).Set("client.client_id", std::string("first"));
    const auto temporaries = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) n += entry.path().extension() == ".tmp";
        return n;
    };
    int left = 0;
    for (int round = 0; round < 40 && left < 3; ++round) {
        const pid_t saver = ::fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            Log::SetCallback(nullptr);
            Log::SetLevel(Log::ERROR); // the time goes to saving, not to logging the settings
            ConfigStore own;
            own.SetFilePath(file);
            own.LoadConfig();
            for (int i = 0;; ++i)
                ConfigUpdate(own)
                    .Set("client.client_id", "saver" + std::to_string(i))
                    .Set("client.padding", std::string(100000, 'x'));
        }
        // Past the load, in a save: its temporary is there (however slow the build makes the child).
        for (int wait = 0; wait < 20000 && temporaries() == 0; ++wait) ::usleep(500);
        ::usleep(useconds_t(97 * (round % 7))); // each round kills at another point of the save
        ::kill(saver, SIGKILL);
        int status = 0;
        ASSERT_EQ(saver, ::waitpid(saver, &status, 0));
        left += temporaries() > 0;

        ::usleep(30000); // the next start begins a clock tick or more after the kill
        const pid_t next = ::fork();
        ASSERT_GE(next, 0);
        if (next == 0) {
            Log::SetCallback(nullptr);
            Log::SetLevel(Log::ERROR);
            ConfigStore own;
            own.SetFilePath(file);
            own.LoadConfig();
            const std::string id = own.Get<std::string>("client.client_id", "");
            ::_exit(id == "first" || id.rfind("saver", 0) == 0 ? 0 : 1);
        }
        ASSERT_EQ(next, ::waitpid(next, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        EXPECT_EQ(0, temporaries()) << "round " << round;
    }
    EXPECT_GT(left, 0) << "no kill came while a save was writing";
    // A temporary newer than this process may be a save running now: kept.
    writeFile(dir / "settings.json.Ab12Cd.tmp", "partial");
    ConfigStore fresh;
    fresh.SetFilePath(file);
    fresh.LoadConfig();
    EXPECT_TRUE(fs::exists(dir / "settings.json.Ab12Cd.tmp"));
}

TEST_F(Settings, UpdatesSaveOncePerBatch)
{
    load();
    lines.clear();
    {
        ConfigUpdate update(store);
        update.Set("client.channel", std::string("beta")).Set("client.device_id", 7u).Set("account.profile", "");
        EXPECT_EQ(3u, update.Changes());
    }
    EXPECT_EQ(1, count("Save Config"));
    {
        ConfigUpdate nothing(store);
    }
    EXPECT_EQ(1, count("Save Config"));
    ptree saved;
    boost::property_tree::read_json(file.string(), saved);
    EXPECT_EQ("7", saved.get<std::string>("client.device_id"));
    EXPECT_EQ("", saved.get<std::string>("account.profile"));

    store.Set("a.b", std::string("1"));
    store.Set("a.c", std::string("2"));
    store.Erase("a.b");
    EXPECT_FALSE(store.Contains("a.b"));
    EXPECT_TRUE(store.Contains("a.c"));
    store.Erase("missing.parent.key");
    EXPECT_EQ("2", store.GetChild("a").get<std::string>("c"));
}

TEST_F(Settings, SaveRepairsNodesWithValueAndChildrenAndRetriesOnce)
{
    load();
    store.Set("client", std::string("x"));
    store.Set("client.client_id", std::string("cid"));
    store.SaveConfig();
    EXPECT_TRUE(logged("Invalid Config: \nclient: \"x\""));
    ptree saved;
    boost::property_tree::read_json(file.string(), saved);
    EXPECT_EQ("", saved.get<std::string>("client"));
    EXPECT_EQ("cid", saved.get<std::string>("client.client_id"));
    EXPECT_EQ("x", store.Get<std::string>("client", "")); // the user tree keeps it

    std::vector<boost::posix_time::time_duration> sleeps;
    Kestrion::Clock::SetSleepHook([&](const boost::posix_time::time_duration& d) { sleeps.push_back(d); });
    fs::permissions(dir.path(), fs::perms(0500)); // every write fails: no new name in the folder
    {
        testing_support::ScopedPermissionChecks checks;
        EXPECT_THROW(store.SaveConfig(), boost::property_tree::json_parser_error);
        EXPECT_EQ(1, count("Unable to save config. Retrying: "));
        EXPECT_EQ(std::vector<boost::posix_time::time_duration>{boost::posix_time::milliseconds(100)}, sleeps);
        EXPECT_NO_THROW(ConfigUpdate(store).Set("client.channel", std::string("x"))); // the batch logs it
        EXPECT_TRUE(logged("changes kept in memory"));
    }
    fs::permissions(dir.path(), fs::perms(0700));
    EXPECT_EQ("cid", store.Get<std::string>("client.client_id", ""));
}

TEST_F(Settings, UseBeforeLoadFails)
{
    EXPECT_THROW(store.Get<int>("screen.max_width", 0), Exception::ConfigurationNotLoadedError);
    EXPECT_THROW(store.Set("a", std::string("b")), Exception::ConfigurationNotLoadedError);
    EXPECT_THROW(store.Contains("a"), Exception::ConfigurationNotLoadedError);
    EXPECT_THROW(store.Erase("a"), Exception::ConfigurationNotLoadedError);
}

TEST_F(Settings, ProcessWideStoreStartsFromTheDataFolder)
{
    system("client.preferences.autostart", "true", false);
    Kestrion::Configuration::Initialize(dir.path());
    EXPECT_EQ(file, ConfigStore::Instance().FilePath());
    EXPECT_TRUE(Kestrion::Configuration::Get<bool>("client.preferences.autostart", false));
    Kestrion::Configuration::Set("client.client_id", std::string("cid"));
    Kestrion::Configuration::Set("account.email", "");
    EXPECT_TRUE(Kestrion::Configuration::Contains("client.client_id"));
    ptree saved;
    boost::property_tree::read_json(file.string(), saved);
    EXPECT_EQ("cid", saved.get<std::string>("client.client_id"));
}

} // namespace
