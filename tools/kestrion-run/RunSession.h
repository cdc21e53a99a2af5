// One run of the agent: platform, service, helper child and backend, from start-up to the closing summary.
#pragma once
#include <boost/filesystem/path.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kestrion {
class Backend;
}
class ConsoleRelay;

struct RunOptions {
    boost::filesystem::path dataFolder;
    boost::filesystem::path helper; // the KestrionHelper executable
    std::string server; // empty: the embedded demo service
    std::string user;
    std::string password;
    unsigned projectId = 0; // 0: the first project
    int seconds = 0; // 0: until stopRequested
    // Set by the signals that stop the run, and by the run itself when it cannot go on.
    std::atomic<bool>* stopRequested = nullptr;
    std::vector<int> stopSignals; // the signals that stop the run; the others were ignored at the start
};

class RunSession {
public:
    explicit RunSession(RunOptions options);
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // The process's exit code: 0 after a clean run, 1 when the agent could not sign in or track, or its helper
    // could not be started. The data folder is the caller's to hold.
    int run();

private:
    bool stopping() const;
    // Ends the run as a stop signal does.
    void requestStop();
    // What stops this run, as its line at the start of the status lines says it.
    std::string stopLine() const;
    void say(const std::string& line);
    void sayAll(const std::vector<std::string>& lines);
    // Says that a user name without a password, or a password without a user name, does not sign in.
    void sayIgnoredSignIn();
    bool signIn(Kestrion::Backend& backend);
    bool startTracking(Kestrion::Backend& backend);
    unsigned chooseProject(Kestrion::Backend& backend);
    // False when the stop failed (its line says why).
    bool stopTracking(Kestrion::Backend& backend);
    void drainUploads(Kestrion::Backend& backend);
    // Waits until the main thread has delivered what was announced before `after` (named in the line when it has
    // not within 10 s).
    void deliverNotifications(const char* after);

    RunOptions options_;
    std::mutex outputMutex_;
    std::unique_ptr<ConsoleRelay> console_; // while run() runs
    std::atomic<bool> awaitingBrowser_{false}; // the status lines wait meanwhile
};
