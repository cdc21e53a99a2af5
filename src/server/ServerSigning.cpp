#include "server/Server.h"

#include "core/DataUtil.h"
#include "core/Log.h"
#include "model/JsonWriter.h"
#include "server/EndpointText.h"

#include <boost/algorithm/string/replace.hpp>

#include <sstream>

namespace Kestrion {

std::string Server::SignUrl(const std::string& method, const std::string& url, const std::string& extra)
{
    const std::string signature = credentials_.Get().AuthInfoQuery(method, url, extra);
    return url + "?" + (extra.empty() ? "" : extra + "&") + signature;
}

std::string Server::PrepareSignedRequest(std::vector<std::string>& headers, const std::string& method,
                                         const std::string& path)
{
    std::string url = apiBaseUrl();
    // A path that names its own version replaces the base's.
    if (EndpointText::NamesVersion(path)) url = EndpointText::WithoutTrailingVersion(url);
    url += path;
    credentials_.snapshot().AddHeaders(headers, method, url, "");
    return url;
}

uint32_t Server::GetStagger(uint32_t intervalSeconds) const
{
    const uint32_t level = staggerLevel();
    const uint32_t delay = intervalSeconds / 100 * level;
    LOG_DEBUG("Stagger level: " << level << " interval: " << intervalSeconds << " ~= " << delay);
    return delay;
}

std::string Server::ToJsonFixBooleans(const ptree& tree)
{
    std::ostringstream text;
    json_parser::write_json(text, tree, true);
    std::string json = text.str();
    boost::replace_all(json, ": \"true\"", ": true");
    boost::replace_all(json, ": \"false\"", ": false");
    return json;
}

} // namespace Kestrion
