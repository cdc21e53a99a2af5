#include "platform/win32/Info.h"

#include "core/Log.h"
#include "core/StringUtil.h"

#include <cstring>
#include <type_traits>
#include <sstream>

namespace Info {

namespace {

// The run-time libraries of these functions: function-local statics, built at program start.
using RtlGetVersionType = NTSTATUS WINAPI(PRTL_OSVERSIONINFOW);
struct NtdllLibrary {
    NtdllLibrary() : library("ntdll.dll", nullptr), rtlGetVersion(library.resolve<RtlGetVersionType>("RtlGetVersion"))
    {}
    DynamicLibrary library;
    RtlGetVersionType*& rtlGetVersion;
};

NtdllLibrary& ntdll()
{
    static NtdllLibrary library;
    return library;
}

ShcoreLibrary& shcore()
{
    static ShcoreLibrary library;
    return library;
}

const bool builtAtStart = (ntdll(), shcore(), true);

boost::filesystem::path folderPath(int csidl)
{
    WCHAR buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_DEFAULT, buffer))) {
        LOG_ERROR("The system has no folder " << csidl);
        return boost::filesystem::path();
    }
    return sanitize(boost::filesystem::path(std::wstring(buffer)));
}

} // namespace

ShcoreLibrary::ShcoreLibrary()
    : library("shcore.dll", nullptr),
      getProcessDpiAwareness(
          library.resolve<std::remove_pointer_t<decltype(&GetProcessDpiAwareness)>>("GetProcessDpiAwareness")),
      setProcessDpiAwareness(
          library.resolve<std::remove_pointer_t<decltype(&SetProcessDpiAwareness)>>("SetProcessDpiAwareness")),
      getDpiForMonitor(library.resolve<std::remove_pointer_t<decltype(&GetDpiForMonitor)>>("GetDpiForMonitor"))
{}

boost::filesystem::path sanitize(const boost::filesystem::path& path)
{
    if (GetFileAttributesA(path.string().c_str()) != INVALID_FILE_ATTRIBUTES) return path;
    WCHAR buffer[MAX_PATH] = {};
    DWORD length = GetShortPathNameW(path.wstring().c_str(), buffer, MAX_PATH);
    // Without a short form the path stays as it is: nothing better can be offered.
    if (length == 0 || length >= MAX_PATH) return path;
    boost::filesystem::path shortPath(std::wstring(buffer, length));
    LOG_INFO("Issues accessing path: " << path << ", swithcing to short form: " << shortPath);
    return shortPath;
}

boost::filesystem::path appDataPath() { return folderPath(CSIDL_APPDATA); }
boost::filesystem::path localAppDataPath() { return folderPath(CSIDL_LOCAL_APPDATA); }

OSVERSIONINFOW osVersionInfo()
{
    OSVERSIONINFOW info;
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    NtdllLibrary& library = ntdll();
    if (library.library.load(false) && library.rtlGetVersion && library.rtlGetVersion(&info) == STATUS_SUCCESS)
        return info;
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    GetVersionExW(&info);
    return info;
}

std::string osVersion()
{
    OSVERSIONINFOW info = osVersionInfo();
    std::ostringstream text;
    text << info.dwMajorVersion << "." << info.dwMinorVersion << "." << info.dwBuildNumber << " "
         << StringUtil::WideToUtf8(info.szCSDVersion);
    return text.str();
}

bool isOSVersionAtLeast(unsigned major, unsigned minor)
{
    OSVERSIONINFOW info = osVersionInfo();
    if (info.dwMajorVersion != major) return info.dwMajorVersion > major;
    return info.dwMinorVersion >= minor;
}

std::string memoryInfo()
{
    PROCESS_MEMORY_COUNTERS process;
    std::memset(&process, 0, sizeof(process));
    process.cb = sizeof(process);
    GetProcessMemoryInfo(GetCurrentProcess(), &process, sizeof(process));
    PERFORMANCE_INFORMATION system;
    std::memset(&system, 0, sizeof(system));
    system.cb = sizeof(system);
    GetPerformanceInfo(&system, sizeof(system));
    const unsigned long long page = system.PageSize;
    std::ostringstream text;
    text << "WorkingSet: " << static_cast<unsigned long long>(process.WorkingSetSize) << " / "
         << static_cast<unsigned long long>(process.PeakWorkingSetSize)
         << " Pagefile Usage: " << static_cast<unsigned long long>(process.PagefileUsage) << " / "
         << static_cast<unsigned long long>(process.PeakPagefileUsage)
         << " System Mem: " << (system.PhysicalTotal - system.PhysicalAvailable) * page << " / "
         << system.PhysicalTotal * page << " Pagefile: " << system.CommitTotal * page << " / "
         << system.CommitLimit * page;
    return text.str();
}

bool isDebuggerPresent() { return IsDebuggerPresent() != FALSE; }

void selectDpiAwareness(ShcoreLibrary& library)
{
    if (!library.library.load(false)) LOG_INFO("Could not load shcore");
    if (!library.setProcessDpiAwareness) return;

    PROCESS_DPI_AWARENESS current = PROCESS_DPI_UNAWARE;
    if (library.getProcessDpiAwareness) library.getProcessDpiAwareness(GetCurrentProcess(), &current);
    LOG_INFO("Current Dpi awarenes : " << static_cast<int>(current));

    struct Rule {
        const char* message;
        PROCESS_DPI_AWARENESS awareness;
        const char* failure;
    };
    static const Rule lowDpi{"Forcing non-DPI aware mode", PROCESS_DPI_UNAWARE, "An error occured marking DPI unaware"};
    static const Rule systemDpi{"Forcing system-DPI aware mode", PROCESS_SYSTEM_DPI_AWARE,
                                "An error occured marking system DPI aware"};
    static const Rule perMonitor{"Marking process as per monitor DPI Aware", PROCESS_PER_MONITOR_DPI_AWARE,
                                 "An error occured marking as per monitor DPI aware"};
    static const Rule unaware{"Forcing system-DPI aware mode (Windows 8.1 - 10 1607)", PROCESS_SYSTEM_DPI_AWARE,
                              "An error occured marking system DPI aware"};

    const char* commandLine = GetCommandLineA();
    std::string line = commandLine ? commandLine : "";
    const Rule* rule = nullptr;
    if (line.find("/lowdpi") != std::string::npos)
        rule = &lowDpi;
    else if (line.find("/systemdpi") != std::string::npos)
        rule = &systemDpi;
    else if (line.find("/dpi") != std::string::npos)
        rule = &perMonitor;
    else if (current == PROCESS_DPI_UNAWARE)
        rule = &unaware;

    if (!rule) {
        LOG_INFO("Not altering DPI aware mode");
        return;
    }
    LOG_INFO(rule->message);
    if (library.setProcessDpiAwareness(rule->awareness) != S_OK) LOG_INFO(rule->failure);
}

void dpiAwareness() { selectDpiAwareness(shcore()); }

} // namespace Info
