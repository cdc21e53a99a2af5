// End-point texts from outside (the sign-in reply's "end_point", a provisioning profile's "end_point", the
// command line, a provisioning page, KESTRION_SERVER): parsed, judged, normalised and turned into the per-server
// folder key, which is then checked. An address judged allowed reads back as itself, and a numeric host judged
// this computer is a loopback address to the resolver.
#include "server/EndpointText.h"
#include "server/Server.h"
#include "server/ServerAddress.h"
#include "storage/Storage.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Whether the resolver reads the host (an IPv6 address in its brackets) as a loopback address, not as a name.
bool loopbackToTheResolver(const std::string& host)
{
    const std::string address = host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0) return false;
    const bool loopback = found->ai_family == AF_INET
        ? ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr) >> 24 == 127
        : found->ai_family == AF_INET6 &&
            IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr);
    freeaddrinfo(found);
    return loopback;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string scheme, host, prefix, version;
    (void)Kestrion::Server::ParseEndpointUrl(text, scheme, host, prefix, version);
    const std::string normalized = Kestrion::Server::NormalizeEndpoint(text);
    (void)Kestrion::Storage::IsValidServerKey(Kestrion::Server::DomainOf(text));
    (void)Kestrion::Storage::IsValidServerKey(Kestrion::Server::DomainOf(normalized));
    if (const auto page = EndpointText::ParseProvisioningPage(text))
        (void)Kestrion::Storage::IsValidServerKey(Kestrion::Server::DomainOf(page->host));
    if (const auto judged = ServerAddress::Judge(text); judged.allowed()) {
        const std::string again = judged.address->text();
        if (!ServerAddress::Judge(again).allowed() || ServerAddress::Judge(again).address->text() != again)
            __builtin_trap();
        const std::string& host = judged.address->host;
        if (judged.verdict == ServerAddress::Verdict::LoopbackHttp && host != "localhost" &&
            !loopbackToTheResolver(host))
            __builtin_trap();
    }
    (void)EndpointText::NamesVersion(text);
    (void)EndpointText::WithoutTrailingVersion(text);
    return 0;
}
