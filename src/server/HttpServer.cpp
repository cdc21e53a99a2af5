#include "server/HttpServerData.h"

#include "core/Log.h"
#include "core/Random.h"
#include "core/RankedMutex.h"
#include "platform/SharedWork.h"
#include "platform/Worker.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <set>
#include <stdexcept>

namespace {

// The ports our own servers hold: nng shares one server between holders of the same address, so a second
// server of this process on a held port would silently join the first.
Kestrion::RankedMutex<>& portsMutex()
{
    static auto* mutex = new Kestrion::RankedMutex<>(Kestrion::LockRank::HttpServerPorts);
    return *mutex;
}
std::set<uint16_t>& portsInUse()
{
    static auto* ports = new std::set<uint16_t>;
    return *ports;
}
bool claimPort(uint16_t port)
{
    Kestrion::LockGuard lock(portsMutex());
    return portsInUse().insert(port).second;
}
void freePort(uint16_t port)
{
    Kestrion::LockGuard lock(portsMutex());
    portsInUse().erase(port);
}

thread_local const HttpServerData* servingData = nullptr;

// How often the wait for a request's endpoint says that it still runs.
constexpr auto kRequestJoinReport = std::chrono::seconds(10);

// How long a server destroyed from its own endpoint lets that endpoint's reply leave.
constexpr auto kReplyLinger = std::chrono::milliseconds(250);

struct ServingScope {
    explicit ServingScope(const HttpServerData* data) : previous(servingData) { servingData = data; }
    ~ServingScope() { servingData = previous; }
    const HttpServerData* previous;
};

struct UrlHandle {
    void operator()(nng_url* url) const { nng_url_free(url); }
};

void destroyHandlerData(void* data) { delete static_cast<HttpHandlerData*>(data); }

// nng sets up its library and its table of servers on first use behind flags it reads unlocked, so two threads
// holding their first servers at once race. One hold and release, once, before anything else of nng.
void prepareNng()
{
    static const bool prepared = [] {
        nng_url* url = nullptr;
        if (nng_url_parse(&url, "http://127.0.0.1:1") != 0) return false;
        nng_http_server* server = nullptr;
        if (nng_http_server_hold(&server, url) == 0) nng_http_server_release(server);
        nng_url_free(url);
        return true;
    }();
    (void)prepared;
}

} // namespace

// ---- HttpRes ----

void HttpRes::setStatus(uint16_t status) { nng_http_res_set_status(response_, status); }
void HttpRes::setHeader(const std::string& name, const std::string& value)
{
    nng_http_res_set_header(response_, name.c_str(), value.c_str());
}
void HttpRes::addHeader(const std::string& name, const std::string& value)
{
    nng_http_res_add_header(response_, name.c_str(), value.c_str());
}
void HttpRes::redirect(const std::string& location, uint16_t status)
{
    setStatus(status);
    setHeader("Location", location);
}
void HttpRes::setBody(const void* bytes, std::size_t size) { nng_http_res_copy_data(response_, bytes, size); }
void HttpRes::setBodyNoCopy(const void* bytes, std::size_t size) { nng_http_res_set_data(response_, bytes, size); }

// ---- HttpServerData ----

HttpServerData::~HttpServerData()
{
    stop();
    handlers_.clear();
}

bool HttpServerData::isServingThread() const { return servingData == this; }

void HttpServerData::addEndpoint(const std::string& path, HttpServer::Endpoint endpoint)
{
    nng_http_handler* raw = nullptr;
    if (nng_http_handler_alloc(&raw, path.c_str(), &HttpServerData::handler_callback) != 0 || raw == nullptr)
        throw std::bad_alloc();
    std::unique_ptr<nng_http_handler, HttpHandlerHandle> handler(raw);
    nng_http_handler_set_method(raw, "GET");
    auto* data = new HttpHandlerData{std::move(endpoint), this};
    if (nng_http_handler_set_data(raw, data, &destroyHandlerData) != 0) {
        delete data;
        throw std::bad_alloc();
    }
    handlers_.push_back(std::move(handler));
}

void HttpServerData::detachHandlers(std::size_t count)
{
    for (auto& handler : handlers_) {
        if (count-- == 0) break;
        nng_http_server_del_handler(server_.get(), handler.get());
    }
}

