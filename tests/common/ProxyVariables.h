// The variables of the environment that name a proxy for libcurl, held for one test: all of them unset, then the
// ones the test names set; the old values come back when the object ends. (An empty variable is not an unset
// one: libcurl takes an empty http_proxy for "no proxy" and then never reads all_proxy.)
//
//   testing_support::ProxyVariables proxies({{"all_proxy", "http://127.0.0.1:" + port}});
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class ProxyVariables {
public:
    // http_proxy, HTTP_PROXY, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, no_proxy and NO_PROXY.
    static const std::vector<const char*>& names();

    explicit ProxyVariables(const std::vector<std::pair<std::string, std::string>>& set = {});
    ~ProxyVariables();
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace testing_support
