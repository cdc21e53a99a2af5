// Provisioning's files: JSON documents as plain files or sealed as a compact JWE with the provisioning key
// (ServerDeployment::ProvisioningKey), and the paths provisioning uses inside the data folder. None of these
// creates folders; callers create the parents they need.
#pragma once
#include <nlohmann/json.hpp>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace core::provision {

// The largest file either reader accepts; a longer one is refused before it is read.
inline constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

// True when the file opened and began with a JSON value (anything after it is not examined); false otherwise,
// with nothing raised.
bool readJsonFile(nlohmann::json& value, const boost::filesystem::path& path);
// Writes the compact JSON text, replacing the file atomically (owner-only); false when that fails.
bool writeJsonFile(const nlohmann::json& value, const boost::filesystem::path& path);

// False when the file cannot be opened; otherwise true, or raises: a file too long, a malformed token, a key that
// does not load, a token that does not decrypt, a payload that is not JSON.
bool readEncryptedJsonFile(nlohmann::json& value, const boost::filesystem::path& path);
// Seals the compact JSON text and replaces the file atomically (owner-only); false when the file cannot be
// written. Raises when the key does not load or the document cannot be sealed (longer than a token carries).
bool writeEncryptedJsonFile(const nlohmann::json& value, const boost::filesystem::path& path);

// A new unique file name in the folder "Temp" of the data folder.
std::string tempFilePath();
// The platform's storage path of the relative path, as UTF-8 text.
std::string dataPath(const std::string& relative);
// dataPath of "data/" + key + "/" + name.
std::string serverDataPath(const std::string& serverKey, const std::string& name);

} // namespace core::provision
