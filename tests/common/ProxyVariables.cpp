#include "common/ProxyVariables.h"

#include <algorithm>
#include <cstdlib>

namespace testing_support {

const std::vector<const char*>& ProxyVariables::names()
{
    static const std::vector<const char*> all = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                 "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    return all;
}

ProxyVariables::ProxyVariables(const std::vector<std::pair<std::string, std::string>>& set)
{
    const auto save = [this](const std::string& name) {
        if (std::any_of(saved_.begin(), saved_.end(), [&](const auto& saved) { return saved.first == name; })) return;
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    };
    for (const char* name : names()) {
        save(name);
        ::unsetenv(name);
    }
    for (const auto& [name, value] : set) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

ProxyVariables::~ProxyVariables()
{
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

} // namespace testing_support
