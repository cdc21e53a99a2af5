#include "DataFolder.h"

#include "platform/DataFolderLock.h"

std::shared_ptr<Kestrion::File::FileLock> takeDataFolder(const boost::filesystem::path& dataFolder)
{
    Kestrion::File::CreateKeptFolderOrThrow(dataFolder);
    std::shared_ptr<Kestrion::File::FileLock> held = Kestrion::HoldDataFolder(dataFolder, "");
    Kestrion::File::CreateOwnerOnlyFolderOrThrow(dataFolder / "logs"); // where the platform puts the log
    return held;
}
