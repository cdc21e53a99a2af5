#include "platform/DataFolderLock.h"

#include <boost/filesystem/exception.hpp>

namespace Kestrion {

std::shared_ptr<File::FileLock> HoldDataFolder(const boost::filesystem::path& dataDir, const std::string& prefix)
{
    const std::string name = prefix.empty() ? std::string("kestrion") : prefix + "_kestrion";
    std::shared_ptr<File::FileLock> lock = File::HoldProcessWide(dataDir / name); // locks "<name>.lock"
    const std::error_code error = lock->error();
    if (error == std::errc::resource_unavailable_try_again)
        throw DataFolderInUseError("the data folder " + dataDir.string() + " is in use by another run (it holds " +
                                   (dataDir / (name + ".lock")).string() +
                                   "); stop that run first, or give this one another data folder");
    if (error)
        throw boost::filesystem::filesystem_error("Cannot lock the data folder", dataDir / (name + ".lock"),
                                                  boost::system::error_code(error.value(),
                                                                            boost::system::generic_category()));
    return lock;
}

} // namespace Kestrion
