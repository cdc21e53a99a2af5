// The main job: the whole agent as the desktop client runs it.
//
//   kestrion-run [--dataPath <folder>]
//
// Starts the backend over the data folder (default: "run-data" beside the build's bin folder), creates the
// helper's segment and starts KestrionHelper as its child, signs in, tracks a project and prints one status
// line a second. Without KESTRION_SERVER it serves the demo deployment of the local service double on
// 127.0.0.1 and signs in as its demo user; with KESTRION_SERVER=https://host it signs in there with
// KESTRION_USER and KESTRION_PASSWORD, from the token cached in the data folder, or else through the OAuth2
// sign-in in the system browser (the address is printed too). KESTRION_PROJECT picks the project by id
// (default: the first one). Ctrl-C, or KESTRION_RUN_SECONDS=n, stops tracking and shuts down (0 or unset: no
// time limit); a value of either that is not a whole number in its range is refused, and so is a server address
// other than https or plain HTTP to this machine. The password is gone from the environment once read.
#include "DataFolder.h"
#include "HelperChild.h"
#include "NamedServer.h"
#include "RunPresence.h"
#include "RunSession.h"
#include "RuntimeFolder.h"
#include "UserTexts.h"

#include "helper/win32/HelperSegment.h"

#include <boost/filesystem.hpp>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;

namespace {

std::atomic<bool> stopRequested{false};

constexpr long kMaxSeconds = 100000000L;

void onInterrupt(int) { stopRequested = true; }

// Ctrl-C, a kill, a closing terminal (SIGHUP) and Ctrl-\ (SIGQUIT) all stop the run the same way: tracking stops,
// the last upload goes out and the summary is printed. A signal ignored at the start stays ignored, as nohup (and
// a shell's background job) asks. The signals that stop the run, in that order.
std::vector<int> stopOnSignals()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    std::vector<int> stopping;
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        if (::sigaction(signal, &action, nullptr) == 0) stopping.push_back(signal);
    }
    return stopping;
}

fs::path ownFolder()
{
    boost::system::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

constexpr const char* kUsage = "usage: kestrion-run [--dataPath <folder>]";

int usage()
{
    std::cerr << kUsage << " (kestrion-run --help names its settings)" << std::endl;
    return 2;
}

int help()
{
    std::cout
        << kUsage << "\n"
        << "Runs the agent over the data folder (default: run-data beside the program's folder): signs in, tracks "
           "a project and prints one status line a second until Ctrl-C.\n"
        << "Its settings are variables of the environment:\n"
        << "  KESTRION_SERVER       the service, https://host (http:// only for a server on this machine); "
           "default: the embedded demo service\n"
        << "  KESTRION_USER         the user who signs in with a password\n"
        << "  KESTRION_PASSWORD     the user's password; without both, the token stored in the data folder, "
           "else the sign-in in the browser\n"
        << "  KESTRION_PROJECT      the project to track, by id; default: the first one\n"
        << "  KESTRION_RUN_SECONDS  stop after this many seconds, 0 to " << kMaxSeconds
        << "; 0 or unset: until Ctrl-C\n"
        << "  DISPLAY               the X11 display of the desktop (input, foreground window, screen) and of the "
           "browser sign-in\n"
        << "  KESTRION_COMPAT_ROOT  the folder of the runtime objects (run/) and of the machine registry "
           "(registry/HKLM); default: $XDG_RUNTIME_DIR/kestrion or /tmp/kestrion-<uid>, and "
           "/etc/kestrion/registry"
        << std::endl;
    return 0;
}

// The whole number a variable holds (0 when unset or empty), at most limit; false for anything else.
bool wholeNumber(const char* name, long limit, long& value)
{
    const std::string text = environment(name);
    value = 0;
    if (text.empty()) return true;
    if (text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stol(text);
    return value <= limit;
}

// The password, read once and then gone from the environment (the variable and its text), so that no child
// started later (the helper, the browser) inherits it.
std::string takePassword()
{
    char* value = std::getenv("KESTRION_PASSWORD");
    if (value == nullptr) return std::string();
    std::string password(value);
    std::memset(value, 0, password.size());
    ::unsetenv("KESTRION_PASSWORD");
    return password;
}

// How long a start waits for the helper of a run that ended without a stop: it follows its parent within a few
// seconds.
constexpr auto kHelperFollowsWithin = std::chrono::seconds(5);

// Whether the helper's segment is free, once a helper that still holds it has had the time to follow its ended
// parent (said while it waits). Creating the segment resets it: never under a client or helper that uses it.
bool segmentFree()
{
    if (!HelperSegment::exists("KestrionHelper")) return true;
    std::cout << "the segment KestrionHelper is held in this runtime folder: waiting up to "
              << kHelperFollowsWithin.count() << " s for the helper of a run that ended without a stop to follow it"
              << std::endl;
    const auto end = std::chrono::steady_clock::now() + kHelperFollowsWithin;
    while (HelperSegment::exists("KestrionHelper")) {
        if (std::chrono::steady_clock::now() >= end || stopRequested) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::cout << "the segment KestrionHelper is free" << std::endl;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path folder = ownFolder();
    RunOptions options;
    options.dataFolder = folder.parent_path() / "run-data";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dataPath") == 0 && i + 1 < argc)
            options.dataFolder = argv[++i];
        else if (argc == 2 && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0))
            return help();
        else
            return usage();
    }
    options.helper = folder / "KestrionHelper";
    options.server = environment("KESTRION_SERVER");
    options.user = environment("KESTRION_USER");
    options.password = takePassword();
    long project = 0;
    long seconds = 0;
    if (!wholeNumber("KESTRION_PROJECT", 0x7fffffffL, project)) {
        std::cerr << "kestrion-run: KESTRION_PROJECT must be a project id (a whole number up to 2147483647), not \""
                  << environment("KESTRION_PROJECT") << "\"" << std::endl;
        return 2;
    }
    if (!wholeNumber("KESTRION_RUN_SECONDS", kMaxSeconds, seconds)) {
        std::cerr << "kestrion-run: KESTRION_RUN_SECONDS must be a whole number of seconds from 0 to " << kMaxSeconds
                  << " (0: no time limit), not \"" << environment("KESTRION_RUN_SECONDS") << "\"" << std::endl;
        return 2;
    }
    if (!acceptNamedServer(options.server, std::cout, std::cerr)) return 2;
    if (const std::string refusal = runtimeFolderRefusal(); !refusal.empty()) {
        std::cerr << "kestrion-run: " << refusal << std::endl;
        return 2;
    }
    options.projectId = static_cast<unsigned>(project);
    options.seconds = static_cast<int>(seconds);
    options.stopRequested = &stopRequested;
    options.stopSignals = stopOnSignals();

    try {
        // A live run on the data folder is named by its lock at once, and one in this runtime folder by its
        // presence; only a segment held without a run is waited for.
        const auto held = takeDataFolder(options.dataFolder); // before anything is written there
        RunPresence presence;
        if (std::string refusal; !presence.take(refusal)) {
            std::cerr << "kestrion-run: " << refusal << std::endl;
            return 1;
        }
        if (!segmentFree()) {
            std::cerr << "kestrion-run: the segment KestrionHelper in the runtime folder " << runtimeFolder()
                      << " is still held, by no run: a helper that has not followed its ended parent, or another "
                         "client; stop it first"
                      << std::endl;
            return 1;
        }
        return RunSession(options).run();
    } catch (const std::exception& e) {
        std::cerr << "kestrion-run: " << startupErrorText(e) << std::endl;
        return 1;
    }
}
