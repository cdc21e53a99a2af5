// The storage's reports about damaged or recovered files, sent as error reports.
#pragma once

namespace Kestrion {

// Installs the maker of the storage's reports (StorageReport::SetMaker); UninstallStorageErrorReports puts the
// logging one back.
void InstallStorageErrorReports();
void UninstallStorageErrorReports();

} // namespace Kestrion
