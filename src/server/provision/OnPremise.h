// On-premise provisioning: a provisioning file (an encrypted JSON file) names a self-hosted deployment's API end
// point and, per client type, its application credentials and OpenID client. It is installed into the data
// folder from a path, a "file://" URL, a deployment's provisioning page or an https download, and applied to the
// REST client whenever the client initialises its end point.
//
// Installed state: "server.id" ({"server_id": key}) names the server's folder "data/" + key + "/", which holds
// the installed "server.profile". A failed install leaves both as they were, so the previous deployment stays.
// Each successful apply records its key in "server.id.last", the deployment used when "server.id" is damaged.
#pragma once
#include <nlohmann/json.hpp>

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace Kestrion {
class Server;
}

namespace core::provision::onpremise {

struct KeyPair {
    std::string key;
    std::string secret;
};

struct ProfileEntry {
    std::string type;
    KeyPair server; // application token and secret
    KeyPair account; // OpenID client id and secret
};

struct Profile {
    std::string endPoint;
    std::vector<ProfileEntry> entries;
};

// Every key is required with its type (the library's errors otherwise); extra keys are ignored.
void from_json(const nlohmann::json& json, KeyPair& pair);
void from_json(const nlohmann::json& json, ProfileEntry& entry);
void from_json(const nlohmann::json& json, Profile& profile);

// Installs from a "file://" URL, a provisioning page ("https://host/provision", optionally "?file=" + what to
// install), an https URL of the file itself, or a local path. True when a profile was installed.
bool install(const std::string& urlOrPath);
// Installs what is pending, then applies the installed profile to the client; true when an entry of the client's
// type was applied. Nothing raises out of it: damaged state is reported and the last good deployment used.
bool apply(Kestrion::Server& server);

// An empty profile when the file cannot be read (reported when it exists but is damaged).
Profile load(const boost::filesystem::path& path);
bool apply_provisioning_file(const boost::filesystem::path& path, Kestrion::Server& server);
// The key recorded in "server.id"; empty when there is none or it is damaged (reported).
std::string serverId();
bool install_provisioning_file(const boost::filesystem::path& path);
bool install_enterprise_profile();
void installPending();
// https only; the body is bounded by the readers' file limit.
bool download_and_install(const std::string& url);

} // namespace core::provision::onpremise
