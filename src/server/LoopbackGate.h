// The front door of the loopback HTTP server. nng's server keeps a connection open for as long as its client
// stays silent, so the gate owns the listening socket instead: it holds each new connection until the request
// head has arrived (at most kHeaderTimeout and kMaxHeadBytes), then hands that one request to the nng server on
// its inner port and sends the reply back; the connection closes after it. Only slow and silent connections
// are cut: a request whose head is whole waits its turn when the server behind is busy, so a flood of local
// connections does not turn the browser's callback away (only past kMaxQueued of them is one answered 503).
//
//   LoopbackGate gate;
//   if (int error = gate.open(port)) ...;   // errno of the bind, EADDRINUSE when the port is taken
//   gate.start(innerPort, 8);               // at most 8 requests handed on at once
//   gate.stop();                            // also done by the destructor
#pragma once
#include "core/RankedMutex.h"
#include "platform/SharedWork.h"
#include "platform/Worker.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class LoopbackGate {
public:
    static constexpr std::chrono::seconds kHeaderTimeout{5};
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    // Connections whose head has not arrived yet; past this the oldest of them is closed.
    static constexpr std::size_t kMaxWaiting = 256;
    // Whole requests waiting for their turn, and their bytes together; past either a new one is answered 503.
    static constexpr std::size_t kMaxQueued = 2048;
    static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

    LoopbackGate();
    ~LoopbackGate();
    LoopbackGate(const LoopbackGate&) = delete;
    LoopbackGate& operator=(const LoopbackGate&) = delete;

    // Binds and listens on 127.0.0.1:port; 0 or the errno of the failure.
    int open(uint16_t port);
    // Serves on a worker of its own, handing requests to 127.0.0.1:innerPort, at most maxForwarding at once.
    void start(uint16_t innerPort, int maxForwarding);
    // Ends the worker and every connection; a reply on its way gets a moment to leave. The owner's thread only.
    void stop();

private:
    struct Forwarding;
    void run();
    void forward(int client, std::string head);
    // How many are handed on after the finished ones were reaped.
    std::size_t reapFinished(bool all);

    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    int finished_[2] = {-1, -1}; // a byte for each request handed on whose reply is through
    uint16_t innerPort_ = 0;
    int maxForwarding_ = 1;

    Kestrion::RankedMutex<> mutex_{Kestrion::LockRank::LoopbackGate}; // guards forwarding_ and the ends
    std::condition_variable_any forwarded_; // a forwarding is through
    std::list<std::unique_ptr<Forwarding>> forwarding_;

    // Last, so the serving worker ends before anything it uses goes.
    Kestrion::Worker worker_{Kestrion::SharedScheduler(), "gate"};
};
