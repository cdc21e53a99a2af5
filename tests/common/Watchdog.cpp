#include "common/Watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <unistd.h>

namespace testing_support {

Watchdog::Watchdog(std::chrono::milliseconds limit, std::string what)
    : limit_(limit), what_(std::move(what)), last_(std::chrono::steady_clock::now()), thread_([this] { watch(); })
{}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Watchdog::progress()
{
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = std::chrono::steady_clock::now();
}

std::string Watchdog::allStacks()
{
    const std::string command = "gdb -p " + std::to_string(::getpid()) +
        " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2>&1 </dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "(no stacks: gdb could not be started)";
    std::string text;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0 && text.size() < (8u << 20);)
        text.append(buffer.data(), n);
    ::pclose(pipe);
    return text.empty() ? "(no stacks: gdb printed nothing)" : text;
}

void Watchdog::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
        const auto deadline = last_ + limit_;
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            const std::string stacks = allStacks();
            std::cerr << "Watchdog: no " << what_ << " returned for " << limit_.count() << " ms; every thread:\n"
                      << stacks << std::endl;
            ADD_FAILURE() << "Watchdog: no " << what_ << " returned for " << limit_.count() << " ms (stacks above)";
            std::fflush(nullptr);
            std::_Exit(3);
        }
        changed_.wait_until(lock, deadline);
    }
}

} // namespace testing_support
