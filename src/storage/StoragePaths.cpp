#include "storage/StoragePaths.h"

#include "core/Log.h"
#include "platform/Platform.h"

#include <boost/filesystem/operations.hpp>

namespace Kestrion {
namespace {

bool lexicallyConfined(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

} // namespace

bool IsInsideDataFolder(const std::string& storageName)
{
    namespace fs = boost::filesystem;
    if (!lexicallyConfined(storageName)) return false;
    Platform& platform = Platform::Instance();
    boost::system::error_code error;
    const fs::path root = fs::weakly_canonical(platform.GetDataFolder(), error);
    if (error) return false;
    const fs::path target = fs::weakly_canonical(platform.GetStoragePath(storageName), error);
    if (error) return false;
    const fs::path relative = target.lexically_relative(root);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

void DeleteConfinedStorageFile(const std::string& storageName, const char* what)
{
    if (storageName.empty()) return;
    if (!IsInsideDataFolder(storageName)) {
        LOG_ERROR("Refused to remove the " << what << " '" << storageName << "': outside the data folder");
        return;
    }
    Platform::Instance().DeleteStorageFile(storageName);
}

} // namespace Kestrion
