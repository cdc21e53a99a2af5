// Shared pieces of the sign-in tests: a browser stand-in that GETs a loopback URL over a plain socket and
// reads the answer as it came, and a small latch for completion callbacks.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <regex>
#include <string>

namespace signin_testing {

struct BrowserAnswer {
    int status = 0; // 0: no answer (refused or closed)
    std::string head;
    std::string body;
    std::string header(const std::string& name) const
    {
        const std::regex pattern("\r\n" + name + ": ([^\r]*)", std::regex::icase);
        std::smatch match;
        return std::regex_search(head, match, pattern) ? match[1].str() : "";
    }
};

// GET of "http://127.0.0.1:<port><target>" as a browser would send it; waits at most 20 s for the answer.
inline BrowserAnswer browse(uint16_t port, const std::string& target, const std::string& method = "GET")
{
    BrowserAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return answer;
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return answer;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        const auto headEnd = text.find("\r\n\r\n");
        if (headEnd == std::string::npos) continue;
        std::smatch length;
        const std::string head = text.substr(0, headEnd);
        if (std::regex_search(head, length, std::regex("\r\ncontent-length: *([0-9]+)", std::regex::icase)) &&
            text.size() >= headEnd + 4 + std::stoul(length[1].str()))
            break;
    }
    ::close(fd);
    const auto headEnd = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos) return answer;
    answer.status = std::stoi(text.substr(9, 3));
    answer.head = text.substr(0, headEnd);
    answer.body = text.substr(headEnd + 4);
    return answer;
}

// Counts completions and lets a test wait for them.
class Latch {
public:
    void notify()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool waitFor(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

} // namespace signin_testing
