// The proxy record that the proxy preference holds and the network layer applies to each request.
#pragma once
#include <string>

namespace NetworkAccess {

struct ProxySettings {
    // 0: no proxy for any host; 1: the proxy given by the other fields; 2: no proxy option at all.
    int mode = 0;
    std::string host;
    int port = 0; // 0: not passed on
    int protocol = 0; // 2 HTTPS, 3 SOCKS4A, 4 SOCKS5 with name resolution by the proxy, any other value HTTP
    std::string userName;
    std::string password; // plain text in memory; stored encrypted, never logged

    // The protocol the settings stand for: the field when set, else read from the host's scheme ("https" 2,
    // "http" 1, "socks4" 3, "socks5" 4, any letter case), else 0.
    int effectiveProtocol() const;

    bool operator==(const ProxySettings&) const = default;
};

} // namespace NetworkAccess
