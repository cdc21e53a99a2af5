#include "helper/Configurator.h"

#include "settings/PreferenceCatalogue.h"
#include "settings/Preferences.h"
#include "settings/SystemConfigStore.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>

namespace {

using namespace Kestrion::Preferences;

enum class ValueKind { Bool, Int, Range };

struct Served {
    const std::string& key;
    ValueKind kind;
    int min = 0;
    int max = 0;
};

// The preferences the configurator serves, in the order they are listed and matched.
const std::vector<Served>& served()
{
    static const std::vector<Served> table = {
        {Autostart.Key(), ValueKind::Bool},
        {AllowUpdate.Key(), ValueKind::Bool},
        {AlwaysOnTop.Key(), ValueKind::Bool},
        {ShowScreenshotNotification.Key(), ValueKind::Bool},
        {NotificationsStartStop.Key(), ValueKind::Bool},
        {RemindersEnabled.Key(), ValueKind::Bool},
        {RemindersMinutes.Key(), ValueKind::Int},
        {RemindersStart.Key(), ValueKind::Int},
        {RemindersEnd.Key(), ValueKind::Int},
        {RemindersDaysOfTheWeek.Key(), ValueKind::Range, 0, 127},
        {RemindersNotificationStyle.Key(), ValueKind::Range, 0, 1},
        {TaskbarBehavior.Key(), ValueKind::Range, 0, 2},
        {MainWindowCloseAction.Key(), ValueKind::Range, 0, 2},
        {UseHelper.Key(), ValueKind::Bool},
    };
    return table;
}

const char* const Prefix = "client.preferences.";

// The whole text must be one value of the kind: "true" / "false", or a decimal integer in range. Nothing
// before or after it, so what is stored is exactly what a later read accepts.
bool validValue(const Served& preference, const std::string& text)
{
    std::istringstream in(text);
    in >> std::noskipws;
    bool ok;
    if (preference.kind == ValueKind::Bool) {
        bool value;
        in >> std::boolalpha >> value;
        ok = !in.fail();
    } else {
        int value;
        in >> value;
        ok = !in.fail() && (preference.kind == ValueKind::Int || (value >= preference.min && value <= preference.max));
    }
    return ok && in.peek() == std::char_traits<char>::eof();
}

bool helpFirst(int argc, const char* const* argv)
{
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--configure") == 0) return false;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

} // namespace

bool parseStorageMode(int argc, const char* const* argv, StorageMode& mode, int& index)
{
    for (; index < argc; ++index) {
        std::string argument = argv[index];
        if (argument == "--default")
            mode = StorageMode::Default;
        else if (argument == "--fixed")
            mode = StorageMode::Fixed;
        else if (argument.size() > 1 && argument.compare(0, 2, "--") == 0)
            return false;
        else
            break;
    }
    return true;
}

int parseConfigureArguments(int argc, const char* const* argv, std::vector<ConfigureOption>& options)
{
    int index = 1;
    for (; index < argc; ++index) {
        if (std::strcmp(argv[index], "--configure") == 0) break;
        if (std::strcmp(argv[index], "--help") == 0 || std::strcmp(argv[index], "-h") == 0) return -2;
    }
    if (index >= argc) return -1;
    ++index;
    if (index >= argc) return -2;
    StorageMode mode = StorageMode::Default;
    std::vector<ConfigureOption> read;
    while (index < argc) {
        if (!parseStorageMode(argc, argv, mode, index)) return -2;
        if (index >= argc) return -2;
        std::string argument = argv[index++];
        size_t equals = argument.find('=');
        ConfigureOption option;
        option.mode = mode;
        option.key = argument.substr(0, equals);
        if (equals != std::string::npos) option.value = argument.substr(equals + 1);
        read.push_back(std::move(option));
    }
    options = std::move(read);
    return 0;
}

// The values a setting takes, as the usage lists them.
std::string validValues(const Served& preference)
{
    switch (preference.kind) {
    case ValueKind::Bool: return "true or false";
    case ValueKind::Int: return "a whole number (-2147483648 to 2147483647)";
    case ValueKind::Range:
        return "a whole number from " + std::to_string(preference.min) + " to " + std::to_string(preference.max);
    }
    return "";
}

void listConfigureOptions(std::ostream& out)
{
    for (const Served& preference : served()) {
        std::string key = preference.key;
        key.resize(std::max<size_t>(key.size() + 2, 32), ' ');
        out << "    " << key << validValues(preference) << "\n";
    }
}

std::string programName(const char* argv0)
{
    const std::string path = argv0 == nullptr ? "" : argv0;
    const std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    return name.empty() ? "KestrionHelper" : name;
}

void printConfigureUsage(std::ostream& out, const std::string& program)
{
    out << program << " --configure|--help [mode] option[=value] [[mode] option[=value]...]\n"
           "  Configures the settings for the Kestrion application.\n"
           "  Options:\n"
           "    --configure        Executes the action to all options, using the storage mode\n"
           "    --help | -h        Shows this info\n"
           "  mode: Optional settings storage mode. It can appear multiple times, affecting only the properties "
           "after it. It can be one of:\n"
           "    --default          Uses system storage. Applies to all users. Requires admin permissions. This is "
           "the default.\n"
           "    --fixed            Uses system storage AND prevent user to modify the values. Requires admin "
           "permissions.\n"
           "  option: settings to set to some value or to clear its current value (when no value is passed). The "
           "available options are:\n"
           "\n";
    listConfigureOptions(out);
}

void printHelperUsage(std::ostream& out, const std::string& program)
{
    printConfigureUsage(out, program);
    out << "\n"
        << program << " [--dataPath <folder>] [/d]\n"
                      "  Serves the desktop client that started it (the client creates its shared memory first).\n";
}

bool helperArgumentsKnown(int argc, const char* const* argv)
{
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string argument = argv[i];
        if (argument == "--dataPath" && i + 1 < argc)
            ++i;
        else if (argument != "/d" && argument != "/lowdpi" && argument != "/systemdpi" && argument != "/dpi")
            return false;
    }
    return true;
}

