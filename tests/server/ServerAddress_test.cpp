// One reading of a server address for every check: its scheme in any case, user info, host and port, and
// whether the host is this computer.
#include "server/ServerAddress.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
