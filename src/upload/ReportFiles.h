// Files that error reports carry beside the logs: the settings with their secrets taken out, and an online copy
// of an SQLite database.
#pragma once
#include <string>

namespace Kestrion {

// "settings.json" of the data folder as JSON text in which the value of every member whose name holds "token",
// "password", "secret", "key", "auth" or "credential" (any case) is "[redacted]"; empty when the file is
// missing, too large, too deep or not JSON.
std::string RedactedSettings(const std::string& storageName = "settings.json");

// Copies the database (storage path) with SQLite's backup interface, the source opened read-only; the storage
// path of the copy under "Temp", or empty when there is no database or it cannot be copied (logged).
std::string copy_database(const std::string& storageName);

// Removes what reports left in the data folder's "Temp" (their folders, database copies) longer than a day ago:
// a report that was never sent leaves its folder behind. Run at start-up.
void RemoveStaleReportFiles();

} // namespace Kestrion
