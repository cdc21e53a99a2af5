// The demo deployment's identity provider: the authorize step, which signs the demo user in at once (no page to
// fill in) and sends the browser back to a loopback redirect address with a one-time code; the token endpoint,
// which gives tokens for that code only with the PKCE verifier of its challenge (S256) and the same redirect
// address, and renews them with the latest refresh token; the final page; and the check of the credentials that
// "/auth/validate" is signed with (the demo's plain token or an access token it gave).
#pragma once
#include "FakeService.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace testing_service {

class DemoSignIn {
public:
    // The plain token the password sign-in hands out.
    explicit DemoSignIn(std::string plainToken) : plainToken_(std::move(plainToken)) {}
    DemoSignIn(const DemoSignIn&) = delete;
    DemoSignIn& operator=(const DemoSignIn&) = delete;

    // Routes "/oauth/authorize", "/oauth/token" and "/desktop/auth/success" of the service to this provider.
    void install(FakeService& service);
    // Whether the request is signed with the plain token or a live access token.
    bool signedIn(const RecordedRequest& request) const;
    // Codes exchanged for tokens.
    std::size_t exchanges() const;

private:
    struct Grant {
        std::string clientId;
        std::string redirectUri;
        std::string challenge;
    };
    Reply authorize(const RecordedRequest& request);
    Reply token(const RecordedRequest& request);
    Reply issueTokens(); // with mutex_ held

    const std::string plainToken_;
    mutable std::mutex mutex_;
    std::map<std::string, Grant> codes_; // pending, by code
    std::set<std::string> accessTokens_;
    std::string refreshToken_;
    std::size_t exchanges_ = 0;
};

} // namespace testing_service
