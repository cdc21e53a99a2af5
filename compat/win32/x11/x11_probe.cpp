// The first exchange of the X11 connection setup, made on a socket of our own with a deadline: the server has
// answered once its first byte arrives (success, failure or a request to authenticate alike).
#include "compat/win32/x11/x11_probe.h"

#include "compat/win32/x11/x11_display.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace compat::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Where a display's connection goes, as Xlib (through xcb) takes it from the name.
struct Target {
    bool valid = false;
    bool local = false; // the socket: abstract name first, then the path
    std::string socketPath;
    bool tcpFallback = false; // no host and no protocol: TCP on localhost after the socket
    std::string host; // TCP
    uint16_t port = 0;
};

bool allDigits(const std::string& text, size_t most)
{
    return !text.empty() && text.size() <= most && text.find_first_not_of("0123456789") == std::string::npos;
}

Target parse(const std::string& name)
{
    Target target;
    const std::string value = displayName(name);
    if (value == "(none)") return target;
    // A socket's path, with a screen number after it or not.
    if (value[0] == '/' || value.rfind("unix:/", 0) == 0) {
        std::string path = value[0] == '/' ? value : value.substr(5);
        struct stat status {};
        const size_t dot = path.rfind('.');
        if (::stat(path.c_str(), &status) != 0 && dot != std::string::npos && allDigits(path.substr(dot + 1), 9))
            path.resize(dot);
        target.valid = true;
        target.local = true;
        target.socketPath = path;
        return target;
    }
    std::string protocol, rest = value;
    if (const size_t slash = value.rfind('/'); slash != std::string::npos) {
        protocol = value.substr(0, slash);
        rest = value.substr(slash + 1);
    }
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return target;
    const std::string host = rest.substr(0, colon);
    const std::string after = rest.substr(colon + 1);
    const size_t dot = after.find('.');
    const std::string number = after.substr(0, dot);
    if (!allDigits(number, 9) || (dot != std::string::npos && !allDigits(after.substr(dot + 1), 9))) return target;
    const unsigned long display = std::strtoul(number.c_str(), nullptr, 10);
    if (protocol == "unix" || host.empty() || host == "unix") {
        target.valid = true;
        target.local = true;
        target.socketPath = "/tmp/.X11-unix/X" + number;
        target.tcpFallback = protocol.empty() && host.empty();
        target.host = "localhost";
        target.port = static_cast<uint16_t>(6000 + display);
        return target;
    }
    if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6") return target;
    target.valid = true;
    target.host = host;
    // An IPv6 address may come in brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') target.host = host.substr(1, host.size() - 2);
    target.port = static_cast<uint16_t>(6000 + display);
    return target;
}

std::string whereOf(const Target& target) { return target.local ? target.socketPath : target.host; }

int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 60000 ? 60000 : int(left);
}

// How one connection attempt ended.
enum class Reach { Connected, NoListener, Silent };

struct Socket {
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0) ::close(fd);
    }
};

Reach connectUnix(const std::string& path, bool abstract, Socket& socket)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t room = sizeof address.sun_path - (abstract ? 1 : 0) - 1;
    if (path.size() > room) return Reach::NoListener;
    socklen_t length = sizeof address;
    if (abstract) {
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    } else {
        std::memcpy(address.sun_path, path.data(), path.size());
    }
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket.fd < 0) return Reach::NoListener;
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return Reach::Connected;
    // A listener whose queue of connections is full takes none: it does not answer.
    const Reach reach = errno == EAGAIN ? Reach::Silent : Reach::NoListener;
    ::close(socket.fd);
    socket.fd = -1;
    return reach;
}

Reach connectTcp(const std::string& host, uint16_t port, Clock::time_point deadline, Socket& socket)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &results) != 0) return Reach::NoListener;
    Reach reach = Reach::NoListener;
    for (addrinfo* address = results; address != nullptr && reach != Reach::Connected; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
        if (fd < 0) continue;
        bool connected = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, millisecondsLeft(deadline)) <= 0) {
                reach = Reach::Silent; // no answer to the connection itself in time
                ::close(fd);
                continue;
            }
            int error = 0;
            socklen_t size = sizeof error;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        if (connected) {
            socket.fd = fd;
            reach = Reach::Connected;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(results);
    return reach;
}

// The connection setup of a little-endian client for protocol 11.0 without authorisation.
constexpr unsigned char kSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

enum class Reply { Answered, Closed, Silent };

Reply handshake(int fd, Clock::time_point deadline)
{
    if (::send(fd, kSetup, sizeof kSetup, MSG_NOSIGNAL) != ssize_t(sizeof kSetup))
        return errno == EAGAIN ? Reply::Silent : Reply::Closed;
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Reply::Silent;
        unsigned char first = 0;
        const ssize_t got = ::recv(fd, &first, 1, 0);
        if (got == 1) return Reply::Answered;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return Reply::Closed;
    }
}

} // namespace

std::string endpointOf(const std::string& display)
{
    const Target target = parse(display);
    return target.valid ? whereOf(target) : displayName(display);
}

ServerAnswer askServer(const std::string& display, std::chrono::milliseconds bound)
{
    const auto deadline = Clock::now() + bound;
    ServerAnswer answer;
    const Target target = parse(display);
    if (!target.valid) {
        answer.where = displayName(display);
        answer.failure = "it is not a display name (host:number)";
        return answer;
    }
    answer.where = whereOf(target);
    Socket socket;
    Reach reach = Reach::NoListener;
    if (target.local) {
        reach = connectUnix(target.socketPath, true, socket);
        if (reach == Reach::NoListener) reach = connectUnix(target.socketPath, false, socket);
        if (reach == Reach::NoListener && target.tcpFallback) {
            reach = connectTcp(target.host, target.port, deadline, socket);
            if (reach != Reach::NoListener) answer.where = target.host;
        }
    } else {
        reach = connectTcp(target.host, target.port, deadline, socket);
    }
    if (reach == Reach::NoListener) {
        answer.failure = target.local ? "no X server listens on " + target.socketPath
                                      : "no X server on " + target.host + " accepted the connection";
        return answer;
    }
    const Reply reply = reach == Reach::Connected ? handshake(socket.fd, deadline) : Reply::Silent;
    if (reply == Reply::Answered) {
        answer.answered = true;
        return answer;
    }
    answer.failure = "the X server on " + answer.where +
        (reply == Reply::Silent ? " does not answer" : " did not accept the connection");
    return answer;
}

} // namespace compat::x11
