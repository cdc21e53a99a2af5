// End-point texts from outside (the sign-in reply's "end_point", a provisioning profile's "end_point", the
// command line, a provisioning page, KESTRION_SERVER): parsed, judged, normalised and turned into the per-server
// folder key, which is then checked. An address judged allowed reads back as itself.
#include "server/EndpointText.h"
#include "server/Server.h"
#include "server/ServerAddress.h"
#include "storage/Storage.h"

#include <cstddef>
#include <cstdint>
#include <string>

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
    }
    (void)EndpointText::NamesVersion(text);
    (void)EndpointText::WithoutTrailingVersion(text);
    return 0;
}
