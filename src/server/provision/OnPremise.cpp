#include "server/provision/OnPremise.h"

#include "core/FileIO.h"
#include "core/Log.h"
#include "server/EndpointText.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "server/provision/EnterpriseProfile.h"
#include "server/provision/ProvisionFiles.h"
#include "storage/Storage.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include <fstream>

namespace core::provision::onpremise {
namespace {

namespace fs = boost::filesystem;

constexpr const char* kServerIdFile = "server.id";
constexpr const char* kLastServerIdFile = "server.id.last";
constexpr const char* kProfileFile = "server.profile";
// "?file=" may name another provisioning page; so many levels are followed at most.
constexpr int kMaxInstallDepth = 8;

// The server key of an end point, or empty (reported) when it is not a folder name.
std::string serverKeyOf(const std::string& endPoint)
{
    const std::string key = Kestrion::Server::DomainOf(endPoint);
    if (Kestrion::Storage::IsValidServerKey(key)) return key;
    LOG_ERROR("Refused the server key '" << key << "': not a folder name");
    return "";
}

// The "server_id" of a server id file: empty when the file is missing, damaged when it holds no valid key.
std::string readServerId(const std::string& name, bool& damaged)
{
    damaged = false;
    const std::string path = dataPath(name);
    boost::system::error_code error;
    if (!fs::exists(path, error)) return "";
    nlohmann::json document;
    if (readJsonFile(document, path) && document.is_object()) {
        const auto member = document.find("server_id");
        if (member != document.end() && member->is_string() &&
            Kestrion::Storage::IsValidServerKey(member->get<std::string>()))
            return member->get<std::string>();
    }
    damaged = true;
    return "";
}

// Records the key as the installed deployment: the profile first, then "server.id", each replaced atomically.
void installAs(const std::string& key, const std::function<void(const fs::path&)>& writeProfile)
{
    Kestrion::File::CreateOwnerOnlyFolderOrThrow(dataPath(Kestrion::Storage::ServerDirectory(key)));
    writeProfile(serverDataPath(key, kProfileFile));
    if (!writeJsonFile(nlohmann::json{{"server_id", key}}, dataPath(kServerIdFile)))
        throw std::runtime_error("cannot write " + std::string(kServerIdFile));
}

bool install(const std::string& text, int depth)
{
    if (text.size() > EndpointText::kMaxUrlLength) {
        LOG_ERROR("Refused a provisioning text of " << text.size() << " bytes: longer than "
                                                    << EndpointText::kMaxUrlLength);
        LOG_AUDIT("(ONPREMISE_INVALID) "
                  << "Invalid provisioning file: " << text.substr(0, 256));
        return false;
    }
    if (boost::starts_with(text, "file://")) return install_provisioning_file(fs::path(text.substr(7)));

    const auto page = EndpointText::ParseProvisioningPage(text);
    if (!page) {
        if (boost::starts_with(text, "http")) return download_and_install(text);
        return install_provisioning_file(fs::path(text));
    }
    if (!page->file.empty()) {
        if (depth >= kMaxInstallDepth) {
            LOG_AUDIT("(ONPREMISE_INVALID) "
                      << "Invalid provisioning file: " << text);
            return false;
        }
        return install(page->file, depth + 1);
    }
    const std::string& scheme = page->scheme;
    const std::string& host = page->host;
    return download_and_install((boost::starts_with(scheme, "http") ? scheme : std::string("https")) + "://" + host +
                                "/api/v1/provisioning");
}

} // namespace

void from_json(const nlohmann::json& json, KeyPair& pair)
{
    json.at("key").get_to(pair.key);
    json.at("secret").get_to(pair.secret);
}

void from_json(const nlohmann::json& json, ProfileEntry& entry)
{
    json.at("type").get_to(entry.type);
    json.at("server").get_to(entry.server);
    json.at("account").get_to(entry.account);
}

void from_json(const nlohmann::json& json, Profile& profile)
{
    json.at("end_point").get_to(profile.endPoint);
    json.at("profiles").get_to(profile.entries);
}

bool install(const std::string& urlOrPath) { return install(urlOrPath, 0); }

Profile load(const fs::path& path)
{
    try {
        nlohmann::json document;
        if (!readEncryptedJsonFile(document, path)) return Profile();
        return document.get<Profile>();
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to load profile");
        return Profile();
    }
}

bool install_provisioning_file(const fs::path& path)
{
    boost::system::error_code error;
    if (!fs::exists(path, error)) {
        LOG_AUDIT("(ONPREMISE_MISSING) "
                  << "Missing provisioning file: " << path.string());
        return false;
    }
    const Profile profile = load(path);
    const std::string key = profile.endPoint.empty() || profile.entries.empty() ? "" : serverKeyOf(profile.endPoint);
    if (key.empty()) {
        LOG_AUDIT("(ONPREMISE_INVALID) "
                  << "Invalid provisioning file: " << path.string());
        return false;
    }
    try {
        std::string content;
        if (const std::error_code readError = Kestrion::File::ReadWholeFile(path, content, kMaxFileBytes))
            throw std::system_error(readError, path.string());
        installAs(key, [&content](const fs::path& target) {
            if (const std::error_code writeError = Kestrion::File::ReplaceAtomically(target, content))
                throw std::system_error(writeError, target.string());
        });
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Could not install profile");
        LOG_AUDIT("(ONPREMISE_FAILED) "
                  << "Provisioning file install failed: " << path.string());
        return false;
    }
    LOG_AUDIT("(ONPREMISE_INSTALL) "
              << "Provisioning file installed: " << path.string());
    return true;
}

bool install_enterprise_profile()
{
    nlohmann::json member;
    if (!enterprise::section("on_premise", member)) return false;
    Profile profile;
    try {
        profile = member.get<Profile>();
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to load profile");
    }
    const std::string key = profile.endPoint.empty() || profile.entries.empty() ? "" : serverKeyOf(profile.endPoint);
    if (key.empty()) {
        LOG_AUDIT("(ONPREMISE_INVALID) "
                  << "Invalid onpremise profile in enterprise profile");
        return false;
    }
    try {
        installAs(key, [&member](const fs::path& target) {
            if (!writeEncryptedJsonFile(member, target)) throw std::runtime_error("cannot write " + target.string());
        });
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Could not install profile");
        LOG_AUDIT("(ONPREMISE_FAILED) "
                  << "On-premise from enterprise install failed");
        return false;
    }
    LOG_AUDIT("(ONPREMISE_INSTALL) "
              << "On-permise from enterprise profile installed");
    return true;
}

void installPending()
{
    if (enterprise::hasProfile()) {
        install_enterprise_profile();
        return;
    }
    const fs::path pending = dataPath(kProfileFile);
    boost::system::error_code error;
    if (fs::exists(pending, error) && install_provisioning_file(pending)) fs::remove(pending, error);
}

std::string serverId()
{
    bool damaged = false;
    std::string key = readServerId(kServerIdFile, damaged);
    if (!damaged) return key;
    LOG_ERROR("The server id file '" << kServerIdFile << "' holds no server key");
    LOG_AUDIT("(ONPREMISE_INVALID) "
              << "Invalid server id file: " << dataPath(kServerIdFile));
    key = readServerId(kLastServerIdFile, damaged);
    if (!key.empty()) LOG_INFO("Using the last applied deployment '" << key << "'");
    return key;
}

bool apply(Kestrion::Server& server)
{
    try {
        installPending();
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Could not install the pending profile");
    }
    const std::string key = serverId();
    if (key.empty()) return false;
    if (!apply_provisioning_file(serverDataPath(key, kProfileFile), server)) return false;

    bool damaged = false;
    if (readServerId(kLastServerIdFile, damaged) != key &&
        !writeJsonFile(nlohmann::json{{"server_id", key}}, dataPath(kLastServerIdFile)))
        LOG_ERROR("Could not record the applied deployment in '" << kLastServerIdFile << "'");
    return true;
}

bool apply_provisioning_file(const fs::path& path, Kestrion::Server& server)
{
    const Profile profile = load(path);
    const std::string type = server.provisioningType();
    for (const ProfileEntry& entry : profile.entries) {
        if (entry.type != type) continue;
        LOG_AUDIT("(PROVISION) "
                  << "Provisioned to " << profile.endPoint << " (" << entry.type << ")");
        server.SetEndpoint(profile.endPoint);
        server.SetApplicationCredentials(entry.server.key, entry.server.secret);
        server.SetOpenIdClient(entry.account.key, entry.account.secret);
        return true;
    }
    return false;
}

bool download_and_install(const std::string& url)
{
    if (!boost::istarts_with(url, "https://")) {
        LOG_ERROR("Refused to download a provisioning file without https: " << url);
        LOG_AUDIT("(ONPREMISE_FAILED) "
                  << "Unable to download provisioning file: " << url);
        return false;
    }
    const fs::path file = tempFilePath();
    boost::system::error_code error;
    try {
        Kestrion::File::CreateOwnerOnlyFolderOrThrow(file.parent_path());
        std::ofstream output(file.string(), std::ios::binary | std::ios::trunc);
        if (!output) return false;
        NetworkAccess::TransferProgress bounded = [](double, double downloaded, double, double) {
            return downloaded <= static_cast<double>(kMaxFileBytes);
        };
        NetworkAccess::DOWNLOAD(NetworkAccess::NullCredentials::Instance(), url, NetworkAccess::ptree(), output,
                                bounded);
        output.close();
        if (!output) throw std::runtime_error("cannot write " + file.string());
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to download provisioning file:" << url);
        LOG_AUDIT("(ONPREMISE_FAILED) "
                  << "Unable to download provisioning file: " << url);
        fs::remove(file, error);
        return false;
    }
    LOG_AUDIT("(ONPREMISE_DOWNLOAD) "
              << "Downloaded provisiong file: " << url);
    const bool installed = install_provisioning_file(file);
    fs::remove(file, error);
    return installed;
}

} // namespace core::provision::onpremise
