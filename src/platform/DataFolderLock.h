// The data folder's lock: "kestrion.lock" (or "<prefix>_kestrion.lock") in the folder, held by the process that
// keeps the folder's clean-shutdown marker, from before the marker is looked at until the platform ends. A
// second process on the folder would take the live run for a crash; it is refused before it writes anything.
#pragma once
#include "core/FileIO.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace Kestrion {

// The folder is held by another process; the text names the folder and what to do.
class DataFolderInUseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes the folder's lock without waiting, or shares this process's hold of it. Throws DataFolderInUseError
// when another process holds it, boost::filesystem::filesystem_error when the lock file cannot be opened.
std::shared_ptr<File::FileLock> HoldDataFolder(const boost::filesystem::path& dataDir, const std::string& prefix);

} // namespace Kestrion
