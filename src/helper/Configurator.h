// The command-line configurator: "--configure [--default|--fixed] key[=value] ..." writes administrator
// defaults or fixed values of 14 user preferences into the system configuration store, or erases them.
// Everything it says goes to the given stream (standard output), not to the log.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

enum class StorageMode { Default = 0, Fixed = 1 };

struct ConfigureOption {
    StorageMode mode = StorageMode::Default;
    std::string key; // the text before the first "=", or the whole argument
    std::string value; // the text after the first "="; empty: erase the setting
};

// True when the command line is not the configurator's (start-up goes on). False when it printed the usage or
// applied the options; exitCode is then 0 when everything applied (and for --help / -h), 1 when an option
// failed or was unknown, 2 for a command line that could not be read. Never throws for bad input.
bool configure(int argc, const char* const* argv, int& exitCode, std::ostream& out);
bool configure(int argc, const char* const* argv, int& exitCode);

// -1: not a configure command line; -2: show the usage; 0: the options were read (all of them before any is
// applied, so a usage error anywhere applies nothing).
int parseConfigureArguments(int argc, const char* const* argv, std::vector<ConfigureOption>& options);
// Consumes a run of "--default" / "--fixed" from index on (the last one wins). False for any other argument
// that begins with two dashes.
bool parseStorageMode(int argc, const char* const* argv, StorageMode& mode, int& index);
// The usage, headed by the program's name; each setting with the values it takes.
void printConfigureUsage(std::ostream& out, const std::string& program);
void listConfigureOptions(std::ostream& out);
// The configurator's usage and the helper's own command line.
void printHelperUsage(std::ostream& out, const std::string& program);
// The file name of argv[0] ("KestrionHelper" when it has none).
std::string programName(const char* argv0);
// Every argument is one the helper takes (--dataPath <folder>, /d, /lowdpi, /systemdpi, /dpi).
bool helperArgumentsKnown(int argc, const char* const* argv);
// 1 applied, -1 failed, -2 no such key.
int applyConfigureOption(const ConfigureOption& option, std::ostream& out);

// A default or a fixed flag of the setting is in the system store.
bool systemPreferenceSet(const std::string& key);
bool eraseSystemPreference(const std::string& key);
bool writeSystemPreference(const std::string& key, const std::string& value, StorageMode mode);
