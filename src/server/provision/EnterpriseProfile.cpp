#include "server/provision/EnterpriseProfile.h"

#include "core/Log.h"
#include "core/RankedMutex.h"
#include "server/provision/ProvisionFiles.h"

#include <boost/filesystem/operations.hpp>

#include <mutex>

namespace core::provision::enterprise {
namespace {

Kestrion::RankedMutex<> profileMutex{Kestrion::LockRank::EnterpriseProfile};
nlohmann::json currentProfile;

} // namespace

bool install(const std::string& path)
{
    try {
        nlohmann::json profile;
        if (!readEncryptedJsonFile(profile, boost::filesystem::path(path))) return false;
        {
            Kestrion::LockGuard lock(profileMutex);
            currentProfile = std::move(profile);
        }
        LOG_AUDIT("(ENTERPRISE_INSTALL) "
                  << "Enterprise profile installed: " << path);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to load profile");
        LOG_AUDIT("(ENTERPRISE_FAILED) "
                  << "Enterprise profile invalid: " << path);
        return false;
    }
}

bool installFromFolders(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        const boost::filesystem::path file = boost::filesystem::path(folder + "enterprise.profile");
        boost::system::error_code error;
        if (boost::filesystem::exists(file, error) && install(file.string())) return true;
    }
    return false;
}

bool hasProfile()
{
    Kestrion::LockGuard lock(profileMutex);
    return !currentProfile.empty();
}

bool section(const std::string& name, nlohmann::json& value)
{
    Kestrion::LockGuard lock(profileMutex);
    if (!currentProfile.is_object()) return false;
    const auto member = currentProfile.find(name);
    if (member == currentProfile.end()) return false;
    value = *member;
    return true;
}

} // namespace core::provision::enterprise
