// The out-of-band header on the replies a token refresh, the refresh inside a signed request and a browser
// sign-in's discovery download receive: each of these holds a lock across its request under which no notification
// may take its turn, so the header's subscribers are told once the request's thread has let go of it. With the
// lock-order check on, a subscriber told under it aborts the test.
#include "FakeService.h"
#include "common/DataFolderPlatform.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"

#include "core/Notification.h"
#include "core/RankedMutex.h"
#include "server/ApiToken.h"
#include "server/NetworkAccess.h"
#include "server/OAuth2Utils.h"
#include "server/Server.h"
#include "server/ServerOAuth2Session.h"

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kestrion::ApiToken;
using Kestrion::Server;

// A data folder with a platform over it (and so no discovery document cached yet), the service double and a
// REST client pointed at it, signed in with an OAuth2 token due for a refresh.
struct SignedIn {
    SignedIn()
    {
        NetworkAccess::Initialize();
        testing_service::installServiceRoutes(service);
        server.SetEndpoint(service.apiUrl());
        server.setApiToken(ApiToken(ApiToken::OAuth2Bearer, "access-0", "refresh-1", OAuth2::Utils::now()));
    }
    // The route answers as before, with the header.
    void withHeader(const std::string& method, const std::string& path)
    {
        service.on(method, path, [inner = service.handlerOf(method, path)](const testing_service::RecordedRequest& r) {
            testing_service::Reply reply = inner(r);
            return reply.header("X-Kestrion-OOB", "wake");
        });
    }

    testing_support::TempDir data;
    testing_support::DataFolderPlatform platform{data.path()};
    testing_service::FakeService service;
    Server server;
};

// One path each: an abort of the check in one ends only its own test.
struct Path {
    const char* name;
    const char* method;
    const char* route; // whose reply carries the header
    std::function<void(Server&)> request;
};
const Path kPaths[] = {
    {"TokenRefresh", "POST", "/oauth/token",
     [](Server& server) { EXPECT_EQ(server.RefreshCredentials(false), Server::Refreshed); }},
    {"RefreshInsideASignedRequest", "POST", "/oauth/token",
     [](Server& server) {
         server.GetUserInfo();
         EXPECT_EQ(server.apiToken().accessToken, "access-1");
     }},
    {"BrowserSignInDiscovery", "GET", "/.well-known/openid-configuration",
     [](Server& server) {
         Kestrion::ServerOAuth2Session session = server.CreateOAuth2Session({});
         EXPECT_NE(session.begin("http://127.0.0.1:1/callback").find("/oauth/authorize?"), std::string::npos);
     }},
};

class OutOfBandHeader : public ::testing::TestWithParam<Path> {};

TEST_P(OutOfBandHeader, ItsSubscribersAreToldOnceTheRequestsLocksAreLetGo)
{
    const Path& path = GetParam();
    testing_support::LogCapture log;
    SignedIn world;
    world.withHeader(path.method, path.route);
    std::vector<std::string> told;
    std::vector<std::thread::id> on;
    UnsubscribeList subscriptions; // ends before what the callback writes into
    subscriptions.add(NetworkAccess::ResponseHeaderSignal("x-kestrion-oob")
                          .subscribe([&](const std::string& name, const boost::property_tree::ptree& value) {
                              // As the command queue's wake does.
                              Kestrion::RankedMutex<> wake{Kestrion::LockRank::CommandQueueWake};
                              const Kestrion::LockGuard woken(wake);
                              told.push_back(name + "=" + value.data());
                              on.push_back(std::this_thread::get_id());
                          }));
    path.request(world.server);
    subscriptions.clear();
    EXPECT_EQ(told, std::vector<std::string>{"x-kestrion-oob=wake"});
    EXPECT_EQ(on, std::vector<std::thread::id>{std::this_thread::get_id()}) << "on the request's thread";
    EXPECT_EQ(log.countContaining("held back until a request's locks were let go failed"), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, OutOfBandHeader, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

} // namespace
