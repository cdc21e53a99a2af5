// Which user owns the socket at the far end of a TCP connection within this computer, as the kernel's socket
// tables name it (/proc/net/tcp, and /proc/net/tcp6, where an IPv6 socket that reached an IPv4 address is listed).
// The tables are read a line at a time, each line and the number of rows bounded.
//
//   if (peerOwner(accepted) != ::geteuid()) ::close(accepted);   // another user's program connected
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace testing_service {

// A line past this many bytes, or a table past this many rows, is not one of the kernel's tables.
constexpr std::size_t kMaxSocketTableLine = 512;
constexpr std::size_t kMaxSocketTableRows = 1u << 21;

// The uid of the socket whose own address is `local` and whose peer is `remote` (IPv4 or IPv6), from a table of
// the form of /proc/net/tcp or /proc/net/tcp6; empty when no live row names that pair (a connection already in
// TIME_WAIT has no owner), or the table breaks its bounds.
std::optional<uid_t> socketOwnerIn(std::istream& table, const sockaddr_storage& local, const sockaddr_storage& remote);

// The owner of the socket at the other end of a connected TCP socket of this process; empty when the kernel's
// tables do not name it (the peer is not on this computer, or has closed). When a table that could name it cannot
// be opened and none named it, `unreadable` (when given) says which and why ("/proc/net/tcp: No such file or
// directory"; both tables, joined by "; "), and is cleared otherwise.
std::optional<uid_t> peerOwner(int connected, std::string* unreadable = nullptr);

} // namespace testing_service