void HttpServerData::releasePort()
{
    if (port_ != 0) freePort(port_);
    port_ = 0;
    if (gatePort_ != 0) freePort(gatePort_);
    gatePort_ = 0;
}

uint16_t HttpServerData::start(uint16_t requested)
{
    stop();
    const uint16_t inner = startInner();
    try {
        openGate(requested);
    } catch (...) {
        stop();
        throw;
    }
    gate_->start(inner, HttpServer::kMaxConcurrentRequests); // never more than the endpoints may take
    running_ = true;
    return gatePort_;
}

void HttpServerData::openGate(uint16_t requested)
{
    for (int attempt = 1;; ++attempt) {
        uint16_t port = requested;
        if (requested == 0) port = static_cast<uint16_t>(1024 + Random::Engine()() % 64511u);
        int error = EADDRINUSE;
        if (claimPort(port)) {
            auto gate = std::make_unique<LoopbackGate>();
            error = gate->open(port);
            if (error == 0) {
                gate_ = std::move(gate);
                gatePort_ = port;
                return;
            }
            freePort(port);
        }
        if (error == EADDRINUSE && requested == 0 && attempt < HttpServer::kMaxPortAttempts) continue;
        const int code = error == EADDRINUSE ? NNG_EADDRINUSE : NNG_ESYSERR + error;
        throw std::runtime_error("Unable to start server using port " + std::to_string(port) +
                                 ". Error: " + nng_strerror(code) + "(" + std::to_string(code) + ")");
    }
}

uint16_t HttpServerData::startInner()
{
    const uint16_t requested = 0;
    for (int attempt = 1;; ++attempt) {
        uint16_t port = requested;
        if (requested == 0) port = static_cast<uint16_t>(1024 + Random::Engine()() % 64511u);
        const bool claimed = claimPort(port);
        int result = NNG_EADDRINUSE;
        if (claimed) {
            nng_url* rawUrl = nullptr;
            if (nng_url_parse(&rawUrl, ("http://127.0.0.1:" + std::to_string(port)).c_str()) != 0) {
                freePort(port);
                throw std::bad_alloc();
            }
            std::unique_ptr<nng_url, UrlHandle> url(rawUrl);
            nng_http_server* rawServer = nullptr;
            if (nng_http_server_hold(&rawServer, url.get()) != 0 || rawServer == nullptr) {
                freePort(port);
                throw std::bad_alloc();
            }
            server_.reset(rawServer);
            std::size_t attached = 0;
            for (auto& handler : handlers_) {
                if (nng_http_server_add_handler(server_.get(), handler.get()) != 0) {
                    detachHandlers(attached);
                    server_.reset();
                    freePort(port);
                    throw std::logic_error("Repeated endpoint");
                }
                ++attached;
            }
            result = nng_http_server_start(server_.get());
            if (result == 0) {
                port_ = port;
                return port;
            }
            detachHandlers(handlers_.size());
            server_.reset();
            freePort(port);
        }
        if (result == NNG_EADDRINUSE && requested == 0 && attempt < HttpServer::kMaxPortAttempts) continue;
        throw std::runtime_error("Unable to start server using port " + std::to_string(port) +
                                 ". Error: " + nng_strerror(result) + "(" + std::to_string(result) + ")");
    }
}

void HttpServerData::stopAccepting()
{
    Kestrion::UniqueLock<Kestrion::RankedMutex<>> lock(mutex_);
    running_ = false;
    if (!lingerForReply_)
        for (Kestrion::Worker* worker : serving_) worker->requestStop();
    idle_.wait(lock, [this] { return active_.load() == 0; });
}

void HttpServerData::stop()
{
    stopAccepting();
    // nng sends a reply after its handler has finished; stopping at once could cut it off.
    if (lingerForReply_.exchange(false) && server_) {
        std::this_thread::sleep_for(kReplyLinger);
    } else if (server_) {
        const auto handedOver = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lastReplyAt_.load()));
        const auto left = handedOver + kReplyLinger - std::chrono::steady_clock::now();
        if (left > std::chrono::steady_clock::duration::zero() && left <= kReplyLinger)
            std::this_thread::sleep_for(left);
    }
    if (server_) {
        nng_http_server_stop(server_.get());
        detachHandlers(handlers_.size());
    }
    server_.reset();
    if (gate_) gate_->stop();
    gate_.reset();
    releasePort();
}

