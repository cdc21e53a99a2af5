// The session state that receives the browser's return on a loopback server of its own.
#include "server/OAuth2.h"

#include "server/HttpServer.h"

#include "core/Log.h"

namespace OAuth2::detail {

HttpServerEmbeddedSessionState::HttpServerEmbeddedSessionState(ClientConfig config, EmbeddedServerSettings settings)
    : SessionState(std::move(config)), settings_(std::move(settings))
{}

HttpServerEmbeddedSessionState::~HttpServerEmbeddedSessionState() { takeServer().reset(); }

std::unique_ptr<HttpServer> HttpServerEmbeddedSessionState::takeServer()
{
    Kestrion::LockGuard lock(mutex_);
    return std::move(server_);
}

void HttpServerEmbeddedSessionState::reset()
{
    // Destroyed outside the lock: it waits for a callback in progress, which takes the lock.
    takeServer().reset();
    SessionState::reset();
}

void HttpServerEmbeddedSessionState::begin(OnComplete onComplete)
{
    takeServer().reset();
    auto server = std::make_unique<HttpServer>();
    server->addEndpoint(settings_.callbackPath,
                        [this](const HttpReq& request, HttpRes& response) { onCallback(request, response); });
    HttpServer* started = server.get();
    {
        Kestrion::LockGuard lock(mutex_);
        server_ = std::move(server);
    }
    // No request reaches the endpoint before start() returns; the server stays owned when it fails.
    const uint16_t port = started->start(settings_.port);
    SessionState::begin("http://127.0.0.1:" + std::to_string(port) + settings_.callbackPath, std::move(onComplete));
}

void HttpServerEmbeddedSessionState::begin(const std::string& redirectUri, OnComplete onComplete)
{
    if (redirectUri.empty()) {
        begin(std::move(onComplete));
        return;
    }
    SessionState::begin(redirectUri, std::move(onComplete));
}

void HttpServerEmbeddedSessionState::onCallback(const HttpReq& request, HttpRes& response)
{
    // Only the browser's return of the pending request gets an answer; a page that probes the port learns
    // nothing and cannot end the sign-in.
    if (!matchesPending(CallbackParams::parse(request.uri()))) {
        response.setStatus(404);
        return;
    }
    // end() may run a callback that resets or destroys this state: nothing below touches a member.
    const std::string finalPage = settings_.finalPageUrl;
    try {
        end(request.uri());
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "OAuth2 procedure failed.");
    } catch (...) {
        LOG_DEBUG("OAuth2 procedure failed.");
    }
    response.redirect(finalPage, 302);
    response.addHeader("Connection", "close");
    const std::string body = "<html><meta http-equiv=\"refresh\" content=\"1;" + finalPage + "\"/><body></body></html>";
    response.setBody(body.data(), body.size());
}

} // namespace OAuth2::detail
