// A request to this computer goes past every proxy: a password sign-in to a server on this machine, over plain
// http or https, reaches that server, and a stand-in proxy that the environment or the proxy setting names sees
// nothing of it. A host that the address rule does not take for this computer keeps the proxy rules. (Which
// options each address gets: NetworkAccessProxyTls_test.cpp.)
#include "TransportSupport.h"

#include "common/ProxyVariables.h"
#include "common/TempDir.h"
#include "server/Server.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace transport_testing;
using NetworkAccess::ProxySettings;
using testing_service::FakeService;
using testing_service::RecordedRequest;
using testing_service::TestPki;

namespace {

constexpr const char* kEmail = "ann@example.test";
constexpr const char* kPassword = "pw-for-this-computer-only";

// Where a row's proxy comes from: a variable of the environment, which the proxy setting in its system mode (2)
// leaves to libcurl, or the proxy setting itself (manual mode 1, or another mode value, which sets the manual
// options and leaves the no-proxy list alone).
struct ProxySource {
    const char* name;
    const char* variable; // null: the setting names the proxy
    int mode;
    int protocol;
};
const ProxySource kSources[] = {
    {"http_proxy", "http_proxy", 2, 0}, {"https_proxy", "https_proxy", 2, 0}, {"all_proxy", "all_proxy", 2, 0},
    {"setting_http", nullptr, 1, 1},    {"setting_socks5", nullptr, 1, 4},    {"setting_other_mode", nullptr, 7, 1},
};

ProxySettings settingsOf(const ProxySource& source, int proxyPort)
{
    ProxySettings settings;
    settings.mode = source.mode;
    if (source.variable != nullptr) return settings;
    settings.host = "127.0.0.1";
    settings.port = static_cast<uint16_t>(proxyPort);
    settings.protocol = source.protocol;
    settings.userName = "proxy-user";
    settings.password = "proxy-password";
    return settings;
}

std::vector<std::pair<std::string, std::string>> variablesOf(const ProxySource& source, int proxyPort)
{
    if (source.variable == nullptr) return {};
    return {{source.variable, "http://127.0.0.1:" + std::to_string(proxyPort)}};
}

// Whether the password sign-in is among the requests.
bool signInAmong(const std::vector<RecordedRequest>& requests)
{
    return std::any_of(requests.begin(), requests.end(), [](const RecordedRequest& request) {
        return request.method == "POST" && request.path == "/api/v1/auth" &&
            request.body.find(kPassword) != std::string::npos;
    });
}

class LoopbackProxy : public TransportTest {
protected:
    static void SetUpTestSuite() { pki_ = new TestPki(TestPki::Generate()); }
    static void TearDownTestSuite()
    {
        delete pki_;
        pki_ = nullptr;
    }
    void SetUp() override
    {
        TransportTest::SetUp();
        testing_service::installServiceRoutes(service);
        testing_service::installServiceRoutes(secure);
        // A request that reaches the stand-in proxy in absolute form is answered as the service would.
        testing_service::installServiceRoutes(proxy);
        pki_->writeCa(ca);
        NetworkAccess::SetCaBundle(ca);
    }

    // Signs in at the address through the row's proxy; the error text when that failed.
    std::string signIn(const ProxySource& source, const std::string& base)
    {
        const testing_support::ProxyVariables variables(variablesOf(source, proxy.port()));
        NetworkAccess::SetProxySettings(settingsOf(source, proxy.port()));
        Kestrion::Server server;
        server.SetEndpoint(base + "/api/v1");
        try {
            server.Login(kEmail, kPassword, {});
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    static TestPki* pki_;
    testing_support::TempDir dir;
    const std::string ca = (dir / "ca.pem").string();
    FakeService secure{{.tls = true, .pki = pki_}};
    FakeService proxy;
};
TestPki* LoopbackProxy::pki_ = nullptr;

} // namespace

TEST_F(LoopbackProxy, ASignInToThisComputerReachesItAndNoProxy)
{
    const std::string port = std::to_string(service.port());
    const std::string securePort = std::to_string(secure.port());
    struct Target {
        std::string base;
        FakeService* server;
    };
    const Target targets[] = {
        {"http://127.0.0.1:" + port, &service},
        {"http://localhost:" + port, &service},
        {"https://127.0.0.1:" + securePort, &secure},
        {"https://localhost:" + securePort, &secure},
    };
    for (const ProxySource& source : kSources) {
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(source.name) + " " + target.base);
            target.server->clearRequests();
            // Connections and requests: a connection kept from an earlier row carries a request without a new one.
            const auto seen = [&] { return proxy.connectionsAccepted() + proxy.requestCount(); };
            const std::size_t before = seen();
            EXPECT_EQ(signIn(source, target.base), "");
            EXPECT_TRUE(signInAmong(target.server->requests())) << "the sign-in reached the server";
            EXPECT_EQ(seen(), before) << "the proxy saw the sign-in";
        }
    }
    EXPECT_EQ(proxy.connectionsAccepted(), 0);
}

// The proxy answers the sign-in to another host itself (an http request in absolute form), or refuses the https
// tunnel; either way the request went to it.
TEST_F(LoopbackProxy, ASignInToAnotherHostStillGoesThroughTheProxy)
{
    struct Row {
        const char* source;
        std::string base;
        const char* method;
        std::string target;
    };
    const Row rows[] = {
        {"http_proxy", "http://service.example.test", "POST", "http://service.example.test/api/v1/auth"},
        {"all_proxy", "http://service.example.test", "POST", "http://service.example.test/api/v1/auth"},
        {"setting_http", "http://service.example.test", "POST", "http://service.example.test/api/v1/auth"},
        {"setting_other_mode", "http://service.example.test", "POST", "http://service.example.test/api/v1/auth"},
        {"https_proxy", "https://service.example.test", "CONNECT", "service.example.test:443"},
        {"all_proxy", "https://service.example.test", "CONNECT", "service.example.test:443"},
        {"setting_http", "https://service.example.test", "CONNECT", "service.example.test:443"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.source) + " " + row.base);
        const ProxySource& source = *std::find_if(std::begin(kSources), std::end(kSources),
                                                  [&](const auto& s) { return s.name == std::string(row.source); });
        proxy.clearRequests();
        const std::string failure = signIn(source, row.base);
        ASSERT_EQ(proxy.requestCount(), 1u);
        EXPECT_EQ(proxy.last().method, row.method);
        EXPECT_EQ(proxy.last().target, row.target);
        EXPECT_EQ(failure.empty(), std::string(row.method) == "POST") << failure;
    }
    EXPECT_EQ(service.requestCount() + secure.requestCount(), 0u);
}
