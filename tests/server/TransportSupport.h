// Shared pieces of the transport tests: libcurl started, proxy and certificate settings back to their start
// values, and credentials that record what the transport asked them.
#pragma once
#include "server/NetworkAccess.h"

#include "FakeService.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace transport_testing {

// What one AddHeaders call received.
struct SignCall {
    std::string method;
    std::string url;
    std::string body;
};

// Adds the given lines and records every call.
class RecordingCredentials : public NetworkAccess::Credentials {
public:
    explicit RecordingCredentials(std::vector<std::string> lines = {"Authorization: Test abc"})
        : lines_(std::move(lines))
    {}
    void AddHeaders(std::vector<std::string>& lines, const std::string& method, const std::string& url,
                    const std::string& body) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({method, url, body});
        lines.insert(lines.end(), lines_.begin(), lines_.end());
    }
    std::vector<SignCall> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::vector<std::string> lines_;
    mutable std::mutex mutex_;
    mutable std::vector<SignCall> calls_;
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetworkAccess::Initialize();
        NetworkAccess::SetProxySettings(NetworkAccess::ProxySettings{});
        NetworkAccess::SetCaBundle("");
        NetworkAccess::AllowPlainHttp(true); // the double is a plain-http server
    }
    void TearDown() override
    {
        NetworkAccess::SetProxySettings(NetworkAccess::ProxySettings{});
        NetworkAccess::SetCaBundle("");
        NetworkAccess::AllowPlainHttp(false);
    }
    testing_service::FakeService service;
};

} // namespace transport_testing
