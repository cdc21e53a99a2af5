// Internal to the stand-in: the user's home and XDG base folders.
#pragma once
#include <string>

namespace compat {

// $HOME, else the password database's home folder, else /tmp.
std::string homeFolder();
// An XDG base folder: the variable when it holds an absolute path, else the fallback below the home folder.
std::string xdgFolder(const char* variable, const char* fallback);
// Creates the folder and its missing parents with mode 0700; true when it exists afterwards.
bool makeFolders(const std::string& path);

} // namespace compat
