// The OpenID Connect discovery document of an authorization server, from memory, a cache file or the network
// (issuer + "/.well-known/openid-configuration"), in that order. A downloaded document must name the issuer it
// was asked for; the cache file is replaced atomically and read with a size bound.
#pragma once
#include <boost/exception_ptr.hpp>
#include "core/RankedMutex.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OpenId {

struct Configuration {
    std::string issuer;
    std::string authorization_endpoint;
    std::string jwks_uri;
    std::vector<std::string> response_types_supported;
    std::vector<std::string> subject_types_supported;
    std::vector<std::string> id_token_signing_alg_values_supported;
    std::string token_endpoint;
    std::string userinfo_endpoint;
    std::vector<std::string> scopes_supported;
    std::vector<std::string> grant_types_supported;
    std::vector<std::string> request_object_signing_alg_values_supported;
    std::vector<std::string> token_endpoint_auth_methods_supported;
    std::vector<std::string> claims_supported;
    std::chrono::system_clock::time_point expiration_date{};

    bool isValid() const { return !issuer.empty(); }
    boost::property_tree::ptree toPtree() const;
    // Every key but "expiration_date" is required (boost::property_tree::ptree_bad_path otherwise).
    static Configuration fromPtree(const boost::property_tree::ptree& tree);
};

struct ManagerSettings {
    std::string issuer;
    std::string cacheFile; // UTF-8; empty: no cache
    Configuration defaultConfiguration;
    std::chrono::system_clock::duration lifetime = std::chrono::hours(24 * 7);
};

class ConfigurationManager {
public:
    // Largest cache file or discovery document read.
    static constexpr std::size_t kMaxDocumentBytes = 1u << 20;

    explicit ConfigurationManager(ManagerSettings settings);

    // Never empty; Exception::NotFoundError "Unable to acquire openid configuration" when no valid document,
    // carrying the discovery URL (tag_http_request_url) and the download's failure (tag_nested_exception).
    std::shared_ptr<const Configuration> get() const;
    Configuration loadConfiguration() const;

    static Configuration loadFromCache(const std::string& cachePath);
    static void saveToCache(const Configuration& configuration, const std::string& cachePath);
    static Configuration fetchConfiguration(const std::string& url);

    const std::string& discoveryUrl() const { return discoveryUrl_; }

private:
    bool needsReload() const;
    // As loadConfiguration; a failed download is kept in failure.
    Configuration loadConfiguration(boost::exception_ptr& failure) const;

    const ManagerSettings settings_;
    const std::string discoveryUrl_;
    mutable Kestrion::RankedMutex<> mutex_{Kestrion::LockRank::OpenIdConfiguration};
    mutable std::shared_ptr<const Configuration> current_;
};

} // namespace OpenId
