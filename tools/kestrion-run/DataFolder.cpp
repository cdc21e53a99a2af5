#include "DataFolder.h"

#include "core/FileIO.h"

void takeDataFolder(const boost::filesystem::path& dataFolder)
{
    Kestrion::File::CreateOwnerOnlyFolderOrThrow(dataFolder);
    Kestrion::File::CreateOwnerOnlyFolderOrThrow(dataFolder / "logs"); // where the platform puts the log
}
