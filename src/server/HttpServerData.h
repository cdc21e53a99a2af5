// The state behind one HttpServer, and the process-wide manager whose workers tear down servers that were still
// running when their handle went.
#pragma once
#include "core/RankedMutex.h"
#include "server/HttpServer.h"
#include "core/Lifetime.h"
#include "platform/Worker.h"
#include "server/LoopbackGate.h"

#include <nng/nng.h>
#include <nng/supplemental/http/http.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

struct HttpServerHandle {
    void operator()(nng_http_server* server) const { nng_http_server_release(server); }
};
struct HttpHandlerHandle {
    void operator()(nng_http_handler* handler) const { nng_http_handler_free(handler); }
};

class HttpServerData;

struct HttpHandlerData {
    HttpServer::Endpoint callback;
    HttpServerData* owner;
};

class HttpServerData {
public:
    HttpServerData() = default;
    ~HttpServerData();
    HttpServerData(const HttpServerData&) = delete;
    HttpServerData& operator=(const HttpServerData&) = delete;

    void addEndpoint(const std::string& path, HttpServer::Endpoint endpoint);
    uint16_t start(uint16_t port);
    void stop();
    void clear();
    // Clears the running flag, stops the endpoint functions in progress (their requests end as at their thread's
    // interruption) and waits until no request is in progress. A server let go by its own endpoint function lets
    // that one finish its reply.
    void stopAccepting();
    // Clears the running flag without waiting, and lets the teardown give the reply of the endpoint in progress
    // time to leave before nng closes its connection.
    void refuseRequests()
    {
        running_ = false;
        lingerForReply_ = true;
    }
    bool held() const { return server_ != nullptr; }
    // Whether the calling thread runs one of this server's endpoint functions.
    bool isServingThread() const;

    static void handler_callback(nng_aio* aio);

private:
    void detachHandlers(std::size_t count);
    void countOut();
    void releasePort();
    // The nng server on a free port of its own, which only the gate talks to; returns that port.
    uint16_t startInner();
    // The gate on the port the callers use (0: a free one).
    void openGate(uint16_t requested);

    std::unique_ptr<nng_http_server, HttpServerHandle> server_;
    std::list<std::unique_ptr<nng_http_handler, HttpHandlerHandle>> handlers_;
    std::atomic<bool> running_{false};
    std::atomic<int32_t> active_{0};
    std::atomic<bool> lingerForReply_{false};
    // When the last reply was handed to nng (steady clock, nanoseconds): a stop soon after lets it leave.
    std::atomic<int64_t> lastReplyAt_{0};
    Kestrion::RankedMutex<> mutex_{Kestrion::LockRank::HttpServer};
    std::condition_variable_any idle_;
    // The workers of the endpoint functions in progress, while their nng thread waits for them (under mutex_).
    std::list<Kestrion::Worker*> serving_;
    uint16_t port_ = 0; // of the nng server
    std::unique_ptr<LoopbackGate> gate_;
    uint16_t gatePort_ = 0;
};

class HttpServerDestructorManager {
public:
    // Takes the data over and destroys it on a worker named "HTTPServerDestructor" (on the calling thread once
    // the manager has ended at process exit, unless that is the server's own endpoint).
    static void addServerData(std::unique_ptr<HttpServerData> data);
    // Waits until every server handed over so far is torn down; false when some still is after the limit.
    static bool waitForPending(std::chrono::milliseconds limit);

    // Hand-overs end first; then the manager's worker joins the teardowns left and ends.
    ~HttpServerDestructorManager();

private:
    using HandOver = std::function<void(std::unique_ptr<HttpServerData>&)>;

    HttpServerDestructorManager();
    static HttpServerDestructorManager& instance();
    // Takes the data while the manager lives; leaves it where it is once the manager has ended.
    HandOver handOver();
    void adopt(std::unique_ptr<HttpServerData>& data);
    void run();

    std::list<std::unique_ptr<Kestrion::Worker>> teardowns_; // started, not joined yet (under the teardown lock)
    Kestrion::Lifetime lifetime_;
    Kestrion::Worker manager_;
};
