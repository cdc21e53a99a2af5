// An interactive OAuth2 sign-in in progress: the address the user opens and the values that tie its answer to it.
#pragma once
#include <string>

namespace OAuth2 {

struct Session {
    std::string authorizationUrl;
    std::string state;
    std::string codeVerifier;
    std::string redirectUri;
};

} // namespace OAuth2
