#include "server/NetworkAccessDetail.h"

#include <boost/algorithm/string/predicate.hpp>

#include <memory>

namespace NetworkAccess {
namespace {

struct UrlHandle {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlHandle>;

// One part of a parsed URL, lower case for the scheme and host; empty when it has none.
std::string part(CURLU* url, CURLUPart which, unsigned int flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return "";
    std::string value(text);
    curl_free(text);
    return value;
}

Url parsed(const std::string& text)
{
    Url url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return Url();
    return url;
}

} // namespace

const char* redirectProtocols(const std::string& url)
{
    return boost::istarts_with(url, "https://") ? "https" : "http,https";
}

std::string resolveRedirect(const std::string& requestUrl, const std::string& location)
{
    Url url = parsed(requestUrl);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return "";
    return part(url.get(), CURLUPART_URL);
}

bool mayRedirect(const std::string& requestUrl, const std::string& target)
{
    const Url url = parsed(target);
    if (!url) return false;
    const std::string scheme = part(url.get(), CURLUPART_SCHEME);
    if (boost::iequals(scheme, "https")) return true;
    return boost::iequals(scheme, "http") && !boost::istarts_with(requestUrl, "https://");
}

bool sameOrigin(const std::string& a, const std::string& b)
{
    const Url first = parsed(a);
    const Url second = parsed(b);
    if (!first || !second) return false;
    return boost::iequals(part(first.get(), CURLUPART_SCHEME), part(second.get(), CURLUPART_SCHEME)) &&
        boost::iequals(part(first.get(), CURLUPART_HOST), part(second.get(), CURLUPART_HOST)) &&
        part(first.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) == part(second.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

} // namespace NetworkAccess
