#include "server/Server.h"

#include "server/EndpointText.h"
#include "server/NetworkAccess.h"
#include "server/ServerDeployment.h"
#include "server/provision/OnPremise.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>

namespace Kestrion {
namespace {

using namespace ServerDeployment;

std::string https(const std::string& host) { return "https://" + host + "/api/v1"; }
std::string http(const std::string& host) { return "http://" + host + "/api/v1"; }

} // namespace

bool Server::ParseEndpointUrl(const std::string& url, std::string& scheme, std::string& host, std::string& prefix,
                              std::string& version)
{
    const auto parts = EndpointText::ParseEndpoint(url);
    if (!parts) return false;
    scheme = parts->scheme;
    host = parts->host;
    prefix = parts->prefix;
    version = parts->version;
    return true;
}

std::string Server::NormalizeEndpoint(const std::string& url)
{
    std::string scheme, host, prefix, version;
    ParseEndpointUrl(url, scheme, host, prefix, version);
    return scheme + host + prefix + "/v1";
}

std::string Server::SetEndpoint(const std::string& url)
{
    const std::string normalized = NormalizeEndpoint(url);
    {
        LockGuard lock(mutex_);
        baseUrl_ = normalized;
        apiBaseUrl_ = normalized;
    }
    // A server the user names with plain http is reached over plain http, and so is what its replies name.
    NetworkAccess::AllowPlainHttp(boost::istarts_with(normalized, "http://"));
    SetApplicationCredentials(ApplicationToken(), ApplicationSecret());
    SetOpenIdClient(OpenIdClientId(), OpenIdClientSecret());
    return GetDomain();
}

std::string Server::configureForEnvironment(int32_t id) { return SetEndpoint(EnvironmentUrl(id)); }

std::string Server::InitEndpoint()
{
    if (!core::provision::onpremise::apply(*this)) configureForEnvironment(1);
    return GetDomain();
}

std::string Server::EnvironmentUrl(int32_t id)
{
    switch (id) {
    case 1: return https(kProductionApiHost);
    case 2: return http("127.0.0.1:" + std::to_string(kFirstDevelopmentPort));
    case 3: return http(kDevelopmentDomain);
    case 4:
    case 13: return https(kStagingApiHost);
    case 7: return https(std::string("{}.review.") + kProductionDomain);
    case 8: return http(std::string("app.") + kDevelopmentDomain);
    case 9: return http("127.0.0.1:" + std::to_string(kSecondDevelopmentPort));
    case 10: return https(kSandboxApiHost);
    case 11: return "*";
    case 12: return "[]/api/v1";
    case 14: return "[]/provision";
    default: return "";
    }
}

std::vector<Server::Environment> Server::Environments() { return {{1, "Production"}}; }

std::string Server::EnvironmentName(int32_t id)
{
    for (const auto& [environment, name] : Environments())
        if (environment == id) return name;
    return "";
}

std::string Server::EnvironmentId(int32_t id) { return std::to_string(id); }

std::string Server::DomainOf(const std::string& url)
{
    // The host (with its port) in place of the first "h...//host" and the rest of its line.
    std::string host = boost::to_lower_copy(url, std::locale::classic());
    if (const auto found = EndpointText::FindSchemeHost(host))
        host = host.substr(0, found->start) + host.substr(found->hostBegin, found->hostEnd - found->hostBegin) +
            host.substr(found->lineEnd);
    const std::pair<const char*, const char*> domains[] = {
        {kProductionApiHost, kProductionDomain}, {kStagingApiHost, kStagingDomain}, {kSandboxApiHost, kSandboxDomain}};
    for (const auto& [apiHost, domain] : domains)
        if (host == apiHost) host = domain;
    boost::replace_all(host, ":", "_");
    return host;
}

std::string Server::GetIssuerUrl() const
{
    // Scheme and host: the rest of the line after the first "h...//host" goes.
    const std::string base = baseUrl();
    const auto found = EndpointText::FindSchemeHost(base);
    return found ? base.substr(0, found->hostEnd) + base.substr(found->lineEnd) : base;
}

std::string Server::GetDomain() const { return DomainOf(baseUrl()); }

std::string Server::GetWebUrl() const
{
    const std::string base = baseUrl();
    const auto api = base.find("/api/");
    return api == std::string::npos ? kDefaultWebUrl : base.substr(0, api) + "/";
}

bool Server::IsProduction() const { return GetDomain() == kProductionDomain; }

} // namespace Kestrion
