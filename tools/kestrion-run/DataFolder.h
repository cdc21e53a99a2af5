// The data folder as a run takes it: refused, with its name and why, unless it and its "logs" folder belong to
// this user and no one else may write into them, before anything is written there.
#pragma once
#include <boost/filesystem/path.hpp>

// Throws when the folder is refused.
void takeDataFolder(const boost::filesystem::path& dataFolder);
