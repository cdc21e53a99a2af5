// A TCP listener on 127.0.0.1 that takes every connection and never answers: it reads what comes in and holds the
// connection open until it goes, as a service that hangs does; or, told to hang up, ends its side of each
// connection once something came on it, without a byte back.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace testing_support {

class SilentListener {
public:
    enum class Ending { Never, HangUp };
    explicit SilentListener(Ending ending = Ending::Never);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (or with the scheme given).
    std::string url(const std::string& scheme = "http") const;
    // The connections that sent something so far.
    int requests() const { return requests_.load(); }
    // Waits until that many connections have sent something; false at the limit.
    bool waitForRequests(int count, std::chrono::milliseconds limit) const;

private:
    void run();

    Ending ending_;
    int listener_ = -1;
    int wake_[2] = {-1, -1}; // written at the end: the thread stops
    uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace testing_support
