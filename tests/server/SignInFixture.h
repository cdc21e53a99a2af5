// The sign-in tests' world: a data folder with a platform over it, the service double with its identity-provider
// routes, and a REST client pointed at it.
#pragma once
#include "server/NetworkAccess.h"
#include "server/OAuth2.h"
#include "server/OAuth2Utils.h"
#include "core/DataUtil.h"
#include "server/Server.h"

#include "FakeService.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

namespace signin_testing {

class SignInPlatform : public Kestrion::Platform {
public:
    explicit SignInPlatform(const boost::filesystem::path& dataDir) { InitializeLocal(dataDir, "", false); }
    void RunOnMainThread(std::function<void()> function) override { function(); }
    void CaptureDesktop(Kestrion::PushScreenCallback) override {}
    bool GetActiveApplication(core::providers::impl::GrabberInfo&, bool) override { return false; }
    std::string GetOSVersion() override { return "Test OS"; }
    bool SetPlatformOption(bool) override { return false; }
    bool GetPlatformOption() override { return false; }
    bool QueryInputActivity(bool&, bool&) override { return false; }
};

class SignInTest : public ::testing::Test {
protected:
    SignInTest() : platform(data.path())
    {
        NetworkAccess::Initialize();
        testing_service::installServiceRoutes(service);
        server.SetEndpoint(service.apiUrl());
    }
    OAuth2::ClientConfig config() const
    {
        std::vector<std::string> scopes;
        return server.GetOAuth2Config(scopes);
    }
    std::size_t requestsTo(const std::string& path) const
    {
        std::size_t count = 0;
        for (const auto& request : service.requests()) count += request.path == path;
        return count;
    }

    testing_support::LogCapture log;
    testing_support::TempDir data;
    SignInPlatform platform;
    testing_service::FakeService service;
    Kestrion::Server server;
};

} // namespace signin_testing
