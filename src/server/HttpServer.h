// A small HTTP server on 127.0.0.1 over nng's HTTP server: GET requests to registered paths call endpoint
// functions; nng answers other paths with 404 and other methods with 405.
//
//   HttpServer server;
//   server.addEndpoint("/auth/success", [](const HttpReq& req, HttpRes& res) { res.setStatus(204); });
//   uint16_t port = server.start(0);               // 0: a free port
//
// A gate in front of nng (LoopbackGate) takes the connections: one that has not sent its whole request head within
// a few seconds is closed, and each connection carries one request. Each request runs its endpoint function on a
// worker of its own (platform/SharedWork.h), at most kMaxConcurrentRequests at once; the gate holds the later
// whole requests until it is their turn. stop(), start() and the destructor stop the endpoint functions in progress
// (their requests end as at their thread's interruption) and wait for them; destroying the server from one of its
// own endpoint functions hands the teardown to a worker of its own instead, which lets that function finish.
//
// A server destroyed while started is torn down on a worker of its own, which may outlive its owner. Before
// nng_fini() every owner waits for those teardowns with HttpServer::waitForTeardowns().
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct nng_http_req;
struct nng_http_res;

class HttpReq {
public:
    HttpReq(nng_http_req* request, std::string uri) : request_(request), uri_(std::move(uri)) {}
    nng_http_req* request() const { return request_; }
    // The target as the client sent it: path and query, not percent-decoded.
    const std::string& uri() const { return uri_; }

private:
    nng_http_req* request_;
    std::string uri_;
};

class HttpRes {
public:
    explicit HttpRes(nng_http_res* response) : response_(response) {}
    void setStatus(uint16_t status);
    void setHeader(const std::string& name, const std::string& value);
    void addHeader(const std::string& name, const std::string& value);
    void redirect(const std::string& location, uint16_t status);
    void setBody(const void* bytes, std::size_t size);
    // The bytes must stay valid until the response has been sent.
    void setBodyNoCopy(const void* bytes, std::size_t size);

private:
    nng_http_res* response_;
};

class HttpServerData;

class HttpServer {
public:
    using Endpoint = std::function<void(const HttpReq&, HttpRes&)>;
    // Endpoint functions that may run at once; later requests get 503.
    static constexpr int kMaxConcurrentRequests = 8;
    // Random ports tried by start(0) before it gives up.
    static constexpr int kMaxPortAttempts = 64;

    HttpServer();
    ~HttpServer();

    // Waits until every server of the process destroyed so far is torn down (nng holds nothing of them any
    // more); false when some still is after the limit. Never call it from an endpoint function.
    static bool waitForTeardowns(std::chrono::milliseconds limit);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Throws std::bad_alloc when nng cannot make the handler. Takes effect at the next start().
    void addEndpoint(const std::string& path, Endpoint endpoint);
    // Returns the bound port. std::logic_error "Repeated endpoint" for a path added twice (or not starting with
    // "/"), std::runtime_error "Unable to start server using port ..." when the port cannot be bound.
    uint16_t start(uint16_t port);
    void stop();
    bool isRunning() const;
    // std::logic_error "Unable to clear() server while running." while started.
    void clear();

private:
    std::unique_ptr<HttpServerData> data_;
};
