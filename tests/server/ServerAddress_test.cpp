// One reading of a server address for every check: its scheme in any case, user info, host and port, and
// whether the host is this computer.
#include "server/ServerAddress.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ServerAddress::Verdict;

TEST(ServerAddress, JudgesTheHostItNamesNotItsText)
{
    struct Case {
        std::string url;
        Verdict verdict;
        const char* said; // in the reason; the address text when allowed
    };
    const Case cases[] = {
        {"https://api.example.test/api/v1", Verdict::Https, "https://api.example.test/api/v1"},
        {"HTTPS://API.Example.test:8443/A/b?c#d", Verdict::Https, "https://api.example.test:8443/A/b?c#d"},
        {"http://127.0.0.1:8080", Verdict::LoopbackHttp, "http://127.0.0.1:8080"},
        {"HTTP://127.0.0.1", Verdict::LoopbackHttp, "http://127.0.0.1"},
        {"http://127.255.3.9/x", Verdict::LoopbackHttp, "http://127.255.3.9/x"},
        {"http://localhost/api", Verdict::LoopbackHttp, "http://localhost/api"},
        {"http://[::1]:8080/api", Verdict::LoopbackHttp, "http://[::1]:8080/api"},
        {"http://127.0.0.1@host", Verdict::UserInfo, "before its host host"},
        {"http://127.0.0.1:1@host", Verdict::UserInfo, "before its host host"},
        {"https://user:secret@api.example.test/", Verdict::UserInfo, "an address with user info is refused"},
        {"http://localhost.host", Verdict::PlainHttpElsewhere, "localhost.host, which is not this computer"},
        {"http://127.0.0.1.host", Verdict::PlainHttpElsewhere, "127.0.0.1.host"},
        {"http://127.0.0.256", Verdict::PlainHttpElsewhere, "127.0.0.256"},
        // A leading zero is octal to the resolver, and 08 no number at all: the host is a name it looks up.
        {"http://127.0.0.08:8080", Verdict::PlainHttpElsewhere, "127.0.0.08, which is not this computer"},
        {"http://127.08.0.1", Verdict::PlainHttpElsewhere, "127.08.0.1"},
        {"http://127.0.0.010", Verdict::PlainHttpElsewhere, "127.0.0.010"},
        {"http://0127.0.0.1", Verdict::PlainHttpElsewhere, "0127.0.0.1"},
        {"http://127.1", Verdict::PlainHttpElsewhere, "127.1"},
        {"http://[::2]", Verdict::PlainHttpElsewhere, "[::2]"},
        {"http://10.0.0.1:8080", Verdict::PlainHttpElsewhere, "10.0.0.1"},
        {"ftp://127.0.0.1/", Verdict::OtherScheme, "names the scheme ftp"},
        {"https://api.example.test ", Verdict::Unreadable, "ends in a blank"},
        {" https://api.example.test", Verdict::Unreadable, "begins with a blank"},
        {"https://api.example.test/a b", Verdict::Unreadable, "a blank or a control character at byte 27"},
        {"https://api.example.test/\n", Verdict::Unreadable, "ends in a blank"},
        {"api.example.test", Verdict::Unreadable, "names no scheme"},
        {"://api.example.test", Verdict::Unreadable, "names no scheme"},
        {"https://", Verdict::Unreadable, "names no host"},
        {"https://:443/", Verdict::Unreadable, "names no host"},
        {"https://host:0/", Verdict::Unreadable, "a port that is not a number from 1 to 65535"},
        {"https://host:65536/", Verdict::Unreadable, "a port"},
        {"https://host:/", Verdict::Unreadable, "a port"},
        {"https://ho%73t/", Verdict::Unreadable, "not a host name"},
        {"https://[::1/", Verdict::Unreadable, "no IPv6 address"},
        {"https://[::1]x/", Verdict::Unreadable, "text after its bracketed host"},
        {"https://a.test/" + std::string(5000, 'a'), Verdict::Unreadable, "longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        const ServerAddress::Judged judged = ServerAddress::Judge(c.url);
        EXPECT_EQ(static_cast<int>(judged.verdict), static_cast<int>(c.verdict));
        if (judged.allowed()) {
            ASSERT_TRUE(judged.address);
            EXPECT_EQ(judged.address->text(), c.said);
            EXPECT_EQ(judged.reason, "");
        } else {
            EXPECT_NE(judged.reason.find(c.said), std::string::npos) << judged.reason;
        }
    }
}

// Every spelling of an address the resolver takes (decimal, octal and hexadecimal numbers, fewer than four of
// them, leading zeros, numbers it cannot read): a host judged this computer is one that curl and the system's
// resolver both read as a loopback address, and never as a name they would look up.
TEST(ServerAddress, AHostJudgedThisComputerIsALoopbackAddressToTheResolver)
{
    const std::vector<std::string> firsts = {"127", "0127", "0177", "00177", "0x7f", "0X7F", "1", "0"};
    const std::vector<std::string> numbers = {"0",   "00",  "000",  "1",  "01", "001", "08",        "09",   "010",
                                              "077", "8",   "9",    "10", "99", "100", "255",       "0255", "256",
                                              "0x0", "0x1", "0xff", "0x", "1a", "",    "4294967295"};
    std::vector<std::string> hosts = {
        "127.1",        "127.0.1",    "127.1.1",           "2130706433",         "0x7f000001",
        "017700000001", "127.0.0.1.", "127.0.0.1.0",       "127..0.1",           "[::1]",
        "[0::1]",       "[::01]",     "[0:0:0:0:0:0:0:1]", "[::ffff:127.0.0.1]", "[::ffff:7f00:1]"};
    for (const std::string& first : firsts)
        for (const std::string& b : numbers)
            for (const std::string& c : numbers)
                for (const std::string& d : numbers) hosts.push_back(first + "." + b + "." + c + "." + d);

    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    ASSERT_TRUE(url);
    // How curl and the resolver read a host judged this computer, when not as this very loopback address.
    const auto misread = [&](const std::string& host) -> std::string {
        // curl rewrites a number it reads otherwise (127.0.0.010 is 127.0.0.8) and keeps a name as it stands.
        if (curl_url_set(url.get(), CURLUPART_URL, ("http://" + host + "/").c_str(), 0) != CURLUE_OK)
            return "refused by curl";
        char* read = nullptr;
        if (curl_url_get(url.get(), CURLUPART_HOST, &read, 0) != CURLUE_OK) return "no host to curl";
        const std::string curlHost = read;
        curl_free(read);
        if (curlHost != host) return "curl reads " + curlHost;
        const std::string address = host.front() == '[' ? host.substr(1, host.size() - 2) : host;
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* found = nullptr;
        if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0) return "a name to the resolver";
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
        const bool loopback = found->ai_family == AF_INET
            ? ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr) >> 24 == 127
            : found->ai_family == AF_INET6 &&
                IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr);
        return loopback ? std::string() : "another address to the resolver";
    };
    std::size_t judgedHere = 0;
    std::vector<std::string> misreadHosts;
    for (const std::string& host : hosts) {
        if (!ServerAddress::IsLoopbackHost(host)) continue;
        ++judgedHere;
        if (const std::string how = misread(host); !how.empty()) misreadHosts.push_back(host + " (" + how + ")");
    }
    std::string shown;
    for (std::size_t i = 0; i < misreadHosts.size() && i < 8; ++i) shown += misreadHosts[i] + "\n";
    EXPECT_TRUE(misreadHosts.empty()) << misreadHosts.size() << " of " << judgedHere << " hosts judged this computer, "
                                      << "among them:\n"
                                      << shown;
    // The decimal spellings are still this computer: 127 and three of the eight decimal numbers, and [::1].
    EXPECT_EQ(judgedHere, 8u * 8u * 8u + 1u);
}

} // namespace
