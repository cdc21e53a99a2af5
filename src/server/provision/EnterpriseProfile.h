// The enterprise profile: an encrypted JSON document installed from a file and kept in memory for the life of
// the process. Provisioning reads its "on_premise" member. A profile that is null, an empty object or an empty
// array counts as absent. The value is guarded by a mutex, so a host may install one from any thread.
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace core::provision::enterprise {

// True when the file was read and became the current profile; the previous one stays otherwise.
bool install(const std::string& path);
// Installs the first folder's "enterprise.profile" that reads; each folder ends with its separator.
bool installFromFolders(const std::vector<std::string>& folders);
bool hasProfile();
// True and a copy of the member when the profile is an object holding it; the value is untouched otherwise.
bool section(const std::string& name, nlohmann::json& value);

} // namespace core::provision::enterprise
