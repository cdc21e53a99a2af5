// A plain OAuth2 session bound to the REST client, for a sign-in whose redirect URI the caller serves.
#pragma once
#include "server/ApiToken.h"
#include "server/OAuth2.h"

#include <string>

namespace Kestrion {

class Server;

class ServerOAuth2Session {
public:
    ServerOAuth2Session(OAuth2::Session session, Server& server) : session_(std::move(session)), server_(&server) {}
    ServerOAuth2Session(ServerOAuth2Session&&) noexcept = default;
    ServerOAuth2Session& operator=(ServerOAuth2Session&&) noexcept = default;

    // Begins the grant with the redirect URI; returns the authorize URL to open.
    std::string begin(const std::string& redirectUri);
    // Completes the grant from the callback URL, has the service validate the received token and returns it.
    // Throws what the exchange or the validation throws.
    ApiToken end(const std::string& callbackUrl);

    Server& server() const { return *server_; }

private:
    OAuth2::Session session_;
    Server* server_;
};

} // namespace Kestrion
