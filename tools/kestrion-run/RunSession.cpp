#include "RunSession.h"

#include "AgentActions.h"
#include "HelperChild.h"
#include "RunService.h"
#include "RunningBackend.h"
#include "StatusBoard.h"
#include "BrowserSignIn.h"
#include "ConsoleRelay.h"
#include "DesktopWatch.h"
#include "UserTexts.h"

#include "core/Log.h"
#include "core/Notifications.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/ProjectMap.h"
#include "model/Task.h"
#include "model/UserInfo.h"
#include "platform/SharedWork.h"
#include "platform/Worker.h"
#include "server/HttpServer.h"
#include "server/RequestStop.h"
#include "settings/Configuration.h"
#include "settings/Preferences.h"
#include "tracker/Backend.h"
#include "w32platform/W32Platform.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <nng/nng.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include <errno.h> // program_invocation_short_name
#include <signal.h>
#include <unistd.h>

namespace {

// Waits until the condition holds, the time is up or a stop is asked for; true when it holds.
template <class Condition>
bool waitFor(Condition condition, std::chrono::seconds limit, const std::atomic<bool>* stop)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end || (stop != nullptr && stop->load())) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The names of this process's threads other than the calling one and the loopback servers' destructor
// manager, which runs until the process ends (a browser sign-in starts it).
std::vector<std::string> otherThreads()
{
    std::vector<std::string> names;
    const std::string self = std::to_string(::gettid());
    const std::string processName = std::string(program_invocation_short_name).substr(0, 15);
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; ++it) {
        if (it->path().filename().string() == self) continue;
        std::ifstream comm((it->path() / "comm").string());
        std::string name;
        std::getline(comm, name);
        if (name == "HTTPServerManag") continue;
#ifdef KESTRION_SANITIZED
        if (name == processName) continue; // the sanitizer's own thread carries the program's name
#endif
        names.push_back(name);
    }
    return names;
}

} // namespace

RunSession::RunSession(RunOptions options) : options_(std::move(options)) {}

RunSession::~RunSession() = default;

bool RunSession::stopping() const { return options_.stopRequested != nullptr && options_.stopRequested->load(); }

void RunSession::requestStop()
{
    if (options_.stopRequested != nullptr) *options_.stopRequested = true;
}

std::string RunSession::stopLine() const
{
    const std::string pid = std::to_string(::getpid());
    const auto stops = [&](int signal) {
        return std::find(options_.stopSignals.begin(), options_.stopSignals.end(), signal) !=
            options_.stopSignals.end();
    };
    const std::string limit = options_.seconds > 0 ? "or " + std::to_string(options_.seconds) + " s"
                                                   : "KESTRION_RUN_SECONDS is 0 or unset: no time limit";
    const char* const follows = "; the helper follows its parent.";
    if (stops(SIGINT)) return "Ctrl-C stops (" + limit + ")" + follows;
    // Started with SIGINT ignored (a script's background job, nohup in some shells): what does stop it.
    std::string by;
    if (stops(SIGTERM))
        by = "kill " + pid;
    else if (stops(SIGQUIT))
        by = "Ctrl-\\";
    else if (stops(SIGHUP))
        by = "kill -HUP " + pid;
    if (!by.empty()) return by + " stops (" + limit + "; Ctrl-C does not: SIGINT was ignored at the start)" + follows;
    if (options_.seconds > 0)
        return "the run stops after " + std::to_string(options_.seconds) +
            " s (Ctrl-C and kill do not: SIGINT, SIGTERM, SIGQUIT and SIGHUP were ignored at the start)" + follows;
    return "nothing stops this run in order (SIGINT, SIGTERM, SIGQUIT and SIGHUP were ignored at the start, and "
           "KESTRION_RUN_SECONDS is 0 or unset): kill -KILL " +
        pid + " ends it without its last upload" + follows;
}

