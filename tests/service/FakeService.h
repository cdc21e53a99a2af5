// The local test double of the service: a small HTTP/1.1 server on 127.0.0.1 (or another address; a free port), plain or TLS with
// a TestPki certificate. It answers from scripted routes (method + path, the query not part of the path),
// records every request, keeps connections alive, and can stall, drop, trickle or garble a reply.
//
//   testing_service::FakeService service;                       // or FakeService({.tls = true, .pki = &pki})
//   service.reply("GET", "/api/v1/config", Reply::Json(200, R"({"a":"1"})").header("ETag", "e1"));
//   service.on("POST", "/upload", [](const RecordedRequest& r) { return Reply::Text(201, r.body); });
//   NetworkAccess::GET(creds, service.url() + "/api/v1/config", params);
//   EXPECT_EQ(service.last().header("if-none-match"), "");
//
// The service's own endpoints (what a real server answers) live in ServiceRoutes.cpp: add a handler and one row
// of its table; installServiceRoutes() puts them all on a service. See README.md.
#pragma once
#include "TestPki.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_service {

struct RecordedRequest {
    std::string method;
    std::string target; // as sent: origin form ("/a?b") or, through a proxy, absolute form ("http://h:p/a?b")
    std::string path; // without scheme, host and query
    std::string query; // after "?", empty when none
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    std::string body; // de-chunked
    bool tls = false;
    int connection = 0; // number of the connection it came on (1 = first accepted)

    // The first header of that name (any letter case); empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // Every header line as "Name: value", in order.
    std::vector<std::string> headerLines() const;
    // A query parameter, percent-decoded; empty when absent.
    std::string queryParameter(const std::string& name) const;
};

struct Reply {
    enum class Fault {
        None,
        Stall, // answer nothing and keep the connection open until releaseStalls() or stop()
        Drop, // close the connection without an answer
        DropMidBody, // send the headers and half the body, then close
        Raw, // send `raw` as it stands, then close
    };
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Fault fault = Fault::None;
    std::string raw;
    std::chrono::milliseconds delay{0}; // wait before answering
    std::size_t chunkSize = 0; // with chunkDelay: send the body in pieces this large...
    std::chrono::milliseconds chunkDelay{0}; // ...this far apart
    // Called once the headers and the first half of the body went out; the rest follows when it returns.
    std::function<void()> holdMidBody;

    static Reply Json(int status, std::string body);
    static Reply Text(int status, std::string body, std::string contentType = "text/plain");
    static Reply Status(int status);
    static Reply Stalled();
    static Reply Dropped();
    // The answer of a proxy to CONNECT whose tunnel opens onto something that speaks no TLS: the client's TLS
    // handshake through it fails.
    static Reply TunnelWithoutTls();
    Reply& header(std::string name, std::string value);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// Whom a service answers: any program that connects, or only those of the user this process runs as (the kernel's
// socket tables name the owner of each peer's socket; any other connection is closed before a byte is read).
enum class Peers { Anyone, ThisUser };

class FakeService {
public:
    // The name of every thread of the service (as /proc/<pid>/task/<tid>/comm shows it).
    static constexpr const char* kThreadName = "fake-service";

    struct Options {
        bool tls = false;
        const TestPki* pki = nullptr; // required with tls
        bool keepRequests = true; // false: requests() stays empty (a long-running service)
        int port = 0; // the port to listen on when it is free; 0 or taken: a free one
        std::string host = "127.0.0.1"; // the IPv4 address to listen on (another loopback address stands for
                                        // another computer)
        Peers peers = Peers::Anyone;
    };
    // Called on the connection's thread after each reply was sent whole.
    using Observer = std::function<void(const RecordedRequest&, const Reply&)>;

    FakeService();
    explicit FakeService(Options options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "http://127.0.0.1:<port>" or "https://..."; apiUrl() adds "/api/v1".
    std::string url() const;
    std::string apiUrl() const { return url() + "/api/v1"; }
    int port() const { return port_; }

    // Routes by method ("*" for any) and exact path; a later route for the same key replaces the earlier one.
    // Unrouted requests get 404 with a JSON error body.
    void on(const std::string& method, const std::string& path, Handler handler);
    void reply(const std::string& method, const std::string& path, Reply reply);
    // What answers the method and path now (the 404 answer when no route does), to wrap it in another route.
    Handler handlerOf(const std::string& method, const std::string& path) const;
    // One observer; a later one replaces it.
    void observe(Observer observer);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    RecordedRequest last() const; // throws std::logic_error when none
    void clearRequests();
    // Waits until at least count requests have arrived; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    int connectionsAccepted() const { return connections_.load(); }
    // Connections closed unread because the kernel does not name this user as the owner of their peer's socket
    // (Peers::ThisUser), apart from those whose owner could not be read.
    int connectionsRefused() const { return refused_.load(); }
    // Connections closed unread because no socket table that could name their owner could be read; why, the first
    // time (empty when none came).
    int ownerUnknownRefused() const { return ownerUnknown_.load(); }
    std::string ownerUnknownReason() const;

    // Ends every stalled reply (their connections close).
    void releaseStalls();
    // Stops listening, closes every connection and joins the threads (also done by the destructor).
    void stop();

private:
    struct Connection;
    void acceptLoop();
    void serve(Connection& connection);
    bool answer(Connection& connection, const RecordedRequest& request);
    bool sendReply(Connection& connection, const RecordedRequest& request, const Reply& reply);
    Handler route(const RecordedRequest& request) const;
    // Waits up to the duration; false when the service stops, or (given releasedAfter) when stalls were released
    // since that generation.
    bool pause(std::chrono::milliseconds duration, const unsigned* releasedAfter);

    Options options_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> refused_{0};
    std::atomic<int> ownerUnknown_{0};
    std::string ownerUnknownReason_; // guarded by mutex_
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<RecordedRequest> requests_;
    Observer observer_;
    std::list<std::unique_ptr<Connection>> open_;
    unsigned releaseGeneration_ = 0;

    struct TlsState;
    std::unique_ptr<TlsState> tls_;
};

// The service's own endpoints (ServiceRoutes.cpp).
void installServiceRoutes(FakeService& service);

} // namespace testing_service
