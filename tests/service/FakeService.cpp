#include "FakeService.h"

#include "SocketOwner.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace testing_service {
namespace {

constexpr std::size_t kMaxHeaderBytes = 1 << 20;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string percentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

int bioSend(void* fd, const unsigned char* data, size_t length)
{
    const ssize_t sent = ::send(*static_cast<int*>(fd), data, length, MSG_NOSIGNAL);
    return sent < 0 ? MBEDTLS_ERR_NET_SEND_FAILED : static_cast<int>(sent);
}

int bioRecv(void* fd, unsigned char* data, size_t length)
{
    const ssize_t got = ::recv(*static_cast<int*>(fd), data, length, 0);
    return got < 0 ? MBEDTLS_ERR_NET_RECV_FAILED : static_cast<int>(got);
}

} // namespace

// ---- requests and replies ----

std::string RecordedRequest::header(const std::string& name) const
{
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (lower(key) == wanted) return value;
    return "";
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    const std::string wanted = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == wanted; });
}

std::vector<std::string> RecordedRequest::headerLines() const
{
    std::vector<std::string> lines;
    for (const auto& [key, value] : headers) lines.push_back(key + ": " + value);
    return lines;
}

std::string RecordedRequest::queryParameter(const std::string& name) const
{
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (percentDecode(pair.substr(0, equals)) == name)
            return equals == std::string::npos ? "" : percentDecode(pair.substr(equals + 1));
        start = end + 1;
    }
    return "";
}

Reply Reply::Json(int status, std::string body)
{
    Reply reply = Text(status, std::move(body), "application/json");
    return reply;
}

Reply Reply::Text(int status, std::string body, std::string contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    if (!contentType.empty()) reply.headers.emplace_back("Content-Type", std::move(contentType));
    return reply;
}

Reply Reply::Status(int status)
{
    Reply reply;
    reply.status = status;
    return reply;
}

Reply Reply::Stalled()
{
    Reply reply;
    reply.fault = Fault::Stall;
    return reply;
}

Reply Reply::Dropped()
{
    Reply reply;
    reply.fault = Fault::Drop;
    return reply;
}

Reply Reply::TunnelWithoutTls()
{
    Reply reply;
    reply.fault = Fault::Raw;
    reply.raw = "HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 400 Bad Request\r\n\r\n";
    return reply;
}

Reply& Reply::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// ---- TLS ----

struct FakeService::TlsState {
    explicit TlsState(const TestPki& pki)
    {
        mbedtls_x509_crt_init(&certificate);
        mbedtls_pk_init(&key);
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_ssl_config_init(&config);
        const auto* cert = reinterpret_cast<const unsigned char*>(pki.serverCertPem.c_str());
        const auto* keyText = reinterpret_cast<const unsigned char*>(pki.serverKeyPem.c_str());
        if (mbedtls_x509_crt_parse(&certificate, cert, pki.serverCertPem.size() + 1) != 0 ||
            mbedtls_pk_parse_key(&key, keyText, pki.serverKeyPem.size() + 1, nullptr, 0) != 0 ||
            mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) != 0 ||
            mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                        MBEDTLS_SSL_PRESET_DEFAULT) != 0 ||
            mbedtls_ssl_conf_own_cert(&config, &certificate, &key) != 0)
            throw std::runtime_error("test service: TLS set-up failed");
        // The DRBG is shared by the connection threads; Mbed TLS locks it (threading support is built in).
        mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &drbg);
    }
    ~TlsState()
    {
        mbedtls_ssl_config_free(&config);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
        mbedtls_pk_free(&key);
        mbedtls_x509_crt_free(&certificate);
    }
    mbedtls_x509_crt certificate;
    mbedtls_pk_context key;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ssl_config config;
};

// ---- one connection ----

struct FakeService::Connection {
    int fd = -1;
    int number = 0;
    bool tls = false;
    mbedtls_ssl_context ssl;
    std::thread thread;
    std::string pending; // bytes read past the last request
    unsigned releaseGeneration = 0; // releases seen when the last request arrived
    std::atomic<bool> done{false};

    ~Connection()
    {
        if (tls) mbedtls_ssl_free(&ssl);
        if (fd >= 0) ::close(fd);
    }

