// A program started as a child process for a test; its output goes to a file. Killed and reaped when the
// object goes.
#pragma once
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_support {

class ChildProcess {
public:
    ChildProcess() = default;
    // The program is arguments[0]; it inherits this process's environment, with the extra "NAME=value" entries
    // added (set here rather than in this process, whose other threads may read its environment).
    ChildProcess(const std::vector<std::string>& arguments, const boost::filesystem::path& output,
                 const std::vector<std::string>& extraEnvironment = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit code (128 + signal when killed), or -1 when it did not end in time.
    int waitExit(std::chrono::milliseconds timeout);
    void kill();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// This test program's own path.
boost::filesystem::path selfExecutable();

} // namespace testing_support
