// A server address from outside (a sign-in reply's end point, the server a user names) read into its parts by
// one parser, and whether the user's secrets may go there: over https, or over plain http to this computer.
//
//   auto judged = ServerAddress::Judge("HTTP://127.0.0.1:8080/api");   // LoopbackHttp, scheme "http"
//   if (!judged.allowed()) refuse("the address " + judged.reason);
#pragma once
#include "server/EndpointText.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ServerAddress {

// Longer addresses are refused unread.
constexpr std::size_t kMaxLength = EndpointText::kMaxUrlLength;

// scheme "://" [userInfo "@"] host [":" port] rest
struct Address {
    std::string scheme; // lower case
    std::optional<std::string> userInfo; // before the last "@" of the authority, when there is one
    std::string host; // lower case; an IPv6 address in its brackets
    std::string port; // digits, empty when none
    std::string rest; // from the first "/", "?" or "#" after the authority, as given
    // The address with its scheme and host in lower case.
    std::string text() const;
};

// The address, or empty with the reason in why ("ends in a blank", "names no scheme", ...): longer than
// kMaxLength, a blank or a control character anywhere, no "scheme://", a host that is not a host name, an
// IPv4 or a bracketed IPv6 address, a port that is not a number from 1 to 65535.
std::optional<Address> Parse(std::string_view url, std::string* why = nullptr);

// "localhost", a dotted 127.a.b.c of four decimal numbers up to 255 without leading zeros, or [::1]: the spellings
// the resolver can only read as this computer.
bool IsLoopbackHost(std::string_view host);

enum class Verdict {
    Https, // https without user info
    LoopbackHttp, // plain http without user info to a loopback host
    Unreadable, // Parse refused it
    UserInfo, // it holds user info: the host after it is where a request goes
    PlainHttpElsewhere, // plain http to another host
    OtherScheme, // neither https nor http
};
struct Judged {
    Verdict verdict = Verdict::Unreadable;
    std::string reason; // what the address does wrong, after "the address": "holds user info (\"a@\")"; empty
                        // when allowed
    std::optional<Address> address; // when it parsed
    bool allowed() const { return verdict == Verdict::Https || verdict == Verdict::LoopbackHttp; }
};
Judged Judge(std::string_view url);

} // namespace ServerAddress