    // Bytes read, 0 at the end of the stream or on an error.
    std::size_t read(char* buffer, std::size_t size)
    {
        if (!tls) {
            const ssize_t got = ::recv(fd, buffer, size, 0);
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        for (;;) {
            const int got = mbedtls_ssl_read(&ssl, reinterpret_cast<unsigned char*>(buffer), size);
            if (got > 0) return static_cast<std::size_t>(got);
            if (got != MBEDTLS_ERR_SSL_WANT_READ && got != MBEDTLS_ERR_SSL_WANT_WRITE) return 0;
        }
    }

    bool write(const std::string& data)
    {
        std::size_t offset = 0;
        while (offset < data.size()) {
            if (!tls) {
                const ssize_t sent = ::send(fd, data.data() + offset, data.size() - offset, MSG_NOSIGNAL);
                if (sent <= 0) return false;
                offset += static_cast<std::size_t>(sent);
            } else {
                const int sent = mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(data.data()) + offset,
                                                   data.size() - offset);
                if (sent == MBEDTLS_ERR_SSL_WANT_READ || sent == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
                if (sent <= 0) return false;
                offset += static_cast<std::size_t>(sent);
            }
        }
        return true;
    }

    // Reads until the text holds the marker; false at the end of the stream or past the limit.
    bool readUntil(const std::string& marker, std::size_t limit)
    {
        char buffer[16384];
        while (pending.find(marker) == std::string::npos) {
            if (pending.size() > limit) return false;
            const std::size_t got = read(buffer, sizeof buffer);
            if (got == 0) return false;
            pending.append(buffer, got);
        }
        return true;
    }

    bool readExactly(std::size_t count, std::string& out)
    {
        char buffer[16384];
        while (pending.size() < count) {
            const std::size_t got = read(buffer, sizeof buffer);
            if (got == 0) return false;
            pending.append(buffer, got);
        }
        out.append(pending, 0, count);
        pending.erase(0, count);
        return true;
    }
};

// ---- service ----

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) : options_(options)
{
    if (options_.tls) {
        if (options_.pki == nullptr) throw std::logic_error("test service: TLS needs a TestPki");
        tls_ = std::make_unique<TlsState>(*options_.pki);
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("test service: no socket");
    int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, options_.host.c_str(), &address.sin_addr) != 1) {
        ::close(listenFd_);
        throw std::logic_error("test service: not an IPv4 address: " + options_.host);
    }
    address.sin_port = htons(static_cast<uint16_t>(options_.port > 0 && options_.port < 65536 ? options_.port : 0));
    bool bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!bound && address.sin_port != 0) {
        address.sin_port = 0;
        bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    socklen_t length = sizeof address;
    if (!bound || ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("test service: cannot listen on " + options_.host);
    }
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), kThreadName);
        acceptLoop();
    });
}

FakeService::~FakeService() { stop(); }

std::string FakeService::url() const
{
    return std::string(options_.tls ? "https" : "http") + "://" + options_.host + ":" + std::to_string(port_);
}

void FakeService::on(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[{method, path}] = std::move(handler);
}

void FakeService::reply(const std::string& method, const std::string& path, Reply reply)
{
    on(method, path, [reply](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> FakeService::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t FakeService::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

RecordedRequest FakeService::last() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.empty()) throw std::logic_error("test service: no request arrived");
    return requests_.back();
}

void FakeService::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

bool FakeService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeService::releaseStalls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++releaseGeneration_;
    changed_.notify_all();
}

bool FakeService::pause(std::chrono::milliseconds duration, const unsigned* releasedAfter)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto ended = [&] { return stopping_.load() || (releasedAfter && releaseGeneration_ != *releasedAfter); };
    if (duration == std::chrono::milliseconds::max()) {
        changed_.wait(lock, ended);
        return false;
    }
    return !changed_.wait_for(lock, duration, ended);
}

void FakeService::stop()
{
    if (stopping_.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }
    ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFd_);
    std::list<std::unique_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open.swap(open_);
        for (auto& connection : open) ::shutdown(connection->fd, SHUT_RDWR);
    }
    for (auto& connection : open)
        if (connection->thread.joinable()) connection->thread.join();
}

std::string FakeService::ownerUnknownReason() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ownerUnknownReason_;
}

void FakeService::acceptLoop()
{
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
            continue;
        }
        if (options_.peers == Peers::ThisUser) {
            std::string unreadable;
            if (peerOwner(fd, &unreadable) != ::geteuid()) {
                // Counted before the peer can see the close.
                if (unreadable.empty()) {
                    ++refused_;
                } else {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (ownerUnknownReason_.empty()) ownerUnknownReason_ = unreadable;
                    }
                    ++ownerUnknown_;
                }
                ::close(fd);
                continue;
            }
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->number = ++connections_;
        Connection* raw = connection.get();
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return; // the connection closes with its holder
        // Finished connections are joined and dropped here, so a long benchmark does not pile them up.
        for (auto it = open_.begin(); it != open_.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = open_.erase(it);
            } else {
                ++it;
            }
        }
        open_.push_back(std::move(connection));
        raw->thread = std::thread([this, raw] {
            ::pthread_setname_np(::pthread_self(), kThreadName);
            serve(*raw);
            ::shutdown(raw->fd, SHUT_RDWR);
            raw->done = true;
        });
    }
}

