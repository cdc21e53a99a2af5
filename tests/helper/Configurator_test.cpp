// The command-line configurator over a store held in memory.
#include "helper/Configurator.h"
#include "settings/SystemConfigStore.h"

#include <gtest/gtest.h>

#include <sstream>

using Kestrion::Configuration::SystemConfigStore;

namespace {

class MemoryStore : public SystemConfigStore {
public:
    static inline Values values;
    static inline bool denied = false;
    bool HasValue(const std::string& key) const override { return values.count(key) != 0; }
    Entry GetValue(const std::string& key) const override
    {
        auto it = values.find(key);
        return it == values.end() ? Entry{} : it->second;
    }
    bool SetValue(const std::string& key, const Entry& entry) override
    {
        if (denied) return false;
        values[key] = entry;
        return true;
    }
    bool EraseValue(const std::string& key) override { return !denied && values.erase(key) == 1; }
    Values GetValues() const override { return values; }
};

class Configurator : public ::testing::Test {
protected:
    void SetUp() override
    {
        MemoryStore::values.clear();
        MemoryStore::denied = false;
        SystemConfigStore::SetInstance(std::make_unique<MemoryStore>());
    }
    void TearDown() override { SystemConfigStore::SetInstance(std::make_unique<SystemConfigStore>()); }

    // Runs the configurator on "helper" followed by the arguments.
    bool run(std::vector<std::string> arguments, int& code, std::string& output)
    {
        arguments.insert(arguments.begin(), "helper");
        std::vector<const char*> argv;
        for (auto& a : arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::ostringstream out;
        bool goOn = configure(static_cast<int>(arguments.size()), argv.data(), code, out);
        output = out.str();
        return goOn;
    }
    static std::string stored(const std::string& key)
    {
        auto it = MemoryStore::values.find("client.preferences." + key);
        return it == MemoryStore::values.end() ? "<none>" : it->second.value + (it->second.fixed ? " fixed" : "");
    }
};

TEST_F(Configurator, ReadsTheCommandLine)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string options; // mode:key=value, space separated
    };
    const Case cases[] = {
        {{}, -1, ""},
        {{"--dataPath", "/tmp/x"}, -1, ""},
        {{"--configure"}, -2, ""},
        {{"--help"}, -2, ""},
        {{"-h", "--configure", "autostart"}, -2, ""},
        {{"--configure", "--fixed"}, -2, ""},
        {{"--configure", "--bogus", "autostart=true"}, -2, ""},
        {{"--configure", "autostart=true", "--"}, -2, ""},
        {{"--dataPath", "d", "--configure", "--fixed", "autostart=true", "--default", "use_helper=false"},
         0,
         "1:autostart=true 0:use_helper=false"},
        {{"--configure", "--fixed", "--default", "a=b=c", "b", "c="}, 0, "0:a=b=c 0:b= 0:c="},
        {{"--configure", "-h"}, 0, "0:-h="},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), "helper");
        std::vector<const char*> argv;
        for (auto& a : arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::vector<ConfigureOption> options;
        EXPECT_EQ(parseConfigureArguments(static_cast<int>(arguments.size()), argv.data(), options), c.status)
            << testing::PrintToString(c.arguments);
        std::string read;
        for (auto& o : options)
            read += (read.empty() ? "" : " ") + std::to_string(static_cast<int>(o.mode)) + ":" + o.key + "=" + o.value;
        EXPECT_EQ(read, c.options) << testing::PrintToString(c.arguments);
    }
}

TEST_F(Configurator, ChecksEachValueWhole)
{
    struct Case {
        std::string argument;
        int result;
        std::string stored;
    };
    const Case cases[] = {
        {"autostart=true", 1, "true"},
        {"autostart=1", -1, "<none>"},
        {"autostart=TRUE", -1, "<none>"},
        {"autostart=truex", -1, "<none>"},
        {"use_helper=false", 1, "false"},
        {"reminders.minutes=30", 1, "30"},
        {"reminders.minutes=30x", -1, "<none>"},
        {"reminders.minutes= 30", -1, "<none>"},
        {"reminders.start=-5", 1, "-5"},
        {"reminders.end=2147483648", -1, "<none>"},
        {"reminders.days_of_the_week=127", 1, "127"},
        {"reminders.days_of_the_week=128", -1, "<none>"},
        {"reminders.notification_style=1", 1, "1"},
        {"reminders.notification_style=2", -1, "<none>"},
        {"taskbar_behavior=2", 1, "2"},
        {"taskbar_behavior=3", -1, "<none>"},
        {"main_window_close_action=-1", -1, "<none>"},
    };
    for (const Case& c : cases) {
        MemoryStore::values.clear();
        ConfigureOption option;
        size_t equals = c.argument.find('=');
        option.key = c.argument.substr(0, equals);
        option.value = c.argument.substr(equals + 1);
        std::ostringstream out;
        EXPECT_EQ(applyConfigureOption(option, out), c.result) << c.argument;
        EXPECT_EQ(stored(option.key), c.stored) << c.argument;
        if (c.result == -1) {
            // The line names the values the setting takes, as the usage lists them.
            const std::string usageLine = [&] {
                std::ostringstream usage;
                listConfigureOptions(usage);
                const std::string list = usage.str();
                const size_t at = list.find("    " + option.key + " ");
                const size_t begin = list.find_first_not_of(' ', at + 4 + option.key.size());
                return list.substr(begin, list.find('\n', begin) - begin);
            }();
            EXPECT_EQ(out.str(), "Value " + option.value + " not valid for setting " + option.key + ": it takes " +
                                     usageLine + "\nFailed to set '" + option.key + "'\n");
        }
    }
}

