#include "server/LoopbackGate.h"

#include "core/Log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long a reply that is on its way when the gate stops may still take to leave.
constexpr auto kStopLinger = std::chrono::milliseconds(1000);
// A client that takes no reply bytes for this long is left.
constexpr timeval kSendTimeout{10, 0};

constexpr const char* kBusyReply = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Where the head ends (just past its empty line), or npos.
std::size_t headEnd(const std::string& head, std::size_t from)
{
    for (std::size_t at = from; at < head.size(); ++at) {
        if (head[at] != '\n') continue;
        if (at >= 1 && head[at - 1] == '\n') return at + 1;
        if (at >= 3 && head[at - 1] == '\r' && head[at - 2] == '\n' && head[at - 3] == '\r') return at + 1;
    }
    return std::string::npos;
}

struct Waiting {
    int fd;
    Clock::time_point deadline;
    std::string head;
};

} // namespace

struct LoopbackGate::Forwarding {
    int client = -1;
    int upstream = -1;
    std::atomic<bool> done{false};
    std::thread thread;
};

LoopbackGate::LoopbackGate() = default;
LoopbackGate::~LoopbackGate() { stop(); }

int LoopbackGate::open(uint16_t port)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) return errno;
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(listenFd_);
        listenFd_ = -1;
        return error;
    }
    return 0;
}

void LoopbackGate::start(uint16_t innerPort)
{
    innerPort_ = innerPort;
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the gate's wake pipe");
    thread_ = std::thread([this] { run(); });
}

void LoopbackGate::stop()
{
    if (thread_.joinable()) {
        const char stopNow = 1;
        while (::write(wake_[1], &stopNow, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    // Replies on their way get a moment, then their connections are cut.
    const auto until = Clock::now() + kStopLinger;
    for (;;) {
        {
            Kestrion::LockGuard lock(mutex_);
            const bool busy = std::any_of(forwarding_.begin(), forwarding_.end(),
                                          [](const auto& forwarding) { return !forwarding->done.load(); });
            if (!busy || Clock::now() >= until) {
                for (const auto& forwarding : forwarding_) {
                    if (forwarding->client >= 0) ::shutdown(forwarding->client, SHUT_RDWR);
                    if (forwarding->upstream >= 0) ::shutdown(forwarding->upstream, SHUT_RDWR);
                }
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reapFinished(true);
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

void LoopbackGate::reapFinished(bool all)
{
    std::list<std::unique_ptr<Forwarding>> finished;
    {
        Kestrion::LockGuard lock(mutex_);
        for (auto it = forwarding_.begin(); it != forwarding_.end();) {
            if (all || (*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = forwarding_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined without the lock: a forwarding thread never takes it.
    for (auto& forwarding : finished) {
        if (forwarding->thread.joinable()) forwarding->thread.join();
        if (forwarding->client >= 0) ::close(forwarding->client);
        if (forwarding->upstream >= 0) ::close(forwarding->upstream);
    }
}

void LoopbackGate::forward(int client, std::string head)
{
    reapFinished(false);
    Kestrion::LockGuard lock(mutex_);
    if (static_cast<int>(forwarding_.size()) >= kMaxForwarding) {
        ::send(client, kBusyReply, std::char_traits<char>::length(kBusyReply), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(client);
        return;
    }
    auto forwarding = std::make_unique<Forwarding>();
    Forwarding* self = forwarding.get();
    self->client = client;
    self->upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const uint16_t inner = innerPort_;
    self->thread = std::thread([self, inner, head = std::move(head)] {
        // One request, then the end of it: the server behind answers it and closes.
        const int blocking = ::fcntl(self->client, F_GETFL) & ~O_NONBLOCK;
        ::fcntl(self->client, F_SETFL, blocking);
        ::setsockopt(self->client, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
        const sockaddr_in address = loopback(inner);
        if (self->upstream < 0 ||
            ::connect(self->upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            !sendAll(self->upstream, head.data(), head.size())) {
            sendAll(self->client, kBusyReply, std::char_traits<char>::length(kBusyReply));
        } else {
            ::shutdown(self->upstream, SHUT_WR);
            char buffer[16384];
            for (;;) {
                const ssize_t got = ::recv(self->upstream, buffer, sizeof buffer, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0 || !sendAll(self->client, buffer, static_cast<std::size_t>(got))) break;
            }
        }
        ::shutdown(self->client, SHUT_RDWR);
        self->done = true;
    });
    forwarding_.push_back(std::move(forwarding));
}

void LoopbackGate::run()
{
    std::list<Waiting> waiting;
    std::vector<pollfd> polled;
    for (;;) {
        const auto now = Clock::now();
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->deadline > now) {
                ++it;
                continue;
            }
            ::close(it->fd);
            it = waiting.erase(it);
        }
        polled.clear();
        polled.push_back({wake_[0], POLLIN, 0});
        polled.push_back({listenFd_, POLLIN, 0});
        auto next = now + kHeaderTimeout;
        for (const auto& connection : waiting) {
            polled.push_back({connection.fd, POLLIN, 0});
            next = std::min(next, connection.deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        if (::poll(polled.data(), polled.size(), static_cast<int>(wait)) < 0 && errno != EINTR) {
            LOG_ERROR("The loopback server's gate stopped: poll failed (" << errno << ")");
            break;
        }
        if (polled[0].revents != 0) break;

        // Connections in the order they came: the poll entries from index 2 match the list.
        auto connection = waiting.begin();
        for (std::size_t i = 2; i < polled.size(); ++i) {
            auto current = connection++;
            if (polled[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::recv(current->fd, buffer, sizeof buffer, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) {
                ::close(current->fd);
                waiting.erase(current);
                continue;
            }
            const std::size_t before = current->head.size();
            current->head.append(buffer, static_cast<std::size_t>(got));
            if (headEnd(current->head, before >= 3 ? before - 3 : 0) != std::string::npos) {
                forward(current->fd, std::move(current->head));
                waiting.erase(current);
            } else if (current->head.size() >= kMaxHeadBytes) {
                ::close(current->fd);
                waiting.erase(current);
            }
        }
        if (polled[1].revents != 0) {
            for (;;) {
                const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                waiting.push_back({fd, Clock::now() + kHeaderTimeout, std::string()});
                if (waiting.size() > kMaxWaiting) {
                    ::close(waiting.front().fd);
                    waiting.pop_front();
                }
            }
        }
    }
    for (const auto& connection : waiting) ::close(connection.fd);
}
