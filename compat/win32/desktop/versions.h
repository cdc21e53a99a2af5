// Version resources of files and package identities of processes in the desktop model.
#pragma once
#include "compat/win32/api/types.h"

#include <string>
#include <utility>
#include <vector>

namespace compat::desktop {

// Gives the file (its path, compared without regard to case) a version string in the string table
// (e.g. L"040904E4" for US English, code page 1252). Entries keep the order they were set in.
void setVersionString(const std::wstring& file, const std::wstring& table, const std::wstring& name,
                      const std::wstring& value);
// The \VarFileInfo\Translation entries: language and code page, in table order.
void setVersionTranslations(const std::wstring& file, const std::vector<std::pair<WORD, WORD>>& translations);
// Adds that many bytes of padding at this point of the resource (to make it large).
void addVersionPadding(const std::wstring& file, DWORD bytes);
void removeVersionResource(const std::wstring& file);

struct PackageIdentity {
    std::wstring name{};
    std::wstring publisher = L"CN=Publisher";
    WORD major = 0, minor = 0, build = 0, revision = 0;
    uint32_t processorArchitecture = 9; // x64
    std::wstring resourceId{};
    std::wstring publisherId = L"8wekyb3d8bbwe";
};
// Gives the process package identity (GetPackageId, GetPackageFullName); without it they answer
// APPMODEL_ERROR_NO_PACKAGE.
void setProcessPackage(DWORD processId, const PackageIdentity& package);
void clearProcessPackage(DWORD processId);

} // namespace compat::desktop
