#include "HelperChild.h"

#include "RuntimeFolder.h"

#include "compat/win32/desktop/processes.h"
#include "helper/HelperLock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

HelperChild::HelperChild(boost::filesystem::path helper, boost::filesystem::path dataFolder,
                         std::function<void(const std::string&)> say)
    : helper_(std::move(helper)), dataFolder_(std::move(dataFolder)), say_(std::move(say))
{
}

HelperChild::~HelperChild() { stop(); }

void HelperChild::stop()
{
    if (child_ <= 0) return;
    const pid_t child = child_;
    lastChild_ = child;
    child_ = -1;
    ::kill(child, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        const pid_t done = ::waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void HelperChild::onHelperLost()
{
    if (!refusal_.empty()) return; // not started again
    say_("helper " + std::to_string(lastChild_) + " ended without stopping; restarting");
}

bool HelperChild::isHelperAlive()
{
    if (child_ <= 0) return false;
    int status = 0;
    pid_t done = ::waitpid(child_, &status, WNOHANG);
    if (done == 0) return true;
    if (done == child_) {
        // A helper that ends before it marked the segment running never began to serve: it cannot be started, and
        // a restart would only end the same way; so would that of one that keeps ending soon after its start.
        soonEnds_ = std::chrono::steady_clock::now() - started_ < kSoonAfterStart ? soonEnds_ + 1 : 0;
        if (segment().data() != nullptr && getState() == HelperSharedData::NotStarted) {
            refuse(helper_.string() + " (pid " + std::to_string(child_) + ") ended before it began serving: " +
                   endText(status));
        } else if (soonEnds_ >= kSoonEnds) {
            refuse(helper_.string() + " (pid " + std::to_string(child_) + ") ended " + std::to_string(soonEnds_) +
                   " times in a row within " + std::to_string(kSoonAfterStart.count()) +
                   " s of its start, the last time with " + endText(status));
        } else {
            say_("helper " + std::to_string(child_) + " exited with " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
        }
    }
    if (child_ > 0) lastChild_ = child_;
    child_ = -1;
    return false;
}

void HelperChild::refuse(const std::string& cause)
{
    if (!refusal_.empty()) return;
    refusal_ = std::string(lastChild_ > 0 ? "the helper cannot be started again: " : "the helper cannot be started: ") +
        cause;
}

std::string HelperChild::endText(int status)
{
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    const int signal = WTERMSIG(status);
    const char* name = ::sigdescr_np(signal);
    return "signal " + std::to_string(signal) + (name != nullptr ? " (" + std::string(name) + ")" : std::string());
}

bool HelperChild::checkRunning()
{
    if (!refusal_.empty()) return false;
    try {
        return HelperClient::checkRunning();
    } catch (const HelperSegment::Error& e) {
        refuse(runtimeObjectRefusal("the helper's segment KestrionHelper", e.what()));
        return false;
    }
}

bool HelperChild::startHelper()
{
    if (!refusal_.empty()) return false;
    std::string program = helper_.string();
    std::string data = dataFolder_.string();
    const char* argv[] = {program.c_str(), "--dataPath", data.c_str(), nullptr};
    // The helper's parent is this process for the helper's whole life, also when this one ends before it looks.
    const std::string creator = compat::desktop::creatorEnvironmentEntry();
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    environment.push_back(const_cast<char*>(creator.c_str()));
    environment.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int failed =
        ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, const_cast<char* const*>(argv), environment.data());
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        refuse(program + ": " + std::strerror(failed));
        return false;
    }
    child_ = pid;
    started_ = std::chrono::steady_clock::now();
    say_("started " + program + " --dataPath " + data + " (pid " + std::to_string(pid) + ")");
    return true;
}

core::providers::impl::GrabberInfo HelperChild::servedApplication()
{
    core::providers::impl::GrabberInfo info;
    if (segment().data() == nullptr) return info; // it could not be made again
    HelperSharedData& data = *segment().data();
    HelperLock lock(data.lock);
    info.binary = HelperGrabberBlock::readText(data.grabber.binary, sizeof data.grabber.binary);
    info.id = HelperGrabberBlock::readText(data.grabber.id, sizeof data.grabber.id);
    return info;
}
