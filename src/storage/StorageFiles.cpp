#include "storage/StorageFiles_implementation.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace Kestrion::storage_files {

} // namespace Kestrion::storage_files

namespace Kestrion {

bool Storage::WriteText(const std::string& storageName, const std::string& text)
{
    const boost::filesystem::path file = Platform::Instance().GetStoragePath(storageName);
    File::CreateOwnerOnlyFolderOrThrow(file.parent_path());
    if (const std::error_code error = File::ReplaceAtomically(file, text)) {
        LOG_ERROR("Unable to replace " << storageName << ": " << error.message());
        return false;
    }
    LOG_DEBUG(storageName << " wrote " << text.size() << " bytes");
    return true;
}

} // namespace Kestrion

namespace Kestrion::storage_files {

void removeStaleTemporaries(const std::string& storageName)
{
    std::error_code error;
    if (const size_t removed = File::RemoveStaleTemporaries(Platform::Instance().GetStoragePath(storageName), error))
        LOG_INFO("Removed " << removed << " temporary files of interrupted saves of " << storageName);
    if (error)
        LOG_ERROR("Unable to remove the temporary files of interrupted saves of " << storageName << ": "
                                                                                  << error.message());
}

void SetAside::Add(const std::string& storageName)
{
    Platform& platform = Platform::Instance();
    const std::string stamp = boost::posix_time::to_iso_string(Clock::Now());
    std::string target = storageName + "." + stamp + ".corrupt";
    for (int n = 1; platform.StorageFileExists(target); ++n)
        target = storageName + "." + stamp + "-" + std::to_string(n) + ".corrupt";
    platform.RenameStorageFile(storageName, target);
    files_.push_back(target);
}

void SetAside::Settle(bool delivered)
{
    Platform& platform = Platform::Instance();
    for (const std::string& file : files_) {
        if (!delivered) {
            LOG_INFO("Kept " << file << " until a report about it is delivered");
            continue;
        }
        try {
            platform.DeleteStorageFile(file);
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e, "Unable to remove " << file);
        }
    }
    files_.clear();
}

} // namespace Kestrion::storage_files
