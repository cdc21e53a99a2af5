// Package identity of the desktop model's processes ("kernel32.dll": GetPackageId, GetPackageFullName).
#include "compat/win32/api/kernel.h"
#include "compat/win32/api/process.h"
#include "compat/win32/api/version.h"
#include "compat/win32/desktop/modules.h"
#include "compat/win32/desktop/versions.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/kernel_object.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct Packages {
    std::mutex mutex;
    std::unordered_map<DWORD, compat::desktop::PackageIdentity> byProcess;
};
Packages& packages()
{
    static Packages* p = new Packages;
    return *p;
}

void resetPackages()
{
    auto& p = packages();
    std::lock_guard lock(p.mutex);
    p.byProcess.clear();
}

// Looks up the package of the process behind the handle; the error code when there is none.
LONG packageOf(HANDLE process, compat::desktop::PackageIdentity& package)
{
    DWORD processId = 0;
    if (process == GetCurrentProcess()) {
        processId = GetCurrentProcessId();
    } else {
        if (!compat::lookupHandle(process)) return ERROR_INVALID_HANDLE;
        processId = GetProcessId(process);
        if (processId == 0) return ERROR_INVALID_HANDLE;
    }
    auto& p = packages();
    std::lock_guard lock(p.mutex);
    auto it = p.byProcess.find(processId);
    if (it == p.byProcess.end()) return APPMODEL_ERROR_NO_PACKAGE;
    package = it->second;
    return ERROR_SUCCESS;
}

const wchar_t* architectureName(uint32_t architecture)
{
    switch (architecture) {
    case 0: return L"x86";
    case 5: return L"arm";
    case 9: return L"x64";
    case 11: return L"neutral";
    case 12: return L"arm64";
    default: return L"unknown";
    }
}

[[maybe_unused]] const bool registered = [] {
    compat::registerReset(&resetPackages);
    compat::registerModuleExports(
        "kernel32.dll",
        {{"GetPackageId", compat::asProc(&GetPackageId)}, {"GetPackageFullName", compat::asProc(&GetPackageFullName)}});
    return true;
}();

} // namespace

LONG GetPackageId(HANDLE process, uint32_t* bufferLength, BYTE* buffer)
{
    if (compat::shouldFail("GetPackageId")) return static_cast<LONG>(GetLastError());
    if (bufferLength == nullptr) return ERROR_INVALID_PARAMETER;
    compat::desktop::PackageIdentity package;
    if (LONG error = packageOf(process, package); error != ERROR_SUCCESS) return error;

    const std::wstring* strings[] = {&package.name, &package.publisher, &package.resourceId, &package.publisherId};
    size_t needed = sizeof(PACKAGE_ID);
    for (const auto* s : strings) needed += (s->size() + 1) * sizeof(WCHAR);
    if (buffer == nullptr || *bufferLength < needed) {
        *bufferLength = static_cast<uint32_t>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    *bufferLength = static_cast<uint32_t>(needed);

    PACKAGE_ID id{};
    id.processorArchitecture = package.processorArchitecture;
    id.version.Major = package.major;
    id.version.Minor = package.minor;
    id.version.Build = package.build;
    id.version.Revision = package.revision;
    BYTE* at = buffer + sizeof(PACKAGE_ID);
    LPWSTR* fields[] = {&id.name, &id.publisher, &id.resourceId, &id.publisherId};
    for (size_t i = 0; i < 4; ++i) {
        const std::wstring& s = *strings[i];
        // A field without text is a null pointer, as for the resource id of most packages.
        if (s.empty() && i == 2) {
            *fields[i] = nullptr;
        } else {
            *fields[i] = reinterpret_cast<LPWSTR>(at);
        }
        std::memcpy(at, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
        at += (s.size() + 1) * sizeof(WCHAR);
    }
    std::memcpy(buffer, &id, sizeof id);
    return ERROR_SUCCESS;
}

LONG GetPackageFullName(HANDLE process, uint32_t* packageFullNameLength, LPWSTR packageFullName)
{
    if (compat::shouldFail("GetPackageFullName")) return static_cast<LONG>(GetLastError());
    if (packageFullNameLength == nullptr) return ERROR_INVALID_PARAMETER;
    compat::desktop::PackageIdentity package;
    if (LONG error = packageOf(process, package); error != ERROR_SUCCESS) return error;
    const std::wstring fullName = package.name + L"_" + std::to_wstring(package.major) + L"." +
        std::to_wstring(package.minor) + L"." + std::to_wstring(package.build) + L"." +
        std::to_wstring(package.revision) + L"_" + architectureName(package.processorArchitecture) + L"_" +
        package.resourceId + L"_" + package.publisherId;
    const size_t needed = fullName.size() + 1;
    if (packageFullName == nullptr || *packageFullNameLength < needed) {
        *packageFullNameLength = static_cast<uint32_t>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    *packageFullNameLength = static_cast<uint32_t>(needed);
    std::memcpy(packageFullName, fullName.c_str(), needed * sizeof(WCHAR));
    return ERROR_SUCCESS;
}

namespace compat::desktop {

void setProcessPackage(DWORD processId, const PackageIdentity& package)
{
    auto& p = packages();
    std::lock_guard lock(p.mutex);
    p.byProcess[processId] = package;
}

void clearProcessPackage(DWORD processId)
{
    auto& p = packages();
    std::lock_guard lock(p.mutex);
    p.byProcess.erase(processId);
}

} // namespace compat::desktop
