// The token endpoint of an identity provider that rotates refresh tokens, as standard OpenID providers do: each
// refresh token works once and is answered by the next one; presenting a spent one is refused with
// invalid_grant and revokes the grant, so that no later refresh succeeds either.
#pragma once
#include "FakeService.h"

#include <chrono>
#include <mutex>
#include <string>

namespace testing_service {

class RotatingTokens {
public:
    struct Options {
        int expiresIn = 7200; // seconds of life of each issued access token
        std::chrono::milliseconds delay{0}; // before each answer
    };
    // Routes "POST /oauth/token" of the service; the first valid refresh token is "refresh-1".
    explicit RotatingTokens(FakeService& service);
    RotatingTokens(FakeService& service, Options options);

    // How many refreshes were granted (the current refresh token is "refresh-" + (1 + granted())).
    int granted() const;
    // Spent or unknown refresh tokens presented so far.
    int refused() const;
    // No spent token was ever presented.
    bool grantAlive() const;

private:
    Reply answer(const RecordedRequest& request);

    Options options_;
    mutable std::mutex mutex_;
    int generation_ = 1;
    int refused_ = 0;
    bool revoked_ = false;
};

} // namespace testing_service
