// The data folder as a run takes it: refused, with its name and why, unless it and its "logs" folder belong to
// this user, no one else may write into them and no one else may replace the folder (through a folder above it),
// and held for this run alone, before anything is written there.
#pragma once
#include "core/FileIO.h"

#include <boost/filesystem/path.hpp>

#include <memory>

// Throws when the folder is refused or another run holds it; the hold lasts while the result lives.
std::shared_ptr<Kestrion::File::FileLock> takeDataFolder(const boost::filesystem::path& dataFolder);
