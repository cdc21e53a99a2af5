// The front door of the loopback HTTP server. nng's server keeps a connection open for as long as its client
// stays silent, so the gate owns the listening socket instead: it holds each new connection until the request
// head has arrived (at most kHeaderTimeout and kMaxHeadBytes), then hands that one request to the nng server on
// its inner port and sends the reply back; the connection closes after it.
//
//   LoopbackGate gate;
//   if (int error = gate.open(port)) ...;   // errno of the bind, EADDRINUSE when the port is taken
//   gate.start(innerPort);
//   gate.stop();                            // also done by the destructor
#pragma once
#include "core/RankedMutex.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class LoopbackGate {
public:
    static constexpr std::chrono::seconds kHeaderTimeout{5};
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    // Connections whose head has not arrived yet; past this the oldest of them is closed.
    static constexpr std::size_t kMaxWaiting = 256;
    // Requests handed on at once; a later one is answered 503.
    static constexpr int kMaxForwarding = 16;

    LoopbackGate();
    ~LoopbackGate();
    LoopbackGate(const LoopbackGate&) = delete;
    LoopbackGate& operator=(const LoopbackGate&) = delete;

    // Binds and listens on 127.0.0.1:port; 0 or the errno of the failure.
    int open(uint16_t port);
    // Serves in a thread of its own, handing requests to 127.0.0.1:innerPort.
    void start(uint16_t innerPort);
    // Ends the thread and every connection; a reply on its way gets a moment to leave.
    void stop();

private:
    struct Forwarding;
    void run();
    void forward(int client, std::string head);
    void reapFinished(bool all);

    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t innerPort_ = 0;
    std::thread thread_; // assigned and joined by start() and stop() of the owner's thread only

    Kestrion::RankedMutex<> mutex_{Kestrion::LockRank::LoopbackGate}; // guards forwarding_
    std::list<std::unique_ptr<Forwarding>> forwarding_;
};