bool systemPreferenceSet(const std::string& key)
{
    const auto& store = Kestrion::Configuration::SystemConfigStore::Instance();
    return store.HasValue(Prefix + key) || store.GetValue(Prefix + key).fixed;
}

bool eraseSystemPreference(const std::string& key)
{
    return Kestrion::Configuration::SystemConfigStore::Instance().EraseValue(Prefix + key);
}

bool writeSystemPreference(const std::string& key, const std::string& value, StorageMode mode)
{
    Kestrion::Configuration::SystemConfigStore::Entry entry;
    entry.value = value;
    entry.fixed = mode == StorageMode::Fixed;
    return Kestrion::Configuration::SystemConfigStore::Instance().SetValue(Prefix + key, entry);
}

int applyConfigureOption(const ConfigureOption& option, std::ostream& out)
{
    const Served* preference = nullptr;
    for (const Served& candidate : served())
        if (candidate.key == option.key) {
            preference = &candidate;
            break;
        }
    if (!preference) {
        out << "Unknown option '" << option.key << "'\n";
        return -2;
    }
    bool stored;
    if (option.value.empty()) {
        // Clearing what is not set has nothing to do; otherwise it succeeds when nothing of it is left.
        if (!systemPreferenceSet(preference->key)) {
            out << "Setting '" << option.key << "' is not set; nothing to clear\n";
            return 1;
        }
        eraseSystemPreference(preference->key);
        stored = !systemPreferenceSet(preference->key);
    } else {
        if (!validValue(*preference, option.value)) {
            out << "Value " << option.value << " not valid for setting " << preference->key << ": it takes "
                << validValues(*preference) << std::endl;
            out << "Failed to set '" << option.key << "'\n";
            return -1;
        }
        stored = writeSystemPreference(preference->key, option.value, option.mode);
    }
    if (!stored) {
        out << "Unable to write to system storage. Try with admin permissions." << std::endl;
        out << "Failed to set '" << option.key << "'\n";
        return -1;
    }
    return 1;
}

bool configure(int argc, const char* const* argv, int& exitCode, std::ostream& out)
{
    exitCode = 0;
    std::vector<ConfigureOption> options;
    int status = parseConfigureArguments(argc, argv, options);
    if (status == -1) return true;
    if (status == -2) {
        printConfigureUsage(out, programName(argc > 0 ? argv[0] : nullptr));
        exitCode = helpFirst(argc, argv) ? 0 : 2;
        out.flush();
        return false;
    }
    for (const ConfigureOption& option : options) {
        int result;
        try {
            result = applyConfigureOption(option, out);
        } catch (const std::exception& e) {
            out << "Failed to set '" << option.key << "': " << e.what() << "\n";
            result = -1;
        }
        if (result != 1) exitCode = 1;
    }
    out.flush();
    return false;
}

bool configure(int argc, const char* const* argv, int& exitCode) { return configure(argc, argv, exitCode, std::cout); }
