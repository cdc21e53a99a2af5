// The data folder as a run takes it: refused, with its name and why, unless it and its "logs" folder belong to
// this user and no one else may write into them, and held for this run alone, before anything is written there.
#pragma once
#include "core/FileIO.h"

#include <boost/filesystem/path.hpp>

#include <memory>

// Throws when the folder is refused or another run holds it; the hold lasts while the result lives.
std::shared_ptr<Kestrion::File::FileLock> takeDataFolder(const boost::filesystem::path& dataFolder);
