#include "settings/ProxySettings.h"

#include <boost/algorithm/string/predicate.hpp>

namespace NetworkAccess {

int ProxySettings::effectiveProtocol() const
{
    if (protocol != 0) return protocol;
    if (boost::istarts_with(host, "https")) return 2;
    if (boost::istarts_with(host, "http")) return 1;
    if (boost::istarts_with(host, "socks4")) return 3;
    if (boost::istarts_with(host, "socks5")) return 4;
    return 0;
}

} // namespace NetworkAccess
