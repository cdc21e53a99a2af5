// The main job: starts the helper the way the desktop client does and shows, once a second, what it serves.
//
//   kestrion-run [data folder]
//
// Creates the segment "KestrionHelper", starts "KestrionHelper --dataPath <folder>" (from the folder of this
// program) as its child, and asks for activity and the foreground application with its URL every second
// until Ctrl-C, or for KESTRION_RUN_SECONDS seconds when that is set. The helper ends with its parent.
#include "helper/HelperClient.h"
#include "helper/HelperLock.h"
#include "providers/GrabberInfo.h"

#include <boost/filesystem.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

extern char** environ;

namespace fs = boost::filesystem;

namespace {

std::atomic<bool> stopRequested{false};

void onInterrupt(int) { stopRequested = true; }

class RunClient : public HelperClient {
public:
    RunClient(fs::path helper, fs::path dataFolder) : helper_(std::move(helper)), dataFolder_(std::move(dataFolder)) {}

    ~RunClient() override
    {
        if (child_ > 0) ::waitpid(child_, nullptr, WNOHANG);
    }

    void onHelperLost() override
    {
        std::cout << "helper " << lastChild_ << " ended without stopping; restarting" << std::endl;
    }

    bool isHelperAlive() override
    {
        if (child_ <= 0) return false;
        int status = 0;
        pid_t done = ::waitpid(child_, &status, WNOHANG);
        if (done == 0) return true;
        if (done == child_) {
            std::cout << "helper " << child_ << " exited with "
                      << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << std::endl;
        }
        if (child_ > 0) lastChild_ = child_;
        child_ = -1;
        return false;
    }

    bool startHelper() override
    {
        std::string program = helper_.string();
        std::string data = dataFolder_.string();
        const char* argv[] = {program.c_str(), "--dataPath", data.c_str(), nullptr};
        // Its own process group: Ctrl-C stops this client only, and the helper follows its parent.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = -1;
        int failed =
            ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, const_cast<char* const*>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) {
            std::cerr << "cannot start " << program << std::endl;
            return false;
        }
        child_ = pid;
        std::cout << "started " << program << " --dataPath " << data << " (pid " << pid << ")" << std::endl;
        return true;
    }

    // The application the segment describes, so that the URL request asks for that one.
    core::providers::impl::GrabberInfo servedApplication()
    {
        core::providers::impl::GrabberInfo info;
        HelperSharedData& data = *segment().data();
        HelperLock lock(data.lock);
        info.binary = HelperGrabberBlock::readText(data.grabber.binary, sizeof data.grabber.binary);
        info.id = HelperGrabberBlock::readText(data.grabber.id, sizeof data.grabber.id);
        return info;
    }

private:
    fs::path helper_;
    fs::path dataFolder_;
    pid_t child_ = -1;
    pid_t lastChild_ = -1; // the helper that ended last, for the line about it
};

fs::path ownFolder()
{
    boost::system::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

} // namespace

int main(int argc, char** argv)
{
    fs::path folder = ownFolder();
    fs::path dataFolder = argc > 1 ? fs::path(argv[1]) : folder.parent_path() / "run-data";
    fs::create_directories(dataFolder);
    int seconds = 0;
    if (const char* limit = std::getenv("KESTRION_RUN_SECONDS")) seconds = std::atoi(limit);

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
        RunClient client(folder / "KestrionHelper", dataFolder);
        std::cout << "Ctrl-C stops; the helper follows its parent." << std::endl;
        auto next = std::chrono::steady_clock::now();
        for (int tick = 1; !stopRequested && (seconds <= 0 || tick <= seconds); ++tick) {
            bool mouse = false;
            bool keyboard = false;
            bool activity = client.GetActivity(mouse, keyboard);
            core::providers::impl::GrabberInfo info = client.servedApplication();
            bool application = client.GetActiveURL(info);
            std::cout << "[" << tick << "] ";
            if (!activity || !application) {
                std::cout << "no helper" << std::endl;
            } else {
                std::cout << "state " << client.getState() << " | mouse " << mouse << " keyboard " << keyboard
                          << " | application \"" << info.name << "\" " << info.binary << " | title \"" << info.title
                          << "\" | url " << info.url << std::endl;
            }
            next += std::chrono::seconds(1);
            while (!stopRequested && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::cout << "stopping" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "kestrion-run: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
