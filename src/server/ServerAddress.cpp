#include "server/ServerAddress.h"

namespace ServerAddress {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isBlankOrControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool fail(std::string* why, std::string reason)
{
    if (why) *why = std::move(reason);
    return false;
}

bool readScheme(std::string_view scheme)
{
    if (scheme.empty() || !isLetter(scheme[0])) return false;
    for (const char c : scheme)
        if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool readHostName(std::string_view host)
{
    if (host.empty()) return false;
    for (const char c : host)
        if (!isLetter(c) && !isDigit(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

bool readBracketedHost(std::string_view host)
{
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    for (const char c : host.substr(1, host.size() - 2))
        if (!isHex(c) && c != ':' && c != '.') return false;
    return true;
}

bool readPort(std::string_view port)
{
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) {
        if (!isDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// Splits host [":" port] of an authority without user info.
bool readHostAndPort(std::string_view hostPort, Address& address, std::string* why)
{
    std::string_view host = hostPort;
    std::string_view port;
    bool hasPort = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        host = hostPort.substr(0, close == npos ? hostPort.size() : close + 1);
        if (host.size() < hostPort.size()) {
            if (hostPort[host.size()] != ':') return fail(why, "has text after its bracketed host");
            port = hostPort.substr(host.size() + 1);
            hasPort = true;
        }
        if (!readBracketedHost(host)) return fail(why, "names no IPv6 address in its brackets");
    } else {
        const std::size_t colon = hostPort.find(':');
        if (colon != npos) {
            host = hostPort.substr(0, colon);
            port = hostPort.substr(colon + 1);
            hasPort = true;
        }
        if (host.empty()) return fail(why, "names no host");
        if (!readHostName(host)) return fail(why, "names a host that is not a host name or an IP address");
    }
    if (hasPort && !readPort(port)) return fail(why, "names a port that is not a number from 1 to 65535");
    address.host = lower(host);
    address.port = std::string(port);
    return true;
}

} // namespace

std::string Address::text() const
{
    return scheme + "://" + (userInfo ? *userInfo + "@" : std::string()) + host + (port.empty() ? "" : ":" + port) +
        rest;
}

std::optional<Address> Parse(std::string_view url, std::string* why)
{
    if (url.size() > kMaxLength) {
        fail(why, "is longer than " + std::to_string(kMaxLength) + " bytes");
        return std::nullopt;
    }
    for (std::size_t at = 0; at < url.size(); ++at) {
        if (!isBlankOrControl(url[at])) continue;
        fail(why, at + 1 == url.size() ? std::string("ends in a blank")
                 : at == 0             ? std::string("begins with a blank")
                                       : "holds a blank or a control character at byte " + std::to_string(at + 1));
        return std::nullopt;
    }
    const std::size_t separator = url.find("://");
    if (separator == npos || !readScheme(url.substr(0, separator))) {
        fail(why, "names no scheme such as https://");
        return std::nullopt;
    }
    Address address;
    address.scheme = lower(url.substr(0, separator));
    const std::size_t begin = separator + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", begin), url.size());
    std::string_view authority = url.substr(begin, end - begin);
    address.rest = std::string(url.substr(end));
    if (const std::size_t at = authority.rfind('@'); at != npos) {
        address.userInfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    if (!readHostAndPort(authority, address, why)) return std::nullopt;
    return address;
}

bool IsLoopbackHost(std::string_view host)
{
    if (host == "localhost" || host == "[::1]") return true;
    int parts = 0;
    std::size_t at = 0;
    for (; parts < 4; ++parts) {
        const std::size_t start = at;
        unsigned value = 0;
        while (at < host.size() && at - start < 3 && isDigit(host[at])) value = value * 10 + unsigned(host[at++] - '0');
        if (at == start || value > 255 || (parts == 0 && value != 127)) return false;
        // The resolver reads a leading zero as octal, and a number it cannot read so makes the host a name.
        if (host[start] == '0' && at - start > 1) return false;
        if (parts < 3) {
            if (at >= host.size() || host[at] != '.') return false;
            ++at;
        }
    }
    return at == host.size();
}

Judged Judge(std::string_view url)
{
    Judged judged;
    judged.address = Parse(url, &judged.reason);
    if (!judged.address) return judged;
    const Address& address = *judged.address;
    if (address.userInfo) {
        judged.verdict = Verdict::UserInfo;
        judged.reason = "holds user info (a text and \"@\" before its host " + address.host +
            "): an address with user info is refused";
    } else if (address.scheme == "https") {
        judged.verdict = Verdict::Https;
    } else if (address.scheme == "http") {
        judged.verdict = IsLoopbackHost(address.host) ? Verdict::LoopbackHttp : Verdict::PlainHttpElsewhere;
        if (judged.verdict == Verdict::PlainHttpElsewhere)
            judged.reason = "is plain http to " + address.host + ", which is not this computer";
    } else {
        judged.verdict = Verdict::OtherScheme;
        judged.reason = "names the scheme " + address.scheme +
            ": the service is reached over https (or plain http to this computer)";
    }
    return judged;
}

} // namespace ServerAddress
