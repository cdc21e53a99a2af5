// Endpoint parsing, environments, derived URLs, signed URLs and requests, stagger and boolean JSON.
#include "server/Server.h"

#include "core/Exception.h"
#include "server/ServerDeployment.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <memory>
#include <thread>

using Kestrion::Server;

TEST(ServerEndpoint, NormalizesEveryUrlToVersionOne)
{
    const std::pair<const char*, const char*> cases[] = {
        {"api.example.test", "https://api.example.test/v1"},
        {"http://h.test:8080/api/v1", "http://h.test:8080/api/v1"},
        {"http://h.test:8080/api/v2/", "http://h.test:8080/api/v1"},
        {"https://h.test/v3", "https://h.test/v1"},
        {"https://h.test/api/v1/extra", "https://h.test/api/v1/extra/v1"},
        {"", "/v1"},
        {"/api/v1", "/v1"},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(Server::NormalizeEndpoint(url), expected) << url;

    std::string scheme, host, prefix, version;
    ASSERT_TRUE(Server::ParseEndpointUrl("http://h.test:8080/api/v2/", scheme, host, prefix, version));
    EXPECT_EQ(scheme + "|" + host + "|" + prefix + "|" + version, "http://|h.test:8080|/api|v2");
    EXPECT_FALSE(Server::ParseEndpointUrl("/x", scheme, host, prefix, version));
}

namespace {

// Runs the function on a thread with a 1 MB stack, the default of a Windows thread.
void onSmallStack(const std::function<void()>& function)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    auto* call = new std::function<void()>(function);
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      std::unique_ptr<std::function<void()>> own(static_cast<std::function<void()>*>(argument));
                      (*own)();
                      return nullptr;
                  },
                  call),
              0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

} // namespace

// End points come from sign-in replies and provisioning files: long ones are read in bounded stack space, and
// those past the bound are refused.
TEST(ServerEndpoint, LongUrlsAreReadWithoutDeepRecursion)
{
    const std::string path(4000, 'a');
    const std::string huge = "https://h.test/" + std::string(100000, 'a');
    onSmallStack([&] {
        EXPECT_EQ(Server::NormalizeEndpoint("https://h.test/" + path), "https://h.test/" + path + "/v1");
        EXPECT_EQ(Server::NormalizeEndpoint(huge), "/v1");
        EXPECT_EQ(Server::DomainOf("https://" + std::string(100000, 'h') + "/x"), std::string(100000, 'h'));
        Server server;
        server.SetEndpoint("https://h.test/" + path);
        EXPECT_EQ(server.GetIssuerUrl(), "https://h.test");
        server.setApiBaseUrl("https://h.test/api/v" + std::string(100000, '1'));
        std::vector<std::string> headers;
        EXPECT_EQ(server.PrepareSignedRequest(headers, "GET", "/v2/users"), "https://h.test/api/v2/users");
    });
}

TEST(ServerEndpoint, EnvironmentTable)
{
    const std::pair<int, std::string> urls[] = {
        {1, "https://api.kestrion.com/api/v1"},
        {2, "http://127.0.0.1:3000/api/v1"},
        {3, "http://kestrion.test/api/v1"},
        {4, "https://api.staging.kestrion.com/api/v1"},
        {7, "https://{}.review.kestrion.com/api/v1"},
        {8, "http://app.kestrion.test/api/v1"},
        {9, "http://127.0.0.1:3001/api/v1"},
        {10, "https://api.sandbox.kestrion.com/api/v1"},
        {11, "*"},
        {12, "[]/api/v1"},
        {13, "https://api.staging.kestrion.com/api/v1"},
        {14, "[]/provision"},
        {0, ""},
        {5, ""},
        {6, ""},
        {15, ""},
        {-1, ""},
    };
    for (const auto& [id, url] : urls) EXPECT_EQ(Server::EnvironmentUrl(id), url) << id;
    EXPECT_EQ(Server::Environments(), (std::vector<Server::Environment>{{1, "Production"}}));
    EXPECT_EQ(Server::EnvironmentName(1), "Production");
    EXPECT_EQ(Server::EnvironmentName(4), "");
    EXPECT_EQ(Server::EnvironmentId(-3), "-3");
}

