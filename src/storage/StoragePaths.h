// Names of files that records point at (screenshots, thumbnails, attachments), checked before the store
// removes them: only names that stay inside the platform's data folder are accepted.
#pragma once
#include <string>

namespace Kestrion {

// True for a relative name without "..", drive or root that, with links resolved, lies below the data folder.
bool IsInsideDataFolder(const std::string& storageName);
// Removes the named file when it lies inside the data folder; a name that leaves it is refused with an error
// line. A missing file is no error; a file that cannot be removed throws.
void DeleteConfinedStorageFile(const std::string& storageName, const char* what);

} // namespace Kestrion
