#include "common/SilentDisplay.h"

#include "common/XServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace testing_support {

namespace {

constexpr const char* kSocketFolder = "/tmp/.X11-unix";

} // namespace

SilentDisplay::SilentDisplay(Kind kind, int number)
{
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        why_ = "no pipe for the listener";
        return;
    }
    bool ok = false;
    if (kind == Kind::UnixSocket) {
        ok = listenOnSocket(number >= 0 ? number : freeDisplayNumber());
    } else if (number >= 0) {
        ok = listenOnPort(number);
    } else {
        // A number whose socket is free and whose port this machine does not use.
        for (int attempt = 0; attempt < 50 && !ok; ++attempt) ok = listenOnPort(freeDisplayNumber());
    }
    if (!ok) return;
    thread_ = std::thread([this] { acceptUntilClosed(); });
}

bool SilentDisplay::listenOnSocket(int number)
{
    if (number < 0) {
        why_ = "no free display number";
        return false;
    }
    // The folder is the X servers' own; on a machine that never ran one it is made as they make it.
    if (::mkdir(kSocketFolder, 01777) == 0) ::chmod(kSocketFolder, 01777);
    const std::string path = std::string(kSocketFolder) + "/X" + std::to_string(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A server killed on this number left its socket behind.
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        why_ = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    listener_ = fd;
    number_ = number;
    display_ = ":" + std::to_string(number);
    where_ = path;
    socketPath_ = path;
    return true;
}

bool SilentDisplay::listenOnPort(int number)
{
    if (number < 0 || 6000 + number > 65535) {
        why_ = "no free display number";
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(6000 + number));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        why_ = "cannot listen on 127.0.0.1:" + std::to_string(6000 + number) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    listener_ = fd;
    number_ = number;
    display_ = "127.0.0.1:" + std::to_string(number);
    where_ = "127.0.0.1";
    return true;
}

void SilentDisplay::acceptUntilClosed()
{
    std::vector<int> held;
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        held.push_back(connection);
        accepted_.fetch_add(1);
    }
    for (int connection : held) ::close(connection);
}

SilentDisplay::~SilentDisplay()
{
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    if (listener_ >= 0) ::close(listener_);
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

} // namespace testing_support