TEST(ServerEndpoint, DomainIssuerAndWebUrlFollowTheBaseUrl)
{
    struct Case {
        const char* endpoint;
        const char* domain;
        const char* issuer;
        const char* web;
        bool production;
    };
    const Case cases[] = {
        {"https://api.kestrion.com/api/v1", "kestrion.com", "https://api.kestrion.com", "https://api.kestrion.com/",
         true},
        {"http://Local.Test:8080/api/v1", "local.test_8080", "http://Local.Test:8080", "http://Local.Test:8080/",
         false},
        {"https://api.sandbox.kestrion.com/api/v1", "sandbox.kestrion.com", "https://api.sandbox.kestrion.com",
         "https://api.sandbox.kestrion.com/", false},
        {"https://onprem.test/v1", "onprem.test", "https://onprem.test", "http://kestrion.com/", false},
    };
    for (const auto& c : cases) {
        Server server;
        EXPECT_EQ(server.SetEndpoint(c.endpoint), c.domain) << c.endpoint;
        EXPECT_EQ(server.GetIssuerUrl(), c.issuer);
        EXPECT_EQ(server.GetWebUrl(), c.web);
        EXPECT_EQ(server.IsProduction(), c.production);
        EXPECT_EQ(server.apiBaseUrl(), server.baseUrl());
    }
    Server server;
    EXPECT_EQ(server.configureForEnvironment(4), "staging.kestrion.com");
    EXPECT_EQ(server.applicationCredentials().applicationToken(), Kestrion::ServerDeployment::ApplicationToken());
    EXPECT_EQ(Kestrion::ServerDeployment::ApplicationToken().size(), 22u);
    EXPECT_EQ(Kestrion::ServerDeployment::ApplicationSecret().size(), 43u);
}

TEST(ServerSigning, SignedUrlsAndPreparedRequests)
{
    Server server;
    server.SetEndpoint("https://api.example.test/api/v1");
    const std::string plain = server.SignUrl("GET", "https://files.test/a", "");
    EXPECT_EQ(plain.rfind("https://files.test/a?X-Kestrion-Auth=token=", 0), 0u);
    const std::string extra = server.SignUrl("GET", "https://files.test/a", "k=v");
    EXPECT_EQ(extra.rfind("https://files.test/a?k=v&X-Kestrion-Auth=", 0), 0u);
    EXPECT_THROW(server.SignUrl("GET", "https://files.test/a?x", ""), Exception::BadRequestError);

    const std::pair<const char*, const char*> paths[] = {
        {"/v2/users", "https://api.example.test/api/v2/users"},
        {"/users", "https://api.example.test/api/v1/users"},
        {"/v2", "https://api.example.test/api/v1/v2"},
    };
    for (const auto& [path, url] : paths) {
        std::vector<std::string> headers;
        EXPECT_EQ(server.PrepareSignedRequest(headers, "GET", path), url);
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0].rfind("Authorization: Kestrion ", 0), 0u);
    }
}

TEST(ServerSigning, StaggerAndBooleans)
{
    Server server;
    const std::tuple<uint32_t, uint32_t, uint32_t> staggers[] = {{300, 57, 171}, {300, 0, 0}, {99, 57, 0}, {99, 99, 0}};
    for (const auto& [interval, level, expected] : staggers) {
        server.setStaggerLevel(level);
        EXPECT_EQ(server.GetStagger(interval), expected) << interval << " " << level;
    }
    boost::property_tree::ptree tree;
    tree.put("enabled", "true");
    tree.put("off", "false");
    tree.put("name", "True");
    EXPECT_EQ(Server::ToJsonFixBooleans(tree),
              "{\n    \"enabled\": true,\n    \"off\": false,\n    \"name\": \"True\"\n}\n");
}

TEST(ServerInstance, OneProcessWideInstance)
{
    Server* seen[2] = {};
    std::thread a([&] { seen[0] = &Server::Instance(); });
    std::thread b([&] { seen[1] = &Server::Instance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_THROW(Server(true), Exception::ReinitializationError);
}
