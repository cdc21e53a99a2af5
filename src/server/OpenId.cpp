#include "server/OpenId.h"

#include "server/NetworkAccessDetail.h"
#include "server/OAuth2Utils.h"

#include "core/Exception.h"
#include "core/FileIO.h"
#include "core/Log.h"
#include "model/JsonWriter.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <stdexcept>

namespace OpenId {
namespace {

using boost::property_tree::ptree;
using Clock = std::chrono::system_clock;

ptree::path_type key(const char* name) { return ptree::path_type(name, '\0'); }

void putList(ptree& tree, const char* name, const std::vector<std::string>& list)
{
    if (list.empty()) {
        tree.put(key(name), "");
        return;
    }
    ptree array;
    for (const auto& text : list) array.push_back({"", ptree(text)});
    tree.add_child(key(name), array);
}

std::vector<std::string> getList(const ptree& tree, const char* name)
{
    std::vector<std::string> list;
    for (const auto& [childKey, child] : tree.get_child(key(name))) list.push_back(child.data());
    return list;
}

// A JSON text read into a tree, refused past the transport's reply bounds.
ptree parseJson(const std::string& text)
{
    if (const std::string why = NetworkAccess::refusalOf(text, false); !why.empty())
        throw std::runtime_error("the JSON text " + why);
    std::istringstream stream(text);
    ptree tree;
    boost::property_tree::read_json(stream, tree);
    return tree;
}

// The end points a document names are requested (or opened in the browser) as they stand.
void checkEndpoints(const Configuration& configuration)
{
    const std::pair<const char*, const std::string*> endpoints[] = {
        {"authorization_endpoint", &configuration.authorization_endpoint},
        {"token_endpoint", &configuration.token_endpoint},
        {"userinfo_endpoint", &configuration.userinfo_endpoint},
        {"jwks_uri", &configuration.jwks_uri},
    };
    for (const auto& [name, url] : endpoints)
        if (!url->empty()) NetworkAccess::CheckReplyUrl(*url, std::string("discovery document's ") + name);
}

boost::filesystem::path utf8Path(const std::string& path) { return boost::filesystem::path(path); }

} // namespace

ptree Configuration::toPtree() const
{
    ptree tree;
    tree.put(key("issuer"), issuer);
    tree.put(key("authorization_endpoint"), authorization_endpoint);
    tree.put(key("jwks_uri"), jwks_uri);
    putList(tree, "response_types_supported", response_types_supported);
    putList(tree, "subject_types_supported", subject_types_supported);
    putList(tree, "id_token_signing_alg_values_supported", id_token_signing_alg_values_supported);
    tree.put(key("token_endpoint"), token_endpoint);
    tree.put(key("userinfo_endpoint"), userinfo_endpoint);
    putList(tree, "scopes_supported", scopes_supported);
    putList(tree, "grant_types_supported", grant_types_supported);
    putList(tree, "request_object_signing_alg_values_supported", request_object_signing_alg_values_supported);
    putList(tree, "token_endpoint_auth_methods_supported", token_endpoint_auth_methods_supported);
    putList(tree, "claims_supported", claims_supported);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(expiration_date.time_since_epoch());
    tree.put(key("expiration_date"), static_cast<int64_t>(seconds.count()));
    return tree;
}

Configuration Configuration::fromPtree(const ptree& tree)
{
    Configuration c;
    c.issuer = tree.get<std::string>(key("issuer"));
    c.authorization_endpoint = tree.get<std::string>(key("authorization_endpoint"));
    c.jwks_uri = tree.get<std::string>(key("jwks_uri"));
    c.response_types_supported = getList(tree, "response_types_supported");
    c.subject_types_supported = getList(tree, "subject_types_supported");
    c.id_token_signing_alg_values_supported = getList(tree, "id_token_signing_alg_values_supported");
    c.token_endpoint = tree.get<std::string>(key("token_endpoint"));
    c.userinfo_endpoint = tree.get<std::string>(key("userinfo_endpoint"));
    c.scopes_supported = getList(tree, "scopes_supported");
    c.grant_types_supported = getList(tree, "grant_types_supported");
    c.request_object_signing_alg_values_supported = getList(tree, "request_object_signing_alg_values_supported");
    c.token_endpoint_auth_methods_supported = getList(tree, "token_endpoint_auth_methods_supported");
    c.claims_supported = getList(tree, "claims_supported");
    const auto seconds = tree.get_optional<int64_t>(key("expiration_date"));
    c.expiration_date = Clock::time_point(std::chrono::seconds(seconds ? *seconds : 0));
    return c;
}

ConfigurationManager::ConfigurationManager(ManagerSettings settings)
    : settings_(std::move(settings)), discoveryUrl_(settings_.issuer + "/.well-known/openid-configuration")
{}

bool ConfigurationManager::needsReload() const { return !current_ || current_->expiration_date < OAuth2::Utils::now(); }

std::shared_ptr<const Configuration> ConfigurationManager::get() const
{
    Kestrion::LockGuard lock(mutex_);
    if (needsReload()) {
        boost::exception_ptr failure;
        Configuration loaded = loadConfiguration(failure);
        if (!loaded.isValid()) {
            current_.reset();
            Exception::NotFoundError error;
            error << Exception::tag_user_error_message("Unable to acquire openid configuration")
                  << Exception::tag_http_request_url(discoveryUrl_);
            if (failure) error << Exception::tag_nested_exception(failure);
            BOOST_THROW_EXCEPTION(error);
        }
        current_ = std::make_shared<const Configuration>(std::move(loaded));
    }
    return current_;
}

Configuration ConfigurationManager::loadConfiguration() const
{
    boost::exception_ptr failure;
    return loadConfiguration(failure);
}

Configuration ConfigurationManager::loadConfiguration(boost::exception_ptr& failure) const
{
    Configuration result = loadFromCache(settings_.cacheFile);
    const auto now = OAuth2::Utils::now();
    // A cached document without the expected issuer (an empty one included) counts as no document.
    if (result.issuer != settings_.issuer) result = Configuration();
    if (result.expiration_date <= now) {
        if (!result.isValid()) result = settings_.defaultConfiguration;
        result.expiration_date = now + std::chrono::minutes(5);
        try {
            Configuration fetched = fetchConfiguration(discoveryUrl_);
            if (fetched.issuer != settings_.issuer)
                throw std::runtime_error("the discovery document names the issuer \"" + fetched.issuer + "\", not \"" +
                                         settings_.issuer + "\"");
            fetched.expiration_date = OAuth2::Utils::now() + settings_.lifetime;
            result = std::move(fetched);
            saveToCache(result, settings_.cacheFile);
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e, "Error retrieving openID configuration.");
            // The transport's error as it is; a document that did not read as a bad answer with its reason.
            if (dynamic_cast<const Exception::Base*>(&e) != nullptr)
                failure = boost::current_exception();
            else
                failure = boost::copy_exception(Exception::BadResponseError()
                                                << Exception::tag_http_request_url(discoveryUrl_)
                                                << Exception::tag_what_message(e.what()));
        } catch (...) {
            LOG_ERROR("Unknown error while retrieving openID configuration.");
        }
    }
    return result;
}

