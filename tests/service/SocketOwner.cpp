#include "SocketOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

namespace testing_service {
namespace {

// An address as sixteen bytes (an IPv4 one as ::ffff:a.b.c.d) and a port.
struct End {
    std::array<unsigned char, 16> address{};
    uint16_t port = 0;
    bool operator==(const End&) const = default;
};

void mapIpv4(End& end, const void* address)
{
    end.address[10] = end.address[11] = 0xff;
    std::memcpy(end.address.data() + 12, address, 4);
}

std::optional<End> endOf(const sockaddr_storage& storage)
{
    End end;
    if (storage.ss_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, &storage, sizeof v4);
        mapIpv4(end, &v4.sin_addr);
        end.port = ntohs(v4.sin_port);
        return end;
    }
    if (storage.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &storage, sizeof v6);
        std::memcpy(end.address.data(), &v6.sin6_addr, 16);
        end.port = ntohs(v6.sin6_port);
        return end;
    }
    return std::nullopt;
}

// Up to 8 hexadecimal digits.
bool readHex(std::string_view text, uint32_t& value)
{
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
                                               : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

bool readDecimal(std::string_view text, uint32_t& value)
{
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > UINT32_MAX) return false;
    value = static_cast<uint32_t>(number);
    return true;
}

// "0100007F:1F90" in /proc/net/tcp, 32 digits and a port in tcp6: each 32-bit word of the address is written as
// the number its bytes in memory make in this machine's order; the port as a number.
std::optional<End> readEnd(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if ((colon != 8 && colon != 32) || text.size() != colon + 5) return std::nullopt;
    End end;
    uint32_t port = 0;
    if (!readHex(text.substr(colon + 1), port) || port > 0xffff) return std::nullopt;
    end.port = static_cast<uint16_t>(port);
    unsigned char bytes[16];
    for (std::size_t word = 0; word < colon / 8; ++word) {
        uint32_t value = 0;
        if (!readHex(text.substr(word * 8, 8), value)) return std::nullopt;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (colon == 8)
        mapIpv4(end, bytes);
    else
        std::memcpy(end.address.data(), bytes, 16);
    return end;
}

// The first `count` fields of a row, split at blanks; how many it has, up to count.
std::size_t splitFields(std::string_view line, std::string_view* fields, std::size_t count)
{
    std::size_t found = 0;
    std::size_t at = 0;
    while (found < count) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        fields[found++] = line.substr(at, end - at);
        at = end;
    }
    return found;
}

// Connection states without an owning socket behind them.
constexpr uint32_t kTimeWait = 0x06;
constexpr uint32_t kListen = 0x0A;

} // namespace

std::optional<uid_t> socketOwnerIn(std::istream& table, const sockaddr_storage& local, const sockaddr_storage& remote)
{
    const auto own = endOf(local);
    const auto peer = endOf(remote);
    if (!own || !peer) return std::nullopt;
    // sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when, retrnsmt, uid, ...
    constexpr std::size_t kUidField = 7;
    char line[kMaxSocketTableLine + 1];
    std::size_t rows = 0;
    // A longer line fails the read and ends the table.
    while (table.getline(line, sizeof line)) {
        if (++rows > kMaxSocketTableRows) return std::nullopt;
        std::string_view fields[kUidField + 1];
        if (splitFields(line, fields, kUidField + 1) <= kUidField) continue;
        const auto rowOwn = readEnd(fields[1]);
        const auto rowPeer = readEnd(fields[2]);
        uint32_t state = 0;
        uint32_t uid = 0;
        if (!rowOwn || !rowPeer || *rowOwn != *own || *rowPeer != *peer) continue;
        if (!readHex(fields[3], state) || state == kTimeWait || state == kListen ||
            !readDecimal(fields[kUidField], uid))
            continue;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> peerOwner(int connected, std::string* unreadable)
{
    if (unreadable != nullptr) unreadable->clear();
    sockaddr_storage own{};
    sockaddr_storage peer{};
    socklen_t ownLength = sizeof own;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(connected, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        ::getpeername(connected, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return std::nullopt;
    // The peer's socket is the row whose own address is the peer's.
    std::string missing;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        errno = 0;
        std::ifstream table(path);
        if (!table.is_open()) {
            const int error = errno != 0 ? errno : EIO;
            missing +=
                (missing.empty() ? "" : "; ") + std::string(path) + ": " + std::generic_category().message(error);
            continue;
        }
        if (const auto owner = socketOwnerIn(table, peer, own)) return owner;
    }
    if (unreadable != nullptr) *unreadable = missing;
    return std::nullopt;
}

} // namespace testing_service
