#include "HelperProcess.h"

#include "common/Eventually.h"
#include "compat/win32/desktop/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fs = boost::filesystem;

namespace system_test {

fs::path helperBinary()
{
    const char* folder = std::getenv("KESTRION_TEST_BIN_DIR");
    if (!folder) throw std::runtime_error("KESTRION_TEST_BIN_DIR is not set");
    return fs::path(folder) / "KestrionHelper";
}

HelperEnvironment::HelperEnvironment()
    : compat_("KESTRION_COMPAT_ROOT", runtimeFolder().parent_path().string()),
      config_("XDG_CONFIG_HOME", (root.path() / "config").string()),
      data_("XDG_DATA_HOME", (root.path() / "appdata").string())
{
    fs::create_directories(dataFolder());
}

std::string HelperEnvironment::log() const
{
    std::ifstream in(logFile().string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HelperEnvironment::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const
{
    return testing_support::eventually([&] { return log().find(text) != std::string::npos; }, timeout);
}

Child HelperEnvironment::startHelper(const std::vector<std::string>& extra) const
{
    std::vector<std::string> arguments = {helperBinary().string(), "--dataPath", dataFolder().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // As the desktop client starts it: its parent is the starting process, also when that one ends at once.
    return Child(arguments, root.path() / "helper-output.txt", {compat::desktop::creatorEnvironmentEntry()});
}

fs::path HelperEnvironment::plantLinkInLogs(const std::string& name, const std::string& content) const
{
    const fs::path victim = root.path() / "victim.txt";
    testing_support::writeFile(victim, content);
    fs::create_directories(dataFolder() / "logs");
    fs::create_symlink(victim, dataFolder() / "logs" / name);
    return victim;
}

int HelperEnvironment::runHelper(const std::vector<std::string>& arguments, std::string& output) const
{
    fs::path file = root.path() / "run-output.txt";
    fs::remove(file);
    std::vector<std::string> all = {helperBinary().string(), "--dataPath", dataFolder().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Child child(all, file);
    int code = child.waitExit(std::chrono::seconds(20));
    std::ifstream in(file.string());
    std::ostringstream text;
    text << in.rdbuf();
    output = text.str();
    return code;
}

std::vector<std::string> leftInRuntimeFolder(const HelperEnvironment& environment)
{
    std::vector<std::string> names;
    boost::system::error_code error;
    for (fs::directory_iterator it(environment.runtimeFolder(), error), end; !error && it != end; ++it)
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool TestClient::waitRunning(std::chrono::milliseconds timeout)
{
    return testing_support::eventually([this] { return getState() == HelperSharedData::Running; }, timeout);
}

} // namespace system_test