void HttpServerData::clear()
{
    if (server_) throw std::logic_error("Unable to clear() server while running.");
    handlers_.clear();
}

void HttpServerData::countOut()
{
    Kestrion::LockGuard lock(mutex_);
    --active_;
    idle_.notify_all();
}

void HttpServerData::handler_callback(nng_aio* aio)
{
    auto* request = static_cast<nng_http_req*>(nng_aio_get_input(aio, 0));
    auto* handler = static_cast<nng_http_handler*>(nng_aio_get_input(aio, 1));
    auto* data = static_cast<HttpHandlerData*>(nng_http_handler_get_data(handler));
    nng_http_res* rawResponse = nullptr;
    if (nng_http_res_alloc(&rawResponse) != 0 || rawResponse == nullptr) {
        LOG_DEBUG("HTTP Callback failed: unable to create response");
        nng_aio_finish(aio, NNG_ENOMEM);
        return;
    }
    struct ResponseHandle {
        void operator()(nng_http_res* response) const { nng_http_res_free(response); }
    };
    std::unique_ptr<nng_http_res, ResponseHandle> response(rawResponse);
    HttpRes res(rawResponse);
    HttpServerData* owner = data->owner;
    // Counted in before the flag is read, so stopAccepting cannot miss this request.
    const int32_t before = owner->active_.fetch_add(1);
    if (owner->running_ && before < HttpServer::kMaxConcurrentRequests) {
        const char* uri = nng_http_req_get_uri(request);
        const HttpReq req(request, uri ? uri : "");
        HttpServer::Endpoint callback = data->callback;
        // The endpoint runs on a worker of its own, which this nng thread joins before it answers.
        Kestrion::Worker serving(Kestrion::SharedScheduler(), "HTTPRequest");
        const bool started = serving.start([owner, &callback, &req, &res] {
            try {
                ServingScope scope(owner);
                callback(req, res);
            } catch (const std::exception& e) {
                LOG_DEBUG_EX(e, "HTTP Callback failed (std::exception): ");
            } catch (...) {
                LOG_DEBUG("HTTP Callback failed: (unknown)");
            }
        });
        if (!started) {
            LOG_DEBUG("HTTP Callback failed: the process ends");
            res.setStatus(503);
        }
        {
            // A stop that came since the flag was read has not seen this endpoint: it stops here.
            Kestrion::LockGuard lock(owner->mutex_);
            if (owner->running_)
                owner->serving_.push_back(&serving);
            else
                serving.requestStop();
        }
        while (!serving.join(kRequestJoinReport)) LOG_ERROR("A loopback request's endpoint is still running");
        {
            Kestrion::LockGuard lock(owner->mutex_);
            owner->serving_.remove(&serving);
        }
    } else {
        res.setStatus(503);
    }
    owner->lastReplyAt_ =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The owner may be gone as soon as the count is out: nothing below touches it.
    owner->countOut();
    if (nng_aio_set_output(aio, 0, rawResponse) != 0) {
        LOG_DEBUG("HTTP Callback failed: unable to set output");
        nng_aio_finish(aio, NNG_EINVAL);
        return;
    }
    response.release();
    nng_aio_finish(aio, 0);
}

// ---- HttpServer ----

HttpServer::HttpServer()
{
    prepareNng();
    data_ = std::make_unique<HttpServerData>();
}

HttpServer::~HttpServer()
{
    if (data_->isServingThread()) {
        // Destroyed from its own endpoint function: that request cannot finish while we wait for it here.
        data_->refuseRequests();
        HttpServerDestructorManager::addServerData(std::move(data_));
        return;
    }
    data_->stopAccepting();
    if (data_->held()) HttpServerDestructorManager::addServerData(std::move(data_));
}

bool HttpServer::waitForTeardowns(std::chrono::milliseconds limit)
{
    return HttpServerDestructorManager::waitForPending(limit);
}

void HttpServer::addEndpoint(const std::string& path, Endpoint endpoint)
{
    data_->addEndpoint(path, std::move(endpoint));
}
uint16_t HttpServer::start(uint16_t port) { return data_->start(port); }
void HttpServer::stop() { data_->stop(); }
bool HttpServer::isRunning() const { return data_->held(); }
void HttpServer::clear() { data_->clear(); }