int RunSession::run()
{
    const boost::filesystem::path logs = options_.dataFolder / "logs";
    console_ = std::make_unique<ConsoleRelay>(logs / "console.txt");
    say("data folder " + options_.dataFolder.string() + " (logs in " + logs.string() + ")");
    Log::EchoToStdout(false); // the log goes to its files; the terminal shows the status lines
    std::optional<W32Platform> platform(std::in_place, options_.dataFolder.string(), "", true);
    DesktopWatch desktop;
    if (const std::string line = desktop.startLine(); !line.empty()) say(line);

    RunService service(options_.server, options_.dataFolder);
    if (service.embedded()) {
        options_.user = service.demoUser();
        options_.password = service.demoPassword();
    }
    say(service.description());

    // The desktop client asks its user for these consents; running the agent here gives them.
    Kestrion::Preferences::ConsentInput.Set(true);
    Kestrion::Preferences::ConsentScreenshots.Set(true);
    Kestrion::Preferences::ConsentApplications.Set(true);
    Kestrion::Preferences::ConsentUrls.Set(true);
    say("consents given for this data folder: keyboard and mouse activity, screenshots, applications, URLs");

    HelperChild helper(options_.helper, options_.dataFolder, [this](const std::string& line) { say(line); });
    // What the shutdown's last save could not put on disk is told once it was tried, on every way out.
    RunningBackend running([this](const Kestrion::Backend::UnsavedData& unsaved) {
        if (const std::string lost = unsavedAtExitText(unsaved); !lost.empty()) say(lost);
    });
    Kestrion::Backend& backend = running.backend();
    AgentActions actions(backend);
    // Sign-in and the start of tracking wait for the service: the sign-in first (the console's lines go on
    // meanwhile), then the status lines while tracking starts.
    std::atomic<int> signedIn{0}; // 1 signed in, -1 failed
    std::atomic<int> started{0}; // 1 tracking, -1 failed
    // On every way out of here the starter is asked to stop (as a signal asks) and waited for.
    Kestrion::Worker starter(Kestrion::SharedScheduler(), "starter");
    const auto joinStarter = [&] {
        while (!starter.join(std::chrono::seconds(10))) say("waiting for the sign-in and the start of tracking to end");
    };
    starter.start([&] {
        if (stopping()) return; // before the sign-in
        if (!signIn(backend)) {
            // A stop asked during the sign-in ended it: a stop before tracking began.
            if (stopping()) {
                say("stopped before tracking started");
                return;
            }
            signedIn = -1;
            started = -1;
            return;
        }
        // The sign-in's resume question reaches the actions on the main thread.
        deliverNotifications("the sign-in");
        if (const std::string resumed = actions.settleResume(); !resumed.empty()) say(resumed);
        sayAll(actions.takeLines());
        signedIn = 1;
        // A stop asked meanwhile starts no tracking; a resumed one ends below, as every tracking does.
        if (!stopping()) {
            started = startTracking(backend) ? 1 : -1;
        } else if (backend.IsTracking()) {
            started = 1;
        } else {
            say("stopped before tracking started");
            started = -1;
        }
    }, [this] { requestStop(); });
    int exitCode = 0;
    while (signedIn == 0 && !stopping()) {
        console_->relay();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A stop during the sign-in: its end decides whether there is a tracking to stop.
    if (signedIn == 0 || stopping()) joinStarter();
    if (signedIn != 1 || (stopping() && started != 1)) {
        exitCode = signedIn == -1 ? 1 : 0;
    } else {
        StatusBoard board(backend, helper, Kestrion::Configuration::Get<int>("activity.report_interval", 600),
                          &desktop);
        board.watchDisk(options_.dataFolder.string());
        if (const std::error_code missing = backend.StopRoomMissing()) {
            std::string profile = (options_.dataFolder / backend.GetDataFilePath("")).string();
            while (!profile.empty() && profile.back() == '/') profile.pop_back();
            say(unprotectedStopText(profile, missing));
        }
        if (!stopping()) say(stopLine());
        bool stopTold = false;
        bool diskTold = false; // the disk's trouble is told once, until it is over
        auto next = std::chrono::steady_clock::now();
        for (int second = 1; !stopping() && (options_.seconds <= 0 || second <= options_.seconds); ++second) {
            // The sign-in address stays the last line while a person uses it; that time is not counted.
            while (awaitingBrowser_ && !stopping()) {
                console_->relay();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                next = std::chrono::steady_clock::now();
            }
            if (stopping()) break;
            sayAll(actions.takeLines());
            if (const std::string stop = actions.unaskedStop(); !stop.empty() && !stopTold) {
                say(stop);
                stopTold = true;
            }
            if (const std::string change = desktop.changeLine(); !change.empty()) say(change);
            if (const std::string disk = diskTroubleText(options_.dataFolder.string()); disk.empty()) {
                diskTold = false;
            } else if (!diskTold) {
                say(disk);
                diskTold = true;
            }
            say(board.tick(second, actions.idleSince()));
            // A helper that cannot be started (again) ends the run as a stop does.
            if (const std::string& refusal = helper.refusal(); !refusal.empty()) {
                say(refusal);
                exitCode = 1;
                requestStop();
                break;
            }
            if (started == -1) {
                exitCode = 1;
                break;
            }
            next += std::chrono::seconds(1);
            while (!stopping() && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        joinStarter();
        sayAll(actions.takeLines());
        if (const std::string stop = actions.unaskedStop(); !stop.empty() && !stopTold) say(stop);
        actions.hostStops();
        if (started == 1) {
            const Kestrion::Project project = backend.GetCurrentProject();
            say(stoppingText(board.trackedFor(), board.clockMoved(), project.name));
            if (!stopTracking(backend)) exitCode = 1;
            // The stop's announcements (its discards among them) reach the actions before they are read.
            deliverNotifications("the stop");
            sayAll(actions.takeLines());
            // Records only memory holds go too, once the stop is on disk.
            drainUploads(backend);
            // What the agent recorded (its own blocks) and what it discarded, as announced.
            say("recorded: " + durationText(board.recorded()) +
                " of tracked time, discarded: " + actions.discardedText() + "; records uploaded " +
                std::to_string(board.uploaded()) + ", still queued " + std::to_string(backend.GetPendingCount()) +
                "; screenshots taken " + std::to_string(board.screenshotsTaken()) +
                (board.capturesWithoutScreen() > 0 ? " (" + std::to_string(board.capturesWithoutScreen()) +
                         (board.capturesWithoutScreen() == 1 ? " capture" : " captures") + " found no screen)"
                                                   : "") +
                ", uploaded " + std::to_string(board.screenshotsUploaded()) + "; last upload " +
                board.lastUploadResult());
            if (actions.neverTracked()) {
                say("the run never tracked");
                exitCode = 1;
            }
        }
    }
    helper.stop(); // before this process ends, so that the next run finds the runtime folder free
    running.shutdown();
    deliverNotifications("the shutdown");
    sayAll(actions.takeLines());
    // The loopback server of a browser sign-in started nng's worker threads; they end only with the library,
    // which may end only once no server is being torn down any more.
    if (!HttpServer::waitForTeardowns(std::chrono::seconds(10))) {
        say("a loopback server is still being torn down; nng is left running");
    } else {
        nng_fini();
    }
    if (service.embedded()) say(service.acknowledged());
    service.stop();
    platform.reset(); // its main thread ends with it
    // Work threads are let go once their item has finished; give them a moment to exit.
    auto threads = otherThreads();
    for (int tries = 0; !threads.empty() && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        threads = otherThreads();
    }
    if (!threads.empty()) {
        std::string names;
        for (const std::string& name : threads) names += " " + name;
        say("threads left: " + std::to_string(threads.size()) + " (" + names.substr(1) + ")");
    }
    say("stopped");
    console_.reset();
    return exitCode;
}

void RunSession::deliverNotifications(const char* after)
{
    if (!Kestrion::Platform::Instance().DrainNotifications(std::chrono::seconds(10)))
        say(std::string("the notifications are still being delivered 10 s after ") + after);
}

void RunSession::sayAll(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) say(line);
}

void RunSession::say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (console_)
        console_->say(line);
    else
        std::cout << line << std::endl;
}

bool RunSession::startTracking(Kestrion::Backend& backend)
{
    const unsigned projectId = chooseProject(backend);
    if (projectId == 0) return false;
    // The tracker names its reason in the refusal it announces (delivered on the main thread before the start
    // returns; drained below).
    std::mutex reasonMutex;
    std::string reason;
    const auto unsubscribe =
        Kestrion::TrackingStartRefused.subscribe([&](const Kestrion::Project&, const Kestrion::Task&,
                                                     const Kestrion::LimitInfo&, Kestrion::NotificationSource source) {
            std::lock_guard<std::mutex> lock(reasonMutex);
            reason = refusalText(source);
        });
    bool started = false;
    std::string failure;
    try {
        started = backend.StartTrackingProject(projectId);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    deliverNotifications("the start");
    unsubscribe();
    if (started) return true;
    std::lock_guard<std::mutex> lock(reasonMutex);
    // A refusal without a reason of its own while the disk refuses writes is the disk's.
    if (failure.empty() && (reason.empty() || reason == refusalText(Kestrion::NotificationSource::USER)))
        failure = diskText();
    say("tracking of project " + std::to_string(projectId) + " was refused: " +
        (!failure.empty() ? failure : reason.empty() ? "the backend did not start it (see the log)" : reason));
    return false;
}

void RunSession::sayIgnoredSignIn()
{
    if (!options_.user.empty() && options_.password.empty()) {
        say("KESTRION_USER " + options_.user.substr(0, 200) +
            " is ignored without KESTRION_PASSWORD: the sign-in uses the stored token, else the browser");
    } else if (options_.user.empty() && !options_.password.empty()) {
        say("KESTRION_PASSWORD is ignored without KESTRION_USER: the sign-in uses the stored token, else the browser");
    }
}

bool RunSession::signIn(Kestrion::Backend& backend)
{
    sayIgnoredSignIn();
    // The run's stop ends the sign-in's requests, also one asked before they begin.
    const std::atomic<bool> never{false};
    const NetworkAccess::RequestStop stop(options_.stopRequested != nullptr ? *options_.stopRequested : never);
    try {
        if (!options_.user.empty() && !options_.password.empty()) {
            backend.Login(options_.user, options_.password);
        } else if (!backend.AutoLogin(true) &&
                   !signInInBrowser(backend, options_.server, options_.dataFolder, [this](const std::string& line) { say(line); },
                                    options_.stopRequested, awaitingBrowser_)) {
            return false;
        }
    } catch (const std::exception& e) {
        if (!stopping()) say("sign-in failed: " + errorText(e));
        return false;
    }
    if (!waitFor([&] { return backend.IsLoggedIn(); }, std::chrono::seconds(30), options_.stopRequested)) {
        if (!stopping()) say("sign-in did not complete");
        return false;
    }
    const Kestrion::UserInfo user = backend.GetUserInfo();
    say("signed in as " + user.name + " <" + user.email + ">");
    return true;
}

unsigned RunSession::chooseProject(Kestrion::Backend& backend)
{
    // The project list arrives with the configuration and the delta feed after the sign-in.
    if (!waitFor([&] { return !backend.GetProjects().empty(); }, std::chrono::seconds(60), options_.stopRequested)) {
        say(stopping() ? "stopped before tracking started" : "no project arrived from the service");
        return 0;
    }
    const Kestrion::ProjectMap projects = backend.GetProjects();
    auto chosen = options_.projectId == 0 ? projects.begin() : projects.find(options_.projectId);
    if (chosen == projects.end()) {
        say("project " + std::to_string(options_.projectId) + " is not among the " +
            std::to_string(projects.size()) + " of this user");
        return 0;
    }
    say("tracking project " + std::to_string(chosen->id) + " \"" + chosen->name + "\"");
    return chosen->id;
}

bool RunSession::stopTracking(Kestrion::Backend& backend)
{
    try {
        backend.StopTracking();
        return true;
    } catch (const std::exception& e) {
        say("the stop of tracking failed: " + startupErrorText(e));
        return false;
    }
}

void RunSession::drainUploads(Kestrion::Backend& backend)
{
    // The last block is queued when tracking stops, and the screenshot the stop may take a moment later, once
    // its capture is done: give the uploader a few seconds to deliver them, until nothing was queued for 2 s.
    auto emptySince = std::chrono::steady_clock::now();
    waitFor(
        [&] {
            backend.WakeUploader();
            const auto now = std::chrono::steady_clock::now();
            if (backend.GetPendingCount() != 0) emptySince = now;
            return now - emptySince >= std::chrono::seconds(2);
        },
        std::chrono::seconds(15), nullptr);
}
