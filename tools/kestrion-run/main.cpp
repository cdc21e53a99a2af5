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
// (default: the first one). Ctrl-C, or KESTRION_RUN_SECONDS=n, stops tracking and shuts down; a value of
// either that is not a whole number is refused.
#include "HelperChild.h"
#include "RunSession.h"

#include "helper/win32/HelperSegment.h"

#include <boost/filesystem.hpp>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

namespace fs = boost::filesystem;

namespace {

std::atomic<bool> stopRequested{false};

void onInterrupt(int) { stopRequested = true; }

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

int usage()
{
    std::cerr << "usage: kestrion-run [--dataPath <folder>]" << std::endl;
    return 2;
}

// The whole number a variable holds (0 when unset or empty); false for anything else.
bool wholeNumber(const char* name, long limit, long& value)
{
    const std::string text = environment(name);
    value = 0;
    if (text.empty()) return true;
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stol(text);
    return value <= limit;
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
        else
            return usage();
    }
    options.helper = folder / "KestrionHelper";
    options.server = environment("KESTRION_SERVER");
    options.user = environment("KESTRION_USER");
    options.password = environment("KESTRION_PASSWORD");
    long project = 0;
    long seconds = 0;
    if (!wholeNumber("KESTRION_PROJECT", 0x7fffffffL, project)) {
        std::cerr << "kestrion-run: KESTRION_PROJECT must be a project id (a whole number), not \""
                  << environment("KESTRION_PROJECT") << "\"" << std::endl;
        return 2;
    }
    if (!wholeNumber("KESTRION_RUN_SECONDS", 100000000L, seconds)) {
        std::cerr << "kestrion-run: KESTRION_RUN_SECONDS must be a whole number of seconds, not \""
                  << environment("KESTRION_RUN_SECONDS") << "\"" << std::endl;
        return 2;
    }
    options.projectId = static_cast<unsigned>(project);
    options.seconds = static_cast<int>(seconds);
    options.stopRequested = &stopRequested;

    struct sigaction action {};
    action.sa_handler = onInterrupt;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // Creating the segment resets it: never under a client or helper that already uses this runtime folder.
    if (HelperSegment::exists("KestrionHelper")) {
        std::cerr << "kestrion-run: a client or helper already runs here (the segment KestrionHelper is held); "
                     "stop it first"
                  << std::endl;
        return 1;
    }
    try {
        return RunSession(options).run();
    } catch (const std::exception& e) {
        std::cerr << "kestrion-run: " << e.what() << std::endl;
        return 1;
    }
}
