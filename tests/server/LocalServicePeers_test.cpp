// The local service that answers its own user's programs only: the kernel's socket tables read for the owner of
// a peer's socket (rows of either table, rows that do not count, tables past their bounds), and a live service
// that closes another user's connection unread while it serves this user's over IPv4 and IPv6 sockets.
#include "TransportSupport.h"

#include "SocketOwner.h"
#include "common/OtherUser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>

using testing_service::FakeService;
using testing_service::Peers;
using testing_service::Reply;

namespace {

sockaddr_storage ipv4(const char* address, uint16_t port)
{
    sockaddr_storage storage{};
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &v4.sin_addr);
    std::memcpy(&storage, &v4, sizeof v4);
    return storage;
}

sockaddr_storage ipv6(const char* address, uint16_t port)
{
    sockaddr_storage storage{};
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &v6.sin6_addr);
    std::memcpy(&storage, &v6, sizeof v6);
    return storage;
}

// Rows as the kernel writes them on this (little-endian) machine: 127.0.0.1 is 0100007F, port 40000 is 9C40 and
// 8080 is 1F90; in tcp6, ::ffff:127.0.0.1 is 0000000000000000FFFF00000100007F.
const std::string kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
std::string row(const std::string& own, const std::string& peer, const std::string& state, const std::string& uid)
{
    return "   1: " + own + " " + peer + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
        "        0 4242 1 0000000000000000 20 4 30 10 -1\n";
}
const std::string kOwn4 = "0100007F:9C40";
const std::string kPeer4 = "0100007F:1F90";
const std::string kOwn6 = "0000000000000000FFFF00000100007F:9C40";
const std::string kPeer6 = "0000000000000000FFFF00000100007F:1F90";

std::optional<uid_t> ownerIn(const std::string& table, const sockaddr_storage& own, const sockaddr_storage& peer)
{
    std::istringstream in(table);
    return testing_service::socketOwnerIn(in, own, peer);
}

// A plain HTTP request on a socket of the family to 127.0.0.1 (as ::ffff:127.0.0.1 from an IPv6 socket); the
// bytes that came back before the connection closed.
std::string exchange(int family, int port)
{
    const int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0) return "(no socket)";
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_storage address = family == AF_INET ? ipv4("127.0.0.1", static_cast<uint16_t>(port))
                                                       : ipv6("::ffff:127.0.0.1", static_cast<uint16_t>(port));
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        const std::string request = "POST /planted HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
                                    "Connection: close\r\n\r\nhello";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(got));
    }
    ::close(fd);
    return reply;
}

} // namespace

TEST(SocketTable, NamesTheOwnerOfTheLiveRowOfThePair)
{
    const auto own = ipv4("127.0.0.1", 40000);
    const auto peer = ipv4("127.0.0.1", 8080);
    struct Case {
        const char* name;
        std::string table;
        std::optional<uid_t> owner;
    };
    const Case cases[] = {
        {"established", kHeading + row(kOwn4, kPeer4, "01", "1000"), 1000},
        {"among_others",
         kHeading + row(kPeer4, kOwn4, "01", "7") + row("0100007F:1F90", "00000000:0000", "0A", "8") +
             row("0200007F:9C40", kPeer4, "01", "9") + row(kOwn4, kPeer4, "01", "1000"),
         1000},
        {"time_wait_has_no_owner", kHeading + row(kOwn4, kPeer4, "06", "0"), std::nullopt},
        {"after_its_time_wait", kHeading + row(kOwn4, kPeer4, "06", "0") + row(kOwn4, kPeer4, "08", "33"), 33},
        {"ipv6_table_mapped", kHeading + row(kOwn6, kPeer6, "01", "1000"), 1000},
        {"lower_case_hex", kHeading + row("0100007f:9c40", "0100007f:1f90", "01", "5"), 5},
        {"no_row", kHeading, std::nullopt},
        {"empty", "", std::nullopt},
        {"no_line_end", row(kOwn4, kPeer4, "01", "12").substr(0, row(kOwn4, kPeer4, "01", "12").size() - 1), 12},
        // Rows of another form are passed over.
        {"uid_not_a_number", kHeading + row(kOwn4, kPeer4, "01", "x1") + row(kOwn4, kPeer4, "01", "2"), 2},
        {"uid_past_32_bits", kHeading + row(kOwn4, kPeer4, "01", "4294967296"), std::nullopt},
        {"address_not_hex", kHeading + row("0100007G:9C40", kPeer4, "01", "3"), std::nullopt},
        {"address_short", kHeading + row("100007F:9C40", kPeer4, "01", "3"), std::nullopt},
        {"port_long", kHeading + row("0100007F:09C40", kPeer4, "01", "3"), std::nullopt},
        {"fields_missing", kHeading + "   1: " + kOwn4 + " " + kPeer4 + " 01\n", std::nullopt},
        // Bounds: a longer line or too many rows end the table before the row.
        {"line_at_its_bound",
         std::string(testing_service::kMaxSocketTableLine, ' ') + "\n" + row(kOwn4, kPeer4, "01", "4"), 4},
        {"line_past_its_bound",
         std::string(testing_service::kMaxSocketTableLine + 1, ' ') + "\n" + row(kOwn4, kPeer4, "01", "4"),
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ownerIn(c.table, own, peer), c.owner) << c.name;

    std::string rows;
    for (std::size_t i = 1; i < testing_service::kMaxSocketTableRows; ++i) rows += "x\n";
    EXPECT_EQ(ownerIn(rows + row(kOwn4, kPeer4, "01", "6"), own, peer), 6u) << "the last row within the bound";
    EXPECT_EQ(ownerIn(rows + "x\n" + row(kOwn4, kPeer4, "01", "6"), own, peer), std::nullopt) << "past the bound";

    EXPECT_EQ(ownerIn(kHeading + row(kOwn6, kPeer6, "01", "1000"), ipv6("::ffff:127.0.0.1", 40000),
                      ipv6("::ffff:127.0.0.1", 8080)),
              1000u)
        << "the same pair from IPv6 addresses";
    EXPECT_EQ(ownerIn(kHeading + row(kOwn4, kPeer4, "01", "1000"), ipv4("127.0.0.2", 40000), peer), std::nullopt);
}

TEST(LocalServicePeers, ThisUsersConnectionsAreServedOverEitherFamilyAndAnotherUsersClosedUnread)
{
    FakeService service({.peers = Peers::ThisUser});
    service.reply("POST", "/planted", Reply::Text(200, "taken"));
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        EXPECT_NE(exchange(family, service.port()).find("taken"), std::string::npos);
    }
    EXPECT_EQ(service.requestCount(), 2u);
    EXPECT_EQ(service.connectionsRefused(), 0);

    testing_support::OtherUser other;
    std::string why;
    if (!testing_support::otherUser(other, why)) GTEST_SKIP() << why;
    const int answered = testing_support::runAs(other, [&] {
        const std::string reply = exchange(AF_INET, service.port()) + exchange(AF_INET6, service.port());
        return reply.empty() ? 0 : 1;
    });
    EXPECT_EQ(answered, 0) << "he got an answer";
    EXPECT_EQ(service.requestCount(), 2u) << "nothing of his was read";
    EXPECT_EQ(service.connectionsRefused(), 2);
    EXPECT_NE(exchange(AF_INET, service.port()).find("taken"), std::string::npos) << "this user is still served";
}