Configuration ConfigurationManager::fetchConfiguration(const std::string& url)
{
    std::stringstream body;
    NetworkAccess::TransferProgress bounded = [](double, double downloaded, double, double) {
        return downloaded <= static_cast<double>(kMaxDocumentBytes);
    };
    NetworkAccess::DOWNLOAD(NetworkAccess::NullCredentials::Instance(), url, ptree(), body, bounded);
    const std::string text = body.str();
    if (text.size() > kMaxDocumentBytes) throw std::runtime_error("discovery document too large");
    Configuration fetched = Configuration::fromPtree(parseJson(text));
    checkEndpoints(fetched);
    return fetched;
}

Configuration ConfigurationManager::loadFromCache(const std::string& cachePath)
{
    Configuration result;
    if (cachePath.empty()) return result;
    try {
        std::string text;
        const std::error_code error = Kestrion::File::ReadWholeFile(utf8Path(cachePath), text, kMaxDocumentBytes);
        if (error == std::errc::no_such_file_or_directory) return result;
        if (error) throw std::system_error(error, cachePath);
        if (text.empty()) return result;
        result = Configuration::fromPtree(parseJson(text));
        checkEndpoints(result);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Error reading openID configuration file");
        result = Configuration();
    } catch (...) {
        LOG_ERROR("Unknown error while reading openID configuration file");
        result = Configuration();
    }
    return result;
}

void ConfigurationManager::saveToCache(const Configuration& configuration, const std::string& cachePath)
{
    if (cachePath.empty()) return;
    try {
        const boost::filesystem::path path = utf8Path(cachePath);
        if (path.has_parent_path()) Kestrion::File::CreateOwnerOnlyFolderOrThrow(path.parent_path());
        std::ostringstream text;
        json_parser::write_json(text, configuration.toPtree(), true);
        if (const std::error_code error = Kestrion::File::ReplaceAtomically(path, text.str()))
            throw std::system_error(error, cachePath);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Error writing openID configuration file");
    } catch (...) {
        LOG_ERROR("Unknown error while writing openID configuration file");
    }
}

} // namespace OpenId
