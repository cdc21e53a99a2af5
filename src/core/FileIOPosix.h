// Internal to the POSIX file seam (FileIO_posix.cpp and FileIOFolders_posix.cpp): what both halves use.
#pragma once
#if !defined(_WIN32)
#include <boost/filesystem/path.hpp>

#include <string>
#include <system_error>

namespace Kestrion::File::posix {

// errno as an error code.
std::error_code lastError();
// The folder holding the file ("." for a bare name).
std::string folderOf(const boost::filesystem::path& file);
// Flushes the folder's entries (a rename into it) to disk. A file system that cannot flush a folder at all
// (EINVAL, ENOTSUP) has nothing to flush; any other failure means the entry may not survive a power cut.
std::error_code syncFolder(const std::string& folder);

} // namespace Kestrion::File::posix
#endif
