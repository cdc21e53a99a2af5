// A display whose server accepts connections and never answers, as a wedged X server or a forwarded display
// whose far end is gone: a listener on the socket of a display number (/tmp/.X11-unix/X<n>) or on its loopback
// port (6000 + n) that accepts every connection and holds it, unanswered, until the object goes.
#pragma once
#include <atomic>
#include <string>
#include <thread>

namespace testing_support {

class SilentDisplay {
public:
    enum class Kind { UnixSocket, Loopback };
    // On the display number given (-1: a free one of its own choosing); check listening(), else why().
    explicit SilentDisplay(Kind kind, int number = -1);
    // Closes the listener and every connection it held, so that their clients read the end.
    ~SilentDisplay();
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    bool listening() const { return listener_ >= 0; }
    const std::string& why() const { return why_; }
    // ":N" for the socket, "127.0.0.1:N" for the loopback port.
    const std::string& display() const { return display_; }
    int number() const { return number_; }
    // Where a client connects: the socket's path, or the loopback address.
    const std::string& where() const { return where_; }
    // The connections accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    bool listenOnSocket(int number);
    bool listenOnPort(int number);
    void acceptUntilClosed();

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int number_ = -1;
    std::string display_;
    std::string where_;
    std::string socketPath_;
    std::string why_;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

} // namespace testing_support
