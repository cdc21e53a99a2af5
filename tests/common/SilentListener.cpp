#include "common/SilentListener.h"

#include "common/Eventually.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <vector>

namespace testing_support {

SilentListener::SilentListener(Ending ending) : ending_(ending)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("the silent listener cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

SilentListener::~SilentListener()
{
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
}

std::string SilentListener::url(const std::string& scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port_);
}

bool SilentListener::waitForRequests(int count, std::chrono::milliseconds limit) const
{
    return eventually([&] { return requests_.load() >= count; }, limit);
}

void SilentListener::run()
{
    std::map<int, bool> connections; // descriptor -> sent something
    for (;;) {
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& [fd, sent] : connections) watched.push_back({fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;
        if (watched[0].revents != 0) break;
        if (watched[1].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections[fd] = false;
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::recv(watched[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(watched[i].fd);
                connections.erase(watched[i].fd);
            } else if (!connections[watched[i].fd]) {
                connections[watched[i].fd] = true;
                ++requests_;
                // The end goes out first and the rest of the request is still read, so the peer sees the
                // connection closed rather than reset.
                if (ending_ == Ending::HangUp) ::shutdown(watched[i].fd, SHUT_WR);
            }
        }
    }
    for (const auto& [fd, sent] : connections) ::close(fd);
}

} // namespace testing_support