void FakeService::serve(Connection& connection)
{
    if (tls_) {
        mbedtls_ssl_init(&connection.ssl);
        connection.tls = true;
        if (mbedtls_ssl_setup(&connection.ssl, &tls_->config) != 0) return;
        mbedtls_ssl_set_bio(&connection.ssl, &connection.fd, bioSend, bioRecv, nullptr);
        for (;;) {
            const int result = mbedtls_ssl_handshake(&connection.ssl);
            if (result == 0) break;
            if (result != MBEDTLS_ERR_SSL_WANT_READ && result != MBEDTLS_ERR_SSL_WANT_WRITE) return; // refused
        }
    }
    while (!stopping_) {
        if (!connection.readUntil("\r\n\r\n", kMaxHeaderBytes)) return;
        const std::size_t headEnd = connection.pending.find("\r\n\r\n");
        const std::string head = connection.pending.substr(0, headEnd);
        connection.pending.erase(0, headEnd + 4);

        RecordedRequest request;
        request.tls = connection.tls;
        request.connection = connection.number;
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const std::size_t space1 = requestLine.find(' ');
        const std::size_t space2 = requestLine.rfind(' ');
        if (space1 == std::string::npos || space2 <= space1) return;
        request.method = requestLine.substr(0, space1);
        request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line =
                head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos)
                request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
        std::string target = request.target;
        if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
            const std::size_t slash = target.find('/', target.find("//") + 2);
            target = slash == std::string::npos ? "/" : target.substr(slash);
        }
        const std::size_t question = target.find('?');
        request.path = target.substr(0, question);
        if (question != std::string::npos) request.query = target.substr(question + 1);

        if (lower(request.header("expect")) == "100-continue" && !connection.write("HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        if (lower(request.header("transfer-encoding")).find("chunked") != std::string::npos) {
            for (;;) {
                if (!connection.readUntil("\r\n", kMaxHeaderBytes)) return;
                const std::size_t end = connection.pending.find("\r\n");
                const std::size_t size = std::stoul(connection.pending.substr(0, end), nullptr, 16);
                connection.pending.erase(0, end + 2);
                std::string ignored;
                if (size == 0) {
                    if (!connection.readUntil("\r\n", kMaxHeaderBytes)) return;
                    connection.pending.erase(0, connection.pending.find("\r\n") + 2);
                    break;
                }
                if (!connection.readExactly(size, request.body) || !connection.readExactly(2, ignored)) return;
            }
        } else if (const std::string length = request.header("content-length"); !length.empty()) {
            if (!connection.readExactly(std::stoul(length), request.body)) return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (options_.keepRequests) requests_.push_back(request);
            // A release after the request is seen ends its stall, even before the stall begins.
            connection.releaseGeneration = releaseGeneration_;
            changed_.notify_all();
        }
        if (!answer(connection, request)) return;
        if (lower(request.header("connection")) == "close") return;
    }
}

Handler FakeService::handlerOf(const std::string& method, const std::string& path) const
{
    RecordedRequest request;
    request.method = method;
    request.path = path;
    return route(request);
}

Handler FakeService::route(const RecordedRequest& request) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = routes_.find({request.method, request.path});
    if (found == routes_.end()) found = routes_.find({"*", request.path});
    if (found != routes_.end()) return found->second;
    return [](const RecordedRequest& r) {
        return Reply::Json(404, R"({"error":"no route for )" + r.method + " " + r.path + R"("})");
    };
}

void FakeService::observe(Observer observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

bool FakeService::answer(Connection& connection, const RecordedRequest& request)
{
    Reply reply = route(request)(request);
    if (!sendReply(connection, request, reply)) return false;
    Observer observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observer = observer_;
    }
    if (observer) observer(request, reply);
    return true;
}

bool FakeService::sendReply(Connection& connection, const RecordedRequest& request, const Reply& reply)
{
    if (reply.delay.count() > 0 && !pause(reply.delay, nullptr)) return false;
    switch (reply.fault) {
    case Reply::Fault::Stall: pause(std::chrono::milliseconds::max(), &connection.releaseGeneration); return false;
    case Reply::Fault::Drop: return false;
    case Reply::Fault::Raw: connection.write(reply.raw); return false;
    default: break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
        hasLength = hasLength || lower(name) == "content-length";
    }
    const bool noBody = reply.status == 204 || reply.status == 304;
    if (!hasLength && !noBody) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "\r\n";
    if (request.method == "HEAD" || noBody) return connection.write(head);
    if (reply.fault == Reply::Fault::DropMidBody) {
        connection.write(head + reply.body.substr(0, reply.body.size() / 2));
        return false;
    }
    if (reply.holdMidBody) {
        const std::size_t half = reply.body.size() / 2;
        if (!connection.write(head + reply.body.substr(0, half))) return false;
        reply.holdMidBody();
        return connection.write(reply.body.substr(half));
    }
    if (reply.chunkSize == 0 || reply.chunkDelay.count() == 0) return connection.write(head + reply.body);
    if (!connection.write(head)) return false;
    for (std::size_t offset = 0; offset < reply.body.size(); offset += reply.chunkSize) {
        if (offset > 0 && !pause(reply.chunkDelay, nullptr)) return false;
        if (!connection.write(reply.body.substr(offset, reply.chunkSize))) return false;
    }
    return true;
}

} // namespace testing_service
