// The real KestrionHelper as a child process, and a client that creates its segment, in a private
// environment (runtime folder, registry, data folders below one temporary folder).
#pragma once
#include "common/ChildProcess.h"
#include "common/TempDir.h"
#include "helper/HelperClient.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace system_test {

boost::filesystem::path helperBinary();

// A started program; its output goes to a file in the temporary folder.
using Child = testing_support::ChildProcess;

// Private folders for the helper; every child started while it lives inherits them.
class HelperEnvironment {
public:
    HelperEnvironment();
    boost::filesystem::path dataFolder() const { return root.path() / "data"; }
    // Where the helper and its clients keep their named segments and events.
    boost::filesystem::path runtimeFolder() const { return root.path() / "compat" / "run"; }
    boost::filesystem::path logFile() const { return dataFolder() / "logs" / "helper_kestrion.log"; }
    std::string log() const;
    // Waits until the helper's log holds the text.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout) const;
    // Runs KestrionHelper with the data folder and the arguments; returns its exit code and output.
    int runHelper(const std::vector<std::string>& arguments, std::string& output) const;
    Child startHelper(const std::vector<std::string>& extra = {}) const;
    // A file of the user's own holding the content, and a link to it planted at logs/<name> in the data folder;
    // answers the file.
    boost::filesystem::path plantLinkInLogs(const std::string& name, const std::string& content) const;

    testing_support::TempDir root;

private:
    testing_support::ScopedEnv compat_;
    testing_support::ScopedEnv config_;
    testing_support::ScopedEnv data_;
};

// The names of what is left in the environment's runtime folder (segments, events and their FIFOs), in order;
// none once every helper and client is gone.
std::vector<std::string> leftInRuntimeFolder(const HelperEnvironment& environment);

// A client whose helper is a Child of the test process.
class TestClient : public HelperClient {
public:
    explicit TestClient(const HelperEnvironment& environment) : environment_(environment) {}
    void onHelperLost() override { ++lost; }
    bool isHelperAlive() override { return helper.pid() > 0 && helper.running(); }
    bool startHelper() override
    {
        helper = environment_.startHelper();
        ++starts;
        return helper.pid() > 0;
    }
    // Waits until the helper marked the segment running.
    bool waitRunning(std::chrono::milliseconds timeout);
    HelperSharedData& shared() { return *segment().data(); }
    // Lets go of the segment, as a client that ends.
    void closeSegment() { segment().close(); }

    Child helper;
    int lost = 0;
    int starts = 0;

private:
    const HelperEnvironment& environment_;
};

} // namespace system_test
