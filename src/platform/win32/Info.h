// Windows system information: user folders, paths the narrow interfaces cannot open, the true OS version,
// memory use, the process's DPI awareness and the debugger query.
#pragma once
#include "compat/win32/windows_api.h"
#include "platform/win32/DynamicLibrary.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Info {

// The path, or its short (8.3) form when its narrow form cannot be opened (logged at INFO).
boost::filesystem::path sanitize(const boost::filesystem::path& path);
// The user's roaming / local application-data folder, sanitised; empty when the system gives none.
boost::filesystem::path appDataPath();
boost::filesystem::path localAppDataPath();

// The running OS version: ntdll's RtlGetVersion when it resolves (the true version), else GetVersionExW.
OSVERSIONINFOW osVersionInfo();
// "major.minor.build " followed by the service-pack text (the text ends with the space when there is none).
std::string osVersion();
bool isOSVersionAtLeast(unsigned major, unsigned minor);
// Process and system memory figures in bytes, one line.
std::string memoryInfo();
bool isDebuggerPresent();

// shcore's DPI functions, resolved by one load.
struct ShcoreLibrary {
    ShcoreLibrary();
    DynamicLibrary library;
    decltype(&GetProcessDpiAwareness)& getProcessDpiAwareness;
    decltype(&SetProcessDpiAwareness)& setProcessDpiAwareness;
    decltype(&GetDpiForMonitor)& getDpiForMonitor;
};

// Sets the process's DPI awareness from the command line ("/lowdpi", "/systemdpi", "/dpi"), or system
// awareness for an unaware process, through the given library; every step is logged at INFO.
void selectDpiAwareness(ShcoreLibrary& shcore);
// The same selection on this source's own shcore library.
void dpiAwareness();

} // namespace Info
