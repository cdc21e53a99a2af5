// A request to this computer goes past every proxy: a password sign-in to a server on this machine, over plain
// http or https, reaches that server, and a stand-in proxy that the environment or the proxy setting names sees
// nothing of it. A host that the address rule does not take for this computer keeps the proxy rules.
#include "TransportSupport.h"

#include "common/ProxyVariables.h"
#include "common/TempDir.h"
#include "core/Exception.h"
#include "server/NetworkAccessDetail.h"
#include "server/Server.h"

#include <boost/property_tree/ptree.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace transport_testing;
using boost::property_tree::ptree;
using NetworkAccess::ProxyOption;
using NetworkAccess::ProxySettings;
using testing_service::FakeService;
using testing_service::RecordedRequest;
using testing_service::Reply;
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

const RecordedRequest* signInAmong(const std::vector<RecordedRequest>& requests)
{
    for (const auto& request : requests)
        if (request.method == "POST" && request.path == "/api/v1/auth") return &request;
    return nullptr;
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

namespace NetworkAccess {
void PrintTo(const ProxyOption& option, std::ostream* out)
{
    *out << "option " << option.option << " = ";
    if (option.isText)
        *out << '"' << option.text << '"';
    else
        *out << option.number;
}
} // namespace NetworkAccess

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
            const RecordedRequest* request = signInAmong(target.server->requests());
            EXPECT_TRUE(request != nullptr && request->body.find(kPassword) != std::string::npos)
                << "the sign-in reached the server";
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
        const ProxySource& source =
            *std::find_if(std::begin(kSources), std::end(kSources), [&](const auto& s) { return s.name == std::string(row.source); });
        proxy.clearRequests();
        const std::string failure = signIn(source, row.base);
        ASSERT_EQ(proxy.requestCount(), 1u);
        EXPECT_EQ(proxy.last().method, row.method);
        EXPECT_EQ(proxy.last().target, row.target);
        EXPECT_EQ(failure.empty(), std::string(row.method) == "POST") << failure;
    }
    EXPECT_EQ(service.requestCount() + secure.requestCount(), 0u);
}

// Every spelling the address rule takes for this computer gets the no-proxy list "*" alone, whatever the setting;
// any other host gets the setting's own options.
TEST(ProxyOptions, ARequestToThisComputerGetsNoProxyWhateverTheSetting)
{
    const std::string longQuery = "?q=" + std::string(10000, 'a');
    const std::vector<std::string> thisComputer = {
        "http://127.0.0.1:8080/api/v1",
        "https://localhost/api/v1",
        "HTTP://LOCALHOST:1",
        "http://[::1]:8080/x",
        "https://127.255.0.9",
        "http://user@127.0.0.1/x",
        "http://127.0.0.1:8080/api/v1" + longQuery,
    };
    const std::vector<std::string> otherHosts = {
        "https://api.example.test/api/v1",
        "http://127.1/",
        "http://127.0.0.01/",
        "http://localhost.example.test/",
        "http://service.localhost/",
        "http://127.0.0.1.example.test/",
        "http://[::2]/",
        "not a url",
    };
    const std::vector<ProxyOption> direct = {{CURLOPT_NOPROXY, true, 0, "*"}};
    ProxySettings manual;
    manual.mode = 1;
    manual.host = "proxy.example.test";
    manual.port = 3128;
    for (const int mode : {0, 1, 2, 7}) {
        ProxySettings settings = manual;
        settings.mode = mode;
        NetworkAccess::SetProxySettings(settings);
        const std::vector<ProxyOption> own =
            NetworkAccess::proxyOptions(mode == 2 ? NetworkAccess::getSystemProxySettings("") : settings);
        for (const auto& url : thisComputer)
            EXPECT_EQ(NetworkAccess::currentProxyOptions(url), direct) << "mode " << mode << " " << url.substr(0, 60);
        for (const auto& url : otherHosts)
            EXPECT_EQ(NetworkAccess::currentProxyOptions(url), own) << "mode " << mode << " " << url;
    }
    NetworkAccess::SetProxySettings(ProxySettings{});
}
