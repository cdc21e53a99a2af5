#include "server/NetworkAccessDetail.h"

#include "core/RankedMutex.h"
#include "server/ServerAddress.h"

#include <mutex>
#include <string_view>

namespace NetworkAccess {
namespace {

Kestrion::RankedMutex<>& proxyMutex()
{
    static Kestrion::RankedMutex<> mutex{Kestrion::LockRank::ProxySettings};
    return mutex;
}
// Mode 0 until SetProxySettings runs: requests go out directly.
ProxySettings& currentProxy()
{
    static ProxySettings settings;
    return settings;
}

Kestrion::RankedMutex<>& caMutex()
{
    static Kestrion::RankedMutex<> mutex{Kestrion::LockRank::CaBundle};
    return mutex;
}
std::string& caBundle()
{
    static std::string bundle;
    return bundle;
}

long proxyType(int protocol)
{
    switch (protocol) {
    case 2: return CURLPROXY_HTTPS;
    case 3: return CURLPROXY_SOCKS4A;
    case 4: return CURLPROXY_SOCKS5_HOSTNAME;
    default: return CURLPROXY_HTTP;
    }
}

// Whether the URL's host is this computer, by the address rule, read from its scheme and authority alone (so a
// long query does not make the address unreadable).
bool toThisComputer(std::string_view url)
{
    const std::size_t separator = url.find("://");
    if (separator != std::string_view::npos) url = url.substr(0, url.find_first_of("/?#", separator + 3));
    const auto address = ServerAddress::Parse(url);
    return address && ServerAddress::IsLoopbackHost(address->host);
}

ProxyOption number(CURLoption option, long value) { return ProxyOption{option, false, value, std::string()}; }
ProxyOption text(CURLoption option, const std::string& value) { return ProxyOption{option, true, 0, value}; }

void applyProxyOptions(CURL* handle, const std::vector<ProxyOption>& options)
{
    for (const auto& option : options) {
        if (option.isText)
            curl_easy_setopt(handle, option.option, option.text.c_str()); // libcurl copies the text
        else
            curl_easy_setopt(handle, option.option, option.number);
    }
}

} // namespace

void SetProxySettings(const ProxySettings& settings)
{
    Kestrion::LockGuard lock(proxyMutex());
    currentProxy() = settings;
}

ProxySettings GetProxySettings()
{
    Kestrion::LockGuard lock(proxyMutex());
    return currentProxy();
}

ProxySettings getSystemProxySettings(const std::string& /*url*/)
{
    ProxySettings settings;
    settings.mode = 2; // no look-up here: libcurl's own defaults (its proxy environment variables) apply
    return settings;
}

std::vector<ProxyOption> proxyOptions(const ProxySettings& settings)
{
    std::vector<ProxyOption> options;
    if (settings.mode == 2) return options;
    if (settings.mode == 0) {
        options.push_back(text(CURLOPT_NOPROXY, "*"));
        return options;
    }
    if (settings.mode == 1) options.push_back(text(CURLOPT_NOPROXY, ""));
    options.push_back(text(CURLOPT_PROXY, settings.host));
    if (settings.protocol != 0) options.push_back(number(CURLOPT_PROXYTYPE, proxyType(settings.protocol)));
    if (settings.port != 0) options.push_back(number(CURLOPT_PROXYPORT, static_cast<long>(settings.port)));
    if (!settings.userName.empty()) options.push_back(text(CURLOPT_PROXYUSERNAME, settings.userName));
    if (!settings.password.empty()) options.push_back(text(CURLOPT_PROXYPASSWORD, settings.password));
    return options;
}

void applyProxySettings(CURL* handle, const ProxySettings& settings)
{
    applyProxyOptions(handle, proxyOptions(settings));
}

std::vector<ProxyOption> currentProxyOptions(const std::string& url)
{
    // A proxy would carry what goes to this computer (a password over plain http) to another one: a request to
    // this computer goes directly, whatever the settings and the environment say.
    if (toThisComputer(url)) return proxyOptions(ProxySettings{});
    ProxySettings settings = GetProxySettings();
    if (settings.mode == 2) settings = getSystemProxySettings(url);
    return proxyOptions(settings);
}

void applyCurrentProxy(CURL* handle, const std::string& url) { applyProxyOptions(handle, currentProxyOptions(url)); }

void SetCaBundle(const std::string& bundle)
{
    Kestrion::LockGuard lock(caMutex());
    caBundle() = bundle;
}

std::string GetCaBundle()
{
    Kestrion::LockGuard lock(caMutex());
    return caBundle();
}

void applyCaBundle(CURL* handle)
{
    const std::string bundle = GetCaBundle();
    if (bundle == "no-validation")
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    else if (!bundle.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
}

} // namespace NetworkAccess
