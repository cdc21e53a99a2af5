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
#include <deque>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long a reply that is on its way when the gate stops may still take to leave.
constexpr auto kStopLinger = std::chrono::milliseconds(1000);
// How long a stop waits for the serving worker, which ends at its next poll; a forwarding's join logs as often.
constexpr auto kStopJoin = std::chrono::milliseconds(10000);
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

struct Queued {
    int fd;
    std::string head;
};

enum class Arrival { Partial, Whole, Gone };

// Reads what has arrived of the connection's head.
Arrival readHead(Waiting& connection)
{
    char buffer[4096];
    const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Arrival::Partial;
    if (got <= 0) return Arrival::Gone;
    const std::size_t before = connection.head.size();
    connection.head.append(buffer, static_cast<std::size_t>(got));
    if (headEnd(connection.head, before >= 3 ? before - 3 : 0) != std::string::npos) return Arrival::Whole;
    return connection.head.size() >= LoopbackGate::kMaxHeadBytes ? Arrival::Gone : Arrival::Partial;
}

void refuseBusy(int fd)
{
    ::send(fd, kBusyReply, std::char_traits<char>::length(kBusyReply), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

// How long the gate waits before it tries to accept again when the process is out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

} // namespace

// One request handed on, on a worker of its own; joined before its descriptors close.
struct LoopbackGate::Forwarding {
    int client = -1;
    int upstream = -1;
    std::atomic<bool> done{false};
    Kestrion::Worker worker{Kestrion::SharedScheduler(), "gate-forward"};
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

void LoopbackGate::start(uint16_t innerPort, int maxForwarding)
{
    innerPort_ = innerPort;
    maxForwarding_ = std::max(1, maxForwarding);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the gate's wake pipe");
    if (::pipe2(finished_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the gate's pipe");
    const int wake = wake_[1];
    worker_.start([this] { run(); },
                  [wake] {
                      const char stopNow = 1;
                      while (::write(wake, &stopNow, 1) < 0 && errno == EINTR) {
                      }
                  });
}

void LoopbackGate::stop()
{
    if (!worker_.stopAndJoin(kStopJoin)) {
        // Its descriptors stay open for it; the worker is waited for when the gate goes.
        LOG_ERROR("The loopback server's gate has not stopped within " << kStopJoin.count() << " ms");
        return;
    }
    // Replies on their way get a moment, then their connections are cut.
    {
        Kestrion::UniqueLock<Kestrion::RankedMutex<>> lock(mutex_);
        forwarded_.wait_until(lock, Clock::now() + kStopLinger, [this] {
            return std::all_of(forwarding_.begin(), forwarding_.end(),
                               [](const auto& forwarding) { return forwarding->done.load(); });
        });
        for (const auto& forwarding : forwarding_) {
            if (forwarding->client >= 0) ::shutdown(forwarding->client, SHUT_RDWR);
            if (forwarding->upstream >= 0) ::shutdown(forwarding->upstream, SHUT_RDWR);
        }
    }
    reapFinished(true);
    for (int* pipe : {wake_, finished_}) {
        for (int i = 0; i < 2; ++i) {
            if (pipe[i] >= 0) ::close(pipe[i]);
            pipe[i] = -1;
        }
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

std::size_t LoopbackGate::reapFinished(bool all)
{
    std::list<std::unique_ptr<Forwarding>> finished;
    std::size_t left = 0;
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
        left = forwarding_.size();
    }
    // Joined without the lock, which a forwarding takes only to tell that it is through.
    for (auto& forwarding : finished) {
        while (!forwarding->worker.join(kStopJoin)) LOG_ERROR("A loopback request's forwarding has not ended yet");
        if (forwarding->client >= 0) ::close(forwarding->client);
        if (forwarding->upstream >= 0) ::close(forwarding->upstream);
    }
    return left;
}

void LoopbackGate::forward(int client, std::string head)
{
    auto forwarding = std::make_unique<Forwarding>();
    Forwarding* self = forwarding.get();
    self->client = client;
    self->upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const uint16_t inner = innerPort_;
    const int finished = finished_[1];
    const bool started = self->worker.start([this, self, inner, finished, head = std::move(head)] {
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
        {
            Kestrion::LockGuard through(mutex_);
            self->done = true;
            forwarded_.notify_all();
        }
        const char through = 1; // the gate hands on the next request (a full pipe has told it already)
        while (::write(finished, &through, 1) < 0 && errno == EINTR) {
        }
    });
    if (!started) { // the process ends
        refuseBusy(client);
        self->client = -1;
        self->done = true;
    }
    // Listed once started: a forwarding through before then is reaped all the same, by its flag.
    Kestrion::LockGuard lock(mutex_);
    forwarding_.push_back(std::move(forwarding));
}

void LoopbackGate::run()
{
    std::list<Waiting> waiting;
    std::deque<Queued> queued;
    std::size_t queuedBytes = 0;
    std::vector<pollfd> polled;
    Clock::time_point acceptAgain{};
    const auto enqueue = [&](int fd, std::string head) {
        if (queued.size() >= kMaxQueued || queuedBytes + head.size() > kMaxQueuedBytes) {
            refuseBusy(fd);
            return;
        }
        queuedBytes += head.size();
        queued.push_back({fd, std::move(head)});
    };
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
        // Whole requests in the order they came, as the server behind has room.
        for (std::size_t busy = reapFinished(false); !queued.empty() && busy < static_cast<std::size_t>(maxForwarding_);
             ++busy) {
            queuedBytes -= queued.front().head.size();
            forward(queued.front().fd, std::move(queued.front().head));
            queued.pop_front();
        }
        polled.clear();
        polled.push_back({wake_[0], POLLIN, 0});
        polled.push_back({finished_[0], POLLIN, 0});
        const bool accepting = now >= acceptAgain;
        polled.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
        auto next = now + kHeaderTimeout;
        if (!accepting) next = std::min(next, acceptAgain);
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
        if (polled[1].revents != 0) {
            char drained[256];
            while (::read(finished_[0], drained, sizeof drained) > 0) {
            }
        }

        // Connections in the order they came: the poll entries from index 3 match the list.
        auto connection = waiting.begin();
        for (std::size_t i = 3; i < polled.size(); ++i) {
            auto current = connection++;
            if (polled[i].revents == 0) continue;
            const Arrival arrival = readHead(*current);
            if (arrival == Arrival::Partial) continue;
            if (arrival == Arrival::Whole)
                enqueue(current->fd, std::move(current->head));
            else
                ::close(current->fd);
            waiting.erase(current);
        }
        if (polled[2].revents != 0) {
            for (;;) {
                const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    // Out of descriptors: the connections wait in the backlog meanwhile.
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        acceptAgain = Clock::now() + kAcceptPause;
                    break;
                }
                // A head that came with the connection is whole at once and takes no waiting place.
                Waiting arrived{fd, Clock::now() + kHeaderTimeout, std::string()};
                const Arrival arrival = readHead(arrived);
                if (arrival == Arrival::Whole) {
                    enqueue(fd, std::move(arrived.head));
                    continue;
                }
                if (arrival == Arrival::Gone) {
                    ::close(fd);
                    continue;
                }
                waiting.push_back(std::move(arrived));
                if (waiting.size() > kMaxWaiting) { // the one that has been slowest to send its head
                    ::close(waiting.front().fd);
                    waiting.pop_front();
                }
            }
        }
    }
    for (const auto& connection : waiting) ::close(connection.fd);
    for (const auto& request : queued) ::close(request.fd);
}
