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
#include "common/DataFolderPlatform.h"

#include <gtest/gtest.h>

namespace signin_testing {

using SignInPlatform = testing_support::DataFolderPlatform;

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