TEST_F(Configurator, AppliesInOrderAndReportsFailures)
{
    int code = -1;
    std::string output;
    EXPECT_FALSE(run({"--configure", "--fixed", "autostart=true", "--default", "use_helper=false"}, code, output));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(stored("autostart"), "true fixed");
    EXPECT_EQ(stored("use_helper"), "false");

    // --default over a fixed value clears the flag; no value erases both.
    EXPECT_FALSE(run({"--configure", "autostart=false", "use_helper"}, code, output));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(stored("autostart"), "false");
    EXPECT_EQ(stored("use_helper"), "<none>");

    EXPECT_FALSE(run({"--configure", "foo=1", "always_on_top=true", "use_helper"}, code, output));
    EXPECT_EQ(code, 1) << "an unknown key or a failed option gives a failure exit code";
    EXPECT_EQ(output,
              "Unknown option 'foo'\n"
              "Setting 'use_helper' is not set; nothing to clear\n");
    EXPECT_EQ(stored("always_on_top"), "true");

    // A fixed flag alone is a value to clear; a store that keeps it refuses the clearing.
    MemoryStore::values["client.preferences.autostart"] = {"", true};
    EXPECT_FALSE(run({"--configure", "autostart"}, code, output));
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(stored("autostart"), "<none>");

    MemoryStore::denied = true;
    EXPECT_FALSE(run({"--configure", "autostart=true"}, code, output));
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.find("Unable to write to system storage. Try with admin permissions.\n"), std::string::npos);
    MemoryStore::values["client.preferences.use_helper"] = {"true", false};
    EXPECT_FALSE(run({"--configure", "use_helper"}, code, output));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(output,
              "Unable to write to system storage. Try with admin permissions.\n"
              "Failed to set 'use_helper'\n");
}

TEST_F(Configurator, UsageAndItsExitCodes)
{
    int code = -1;
    std::string output;
    EXPECT_TRUE(run({"--dataPath", "/tmp/d"}, code, output));
    EXPECT_EQ(output, "");

    EXPECT_FALSE(run({"-h"}, code, output));
    EXPECT_EQ(code, 0);
    // The program's own name heads it; each setting shows the values it takes.
    const std::string head = "helper --configure|--help [mode] option[=value] [[mode] option[=value]...]\n"
                             "  Configures the settings for the Kestrion application.\n";
    EXPECT_EQ(output.substr(0, head.size()), head);
    const std::string tail = "The available options are:\n\n"
                             "    autostart                       true or false\n"
                             "    allow_update                    true or false\n"
                             "    always_on_top                   true or false\n"
                             "    show_screenshot_notification    true or false\n"
                             "    notifications.start_stop        true or false\n"
                             "    reminders.enabled               true or false\n"
                             "    reminders.minutes               a whole number (-2147483648 to 2147483647)\n"
                             "    reminders.start                 a whole number (-2147483648 to 2147483647)\n"
                             "    reminders.end                   a whole number (-2147483648 to 2147483647)\n"
                             "    reminders.days_of_the_week      a whole number from 0 to 127\n"
                             "    reminders.notification_style    a whole number from 0 to 1\n"
                             "    taskbar_behavior                a whole number from 0 to 2\n"
                             "    main_window_close_action        a whole number from 0 to 2\n"
                             "    use_helper                      true or false\n";
    ASSERT_GE(output.size(), tail.size());
    EXPECT_EQ(output.substr(output.size() - tail.size()), tail);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 9 + 1 + 14);

    EXPECT_FALSE(run({"--configure", "--bogus", "autostart=true"}, code, output));
    EXPECT_EQ(code, 2);
    EXPECT_EQ(stored("autostart"), "<none>") << "a usage error applies nothing";
}

} // namespace
