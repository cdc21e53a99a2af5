// Proxy settings applied to requests (a request to this computer gets none), and certificates: the test authority
// trusted through the CA-bundle setting, an unknown one refused.
#include "TransportSupport.h"

#include "common/ProxyVariables.h"
#include "common/TempDir.h"
#include "core/Exception.h"
#include "server/NetworkAccessDetail.h"

#include <boost/property_tree/ptree.hpp>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace transport_testing;
using boost::property_tree::ptree;
using NetworkAccess::ProxyOption;
using NetworkAccess::ProxySettings;
using testing_service::FakeService;
using testing_service::Reply;
using testing_service::TestPki;

namespace {

const NetworkAccess::Credentials& none() { return NetworkAccess::NullCredentials::Instance(); }

ProxySettings proxy(int mode, std::string host, int port, int protocol, std::string user, std::string password)
{
    ProxySettings settings;
    settings.mode = mode;
    settings.host = std::move(host);
    settings.port = port;
    settings.protocol = protocol;
    settings.userName = std::move(user);
    settings.password = std::move(password);
    return settings;
}

ProxyOption text(CURLoption option, const std::string& value) { return ProxyOption{option, true, 0, value}; }
ProxyOption number(CURLoption option, long value) { return ProxyOption{option, false, value, ""}; }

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

TEST(ProxyOptions, ModeAndProtocolSelectTheOptions)
{
    using V = std::vector<ProxyOption>;
    struct Case {
        const char* name;
        ProxySettings settings;
        V expected;
    };
    const Case cases[] = {
        {"system_sets_nothing", proxy(2, "h", 8080, 1, "u", "p"), V{}},
        {"none_bypasses_every_host", proxy(0, "h", 8080, 1, "u", "p"), V{text(CURLOPT_NOPROXY, "*")}},
        {"manual_socks5_user_without_password", proxy(1, "proxy.test", 1080, 4, "u", ""),
         V{text(CURLOPT_NOPROXY, ""), text(CURLOPT_PROXY, "proxy.test"),
           number(CURLOPT_PROXYTYPE, CURLPROXY_SOCKS5_HOSTNAME), number(CURLOPT_PROXYPORT, 1080),
           text(CURLOPT_PROXYUSERNAME, "u")}},
        {"manual_protocol_0_sets_no_type", proxy(1, "http://p.test", 0, 0, "", "secret"),
         V{text(CURLOPT_NOPROXY, ""), text(CURLOPT_PROXY, "http://p.test"), text(CURLOPT_PROXYPASSWORD, "secret")}},
        {"other_mode_keeps_the_no_proxy_list", proxy(7, "p", 0, 9, "", ""),
         V{text(CURLOPT_PROXY, "p"), number(CURLOPT_PROXYTYPE, CURLPROXY_HTTP)}},
    };
    for (const auto& c : cases) EXPECT_EQ(NetworkAccess::proxyOptions(c.settings), c.expected) << c.name;

    const std::pair<int, long> types[] = {{1, CURLPROXY_HTTP},
                                          {2, CURLPROXY_HTTPS},
                                          {3, CURLPROXY_SOCKS4A},
                                          {4, CURLPROXY_SOCKS5_HOSTNAME},
                                          {5, CURLPROXY_HTTP}};
    for (const auto& [protocol, type] : types)
        EXPECT_EQ(NetworkAccess::proxyOptions(proxy(9, "p", 0, protocol, "", ""))[1], number(CURLOPT_PROXYTYPE, type))
            << protocol;
}

TEST(ProxyOptions, EffectiveProtocolReadsTheSchemeWhenNotGiven)
{
    const std::pair<ProxySettings, int> cases[] = {
        {proxy(1, "HTTPS://p", 0, 0, "", ""), 2},   {proxy(1, "http://p", 0, 0, "", ""), 1},
        {proxy(1, "socks5://p", 0, 0, "", ""), 4},  {proxy(1, "socks4a://p", 0, 0, "", ""), 3},
        {proxy(1, "proxy.local", 0, 0, "", ""), 0}, {proxy(1, "https://p", 0, 3, "", ""), 3},
    };
    for (const auto& [settings, expected] : cases) EXPECT_EQ(settings.effectiveProtocol(), expected) << settings.host;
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

// (A request to this computer never goes through a proxy: these go to other hosts.)
TEST_F(TransportTest, ManualProxyCarriesTheRequestAndItsCredentials)
{
    FakeService proxyServer;
    proxyServer.reply("GET", "/via", Reply::Json(200, R"({"from":"proxy"})"));
    NetworkAccess::SetProxySettings(proxy(1, "127.0.0.1", proxyServer.port(), 1, "alice", "s3cret"));
    const ptree reply = NetworkAccess::GET(none(), "http://service.example.test/via", ptree());
    EXPECT_EQ(reply.get<std::string>("from"), "proxy");
    const auto request = proxyServer.last();
    EXPECT_EQ(request.target, "http://service.example.test/via");
    EXPECT_EQ(request.header("proxy-authorization"), "Basic YWxpY2U6czNjcmV0"); // alice:s3cret
}

TEST_F(TransportTest, ProxyEnvironmentIsIgnoredInModeNoneAndFollowedInModeSystem)
{
    FakeService proxyServer;
    proxyServer.reply("GET", "/env", Reply::Json(200, R"({"from":"proxy"})"));
    service.reply("GET", "/env", Reply::Json(200, R"({"from":"direct"})"));
    const testing_support::ProxyVariables variables(
        {{"http_proxy", "http://127.0.0.1:" + std::to_string(proxyServer.port())}});
    // libcurl itself reads a name below .localhost as 127.0.0.1, where the address rule sees another host.
    const std::string url = "http://service.localhost:" + std::to_string(service.port()) + "/env";

    // Before any SetProxySettings the transport is in mode 0 (the fixture restores that state).
    EXPECT_EQ(NetworkAccess::GET(none(), url, ptree()).get<std::string>("from"), "direct");
    NetworkAccess::SetProxySettings(proxy(2, "", 0, 0, "", ""));
    EXPECT_EQ(NetworkAccess::GET(none(), url, ptree()).get<std::string>("from"), "proxy");
}

class TlsTransport : public TransportTest {
protected:
    static void SetUpTestSuite()
    {
        pki_ = new TestPki(TestPki::Generate());
        stranger_ = new TestPki(TestPki::Generate("Unknown CA"));
    }
    static void TearDownTestSuite()
    {
        delete pki_;
        delete stranger_;
    }
    static TestPki* pki_;
    static TestPki* stranger_;
    testing_support::TempDir dir;
};
TestPki* TlsTransport::pki_ = nullptr;
TestPki* TlsTransport::stranger_ = nullptr;

TEST_F(TlsTransport, TrustedTestAuthorityIsAcceptedAndAnUnknownOneRefused)
{
    FakeService trusted({.tls = true, .pki = pki_});
    FakeService unknown({.tls = true, .pki = stranger_});
    trusted.reply("POST", "/s", Reply::Json(200, R"({"secure":"yes"})"));
    unknown.reply("POST", "/s", Reply::Json(200, R"({"secure":"yes"})"));
    const std::string ca = (dir / "ca.pem").string();
    pki_->writeCa(ca);
    NetworkAccess::SetCaBundle(ca);
    EXPECT_EQ(NetworkAccess::GetCaBundle(), ca);

    EXPECT_EQ(NetworkAccess::JsonPOST(none(), trusted.url() + "/s", ptree()).get<std::string>("secure"), "yes");
    EXPECT_TRUE(trusted.last().tls);
    try {
        NetworkAccess::JsonPOST(none(), unknown.url() + "/s", ptree());
        FAIL() << "an unknown authority was accepted";
    } catch (const Exception::NetworkError& e) {
        EXPECT_EQ(*boost::get_error_info<Exception::tag_curl_result_code>(e),
                  static_cast<unsigned>(CURLE_PEER_FAILED_VERIFICATION));
    }
    EXPECT_EQ(unknown.requestCount(), 0u);

    NetworkAccess::SetCaBundle("");
    EXPECT_THROW(NetworkAccess::JsonPOST(none(), trusted.url() + "/s", ptree()), Exception::NetworkError)
        << "the system's authorities do not know the test one";
    NetworkAccess::SetCaBundle("no-validation");
    EXPECT_EQ(NetworkAccess::JsonPOST(none(), unknown.url() + "/s", ptree()).get<std::string>("secure"), "yes");
}

// Over TLS too, a connection closed after the handshake without a byte of a reply did not answer.
TEST_F(TlsTransport, AConnectionClosedWithoutAReplyDidNotAnswer)
{
    FakeService secure({.tls = true, .pki = pki_});
    secure.reply("GET", "/f", Reply::Dropped());
    const std::string ca = (dir / "ca.pem").string();
    pki_->writeCa(ca);
    NetworkAccess::SetCaBundle(ca);
    try {
        NetworkAccess::GET(none(), secure.url() + "/f", ptree());
        FAIL() << "no reply is no success";
    } catch (const Exception::NetworkError& e) {
        const std::string detail = *boost::get_error_info<Exception::tag_curl_error_message>(e);
        EXPECT_NE(dynamic_cast<const Exception::NoAnswerError*>(&e), nullptr) << detail;
        EXPECT_NE(detail.find("detailed error: the connection was taken and closed without a reply"), std::string::npos)
            << detail;
    }
    EXPECT_EQ(secure.requestCount(), 1u);
}

TEST_F(TlsTransport, RedirectsNeverLeaveHttpsNorLeadToOtherProtocols)
{
    FakeService secure({.tls = true, .pki = pki_});
    FakeService plainTarget;
    FakeService closed;
    closed.stop();
    const std::string ca = (dir / "ca.pem").string();
    pki_->writeCa(ca);
    NetworkAccess::SetCaBundle(ca);
    secure.reply("*", "/file", Reply::Text(200, "content"));
    plainTarget.reply("*", "/file", Reply::Text(200, "content"));
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(closed.port()) + "/file";
    struct Case {
        const char* name;
        FakeService* from;
        std::string to;
        bool followed;
    };
    const Case cases[] = {
        {"https_to_http", &secure, plainTarget.url() + "/file", false},
        {"https_to_ftp", &secure, ftp, false},
        {"http_to_ftp", &service, ftp, false},
        {"https_to_https", &secure, secure.url() + "/file", true},
        {"http_to_https", &service, secure.url() + "/file", true},
    };
    RecordingCredentials credentials;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.from->reply("*", "/away", Reply::Status(302).header("Location", c.to));
        plainTarget.clearRequests();
        const std::string url = c.from->url() + "/away";
        std::ostringstream out;
        NetworkAccess::TransferProgress progress;
        if (c.followed) {
            NetworkAccess::DOWNLOAD(none(), url, ptree(), out, progress);
            EXPECT_EQ(out.str(), "content");
            EXPECT_TRUE(NetworkAccess::HEADWithoutCredentials(url, ptree()));
            EXPECT_TRUE(NetworkAccess::HEAD(credentials, url, ptree()));
            continue;
        }
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0)
                    NetworkAccess::DOWNLOAD(none(), url, ptree(), out, progress);
                else
                    NetworkAccess::HEADWithoutCredentials(url, ptree());
                ADD_FAILURE() << "followed, operation " << op;
            } catch (const Exception::NetworkError& e) {
                EXPECT_EQ(*boost::get_error_info<Exception::tag_curl_result_code>(e),
                          static_cast<unsigned>(CURLE_UNSUPPORTED_PROTOCOL))
                    << op;
            }
        }
        EXPECT_THROW(NetworkAccess::HEAD(credentials, url, ptree()), Exception::MovedError);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(plainTarget.requestCount(), 0u);
    }
}
