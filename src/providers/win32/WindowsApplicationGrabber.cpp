#include "providers/win32/WindowsApplicationGrabber.h"

#include "core/RankedMutex.h"
#include "core/Log.h"
#include "platform/win32/DynamicLibrary.h"
#include "platform/win32/WindowsCallback.h"
#include "providers/win32/BrowserUrlGrabbers.h"

#include <boost/format.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace core::providers::windows {

struct WindowsApplicationGrabber::Impl {
    static std::atomic<WindowsApplicationGrabber*> instance;
    static HWINEVENTHOOK hook;
    static std::atomic<bool> eventSeen;
    static std::atomic<bool> lookupFailed;
    static std::atomic<HWND> lastWindow;
    static DWORD lastProcessId;

    static void Proc(HWINEVENTHOOK hook, DWORD event, HWND window, LONG idObject, LONG idChild, DWORD eventThread,
                     DWORD eventTime);
};

std::atomic<WindowsApplicationGrabber*> WindowsApplicationGrabber::Impl::instance{nullptr};
HWINEVENTHOOK WindowsApplicationGrabber::Impl::hook = nullptr;
std::atomic<bool> WindowsApplicationGrabber::Impl::eventSeen{false};
std::atomic<bool> WindowsApplicationGrabber::Impl::lookupFailed{true};
std::atomic<HWND> WindowsApplicationGrabber::Impl::lastWindow{nullptr};
DWORD WindowsApplicationGrabber::Impl::lastProcessId = 0;

namespace {

using GetPackageIdType = LONG(HANDLE, uint32_t*, BYTE*);

// Built on first use: the platform's grabber is itself a file-scope object of another file.
struct Kernel32 {
    DynamicLibrary library{"Kernel32.dll", nullptr};
    GetPackageIdType*& getPackageId = library.resolve<GetPackageIdType>("GetPackageId", true);
};
Kernel32& kernel32()
{
    static Kernel32 k;
    return k;
}

Kestrion::RankedMutex<>& refreshMutex()
{
    static Kestrion::RankedMutex<> mutex{Kestrion::LockRank::ApplicationRefresh};
    return mutex;
}

std::string toUtf8(const std::wstring& text) { return boost::locale::conv::utf_to_utf<char>(text); }
std::wstring toWide(const std::string& text) { return boost::locale::conv::utf_to_utf<wchar_t>(text); }

// The last component of a Windows path (either separator).
std::string fileNamePart(const std::string& path)
{
    const auto at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

boost::filesystem::path utf8Path(const std::wstring& text) { return boost::filesystem::path(toUtf8(text)); }

win32::ScopedHandle openProcess(DWORD pid)
{
    return win32::ScopedHandle(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
}

} // namespace

void WindowsApplicationGrabber::Impl::Proc(HWINEVENTHOOK, DWORD event, HWND, LONG, LONG, DWORD, DWORD)
{
    WindowsApplicationGrabber* grabber = instance.load();
    if (grabber == nullptr || (event != EVENT_SYSTEM_FOREGROUND && event != EVENT_SYSTEM_MINIMIZEEND)) return;
    eventSeen.store(true);
    grabber->refresh();
}

WindowsApplicationGrabber::WindowsApplicationGrabber()
{
    for (impl::UrlGrabber* grabber : browserUrlGrabbers()) registerGrabber(grabber);
    kernel32().library.load(false);
}

WindowsApplicationGrabber::~WindowsApplicationGrabber()
{
    if (Impl::instance.load() == this) shutdown();
}

void WindowsApplicationGrabber::init()
{
    Impl::instance.store(this);
    if (Impl::hook != nullptr) return; // installed already
    Impl::hook = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_MINIMIZEEND, nullptr,
                                 ::impl::WindowsCallbackWrapper<decltype(&Impl::Proc), &Impl::Proc>::callback, 0, 0,
                                 WINEVENT_OUTOFCONTEXT);
    if (Impl::hook == nullptr) LOG_ERROR("Failed to install win hook : " << GetLastError());
}

void WindowsApplicationGrabber::shutdown()
{
    Impl::instance.store(nullptr);
    if (Impl::hook != nullptr) {
        UnhookWinEvent(Impl::hook);
        Impl::hook = nullptr;
    }
}

HWND WindowsApplicationGrabber::lastWindow() { return Impl::lastWindow.load(); }

ApplicationInfo WindowsApplicationGrabber::GetActiveApplication()
{
    bool expected = true;
    const bool failedBefore = Impl::lookupFailed.compare_exchange_strong(expected, false);
    if (!Impl::eventSeen.load() || failedBefore) refresh();
    ApplicationInfo application;
    updateInfo(application);
    return application;
}

void WindowsApplicationGrabber::refresh()
{
    Kestrion::LockGuard lock(refreshMutex());
    HWND window = nullptr;
    GUITHREADINFO info{};
    info.cbSize = sizeof(GUITHREADINFO);
    if (GetGUIThreadInfo(0, &info)) window = info.hwndFocus != nullptr ? info.hwndFocus : info.hwndActive;
    if (window == nullptr) window = GetForegroundWindow();
    activeWindowChanged(window);
}

void WindowsApplicationGrabber::activeWindowChanged(HWND window)
{
    if (window == nullptr || window == Impl::lastWindow.load()) return;

    DWORD pid = 0;
    boost::filesystem::path path;
    const win32::ScopedHandle process = get_actual_process(window, pid, path);
    // A failed lookup forgets the window, so that coming back to the one before looks it up again.
    Impl::lastWindow.store(process ? window : nullptr);
    if (!process) Impl::lookupFailed.store(true);

    if (pid == Impl::lastProcessId) return;
    Impl::lastProcessId = pid;
    LOG_DEBUG("Active process: " << pid << " using wnd: " << static_cast<const void*>(window));

    ApplicationInfo application;
    application.binary = path.string();
    if (process && !getPackageInfo(process.get(), application.name, application.version)) {
        const std::wstring file = toWide(application.binary);
        application.name = ExtractFileVersionInfo(file, L"ProductName");
        application.version = ExtractFileVersionInfo(file, L"ProductVersion");
    }
    LOG_DEBUG("id: " << application.id << " name: " << application.name << " binary: " << application.binary
                     << " version: " << (application.version.empty() ? "Unknown" : application.version));
    Update(application);
}

BOOL EnumChildProcUWP(HWND child, LPARAM result)
{
    DWORD& found = *reinterpret_cast<DWORD*>(result);
    DWORD pid = 0;
    GetWindowThreadProcessId(child, &pid);
    if (pid == 0 || pid == found) return TRUE;
    found = pid;
    return FALSE;
}

win32::ScopedHandle get_actual_process(HWND window, DWORD& pid, boost::filesystem::path& path)
{
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return {};

    win32::ScopedHandle process = openProcess(pid);
    if (!process) {
        LOG_DEBUG("Unable to access process: " << GetLastError());
        pid = 0;
        return {};
    }
    path = getProcessFileName(process.get());
    if (fileNamePart(path.string()) != "ApplicationFrameHost.exe") return process;

    // A Store app: the window belongs to its host; the app's own process owns one of the child windows.
    process.reset();
    const DWORD host = pid;
    DWORD child = host;
    EnumChildWindows(window, ::impl::WindowsCallbackWrapper<decltype(&EnumChildProcUWP), &EnumChildProcUWP>::callback,
                     reinterpret_cast<LPARAM>(&child));
    if (child == host) {
        LOG_DEBUG("Unable to read UWP child process from parent process: " << host << " using wnd: "
                                                                           << static_cast<const void*>(window));
        pid = 0;
        path.clear();
        return {};
    }
    pid = child;
    process = openProcess(pid);
    if (!process) {
        LOG_DEBUG("Unable to access UWP process: " << GetLastError());
        pid = 0;
        path.clear();
        return {};
    }
    path = getProcessFileName(process.get());
    return process;
}

boost::filesystem::path getProcessFileName(HANDLE process)
{
    if (process == nullptr) return {};
    std::array<WCHAR, 512> buffer{};
    const DWORD length = GetModuleFileNameExW(process, nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
        LOG_DEBUG("Unable to access exe name: " << GetLastError());
        return {};
    }
    return utf8Path(std::wstring(buffer.data(), length));
}

bool getPackageInfo(HANDLE process, std::string& name, std::string& version)
{
    GetPackageIdType* getPackageId = kernel32().getPackageId;
    if (getPackageId == nullptr) return false;
    alignas(PACKAGE_ID) std::array<BYTE, 4096> buffer{};
    uint32_t length = static_cast<uint32_t>(buffer.size());
    if (getPackageId(process, &length, buffer.data()) != ERROR_SUCCESS) return false;
    PACKAGE_ID id;
    std::memcpy(&id, buffer.data(), sizeof id);
    name = id.name != nullptr ? toUtf8(id.name) : std::string();
    version = std::to_string(id.version.Major) + "." + std::to_string(id.version.Minor) + "." +
        std::to_string(id.version.Build);
    return true;
}

std::string ExtractFileVersionInfo(const std::wstring& file, const std::wstring& stringName)
{
    constexpr DWORD BufferSize = 4096;
    DWORD handle = 0;
    const std::string fileUtf8 = toUtf8(file);
    if (GetFileVersionInfoSizeW(file.c_str(), &handle) > BufferSize)
        LOG_INFO("Version information may be truncated for : " << fileUtf8);

    std::vector<BYTE> data(BufferSize, 0);
    SetLastError(0);
    if (!GetFileVersionInfoW(file.c_str(), 0, BufferSize, data.data())) {
        LOG_DEBUG("Unable to read file version info for : " << fileUtf8 << ", error code: " << GetLastError());
        return {};
    }
    LOG_TRACE("Reading " << toUtf8(stringName) << " name from : " << fileUtf8);

    auto query = [&](const std::wstring& subBlock, std::string& out) {
        LPVOID value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data.data(), subBlock.c_str(), &value, &length) || value == nullptr) return false;
        const auto* text = static_cast<const WCHAR*>(value);
        std::wstring wide(text, length);
        if (const auto end = wide.find(L'\0'); end != std::wstring::npos) wide.resize(end);
        out = toUtf8(wide);
        return true;
    };

    std::string result;
    if (query((boost::wformat(L"\\StringFileInfo\\040904E4\\%1$s") % stringName).str(), result)) return result;

    LPVOID translations = nullptr;
    UINT bytes = 0;
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &translations, &bytes) && translations) {
        const auto* table = static_cast<const BYTE*>(translations);
        for (UINT at = 0; at + 4 <= bytes; at += 4) {
            WORD language = 0, codePage = 0;
            std::memcpy(&language, table + at, sizeof language);
            std::memcpy(&codePage, table + at + 2, sizeof codePage);
            const std::wstring subBlock =
                (boost::wformat(L"\\StringFileInfo\\%1$04x%2$04x\\%3$s") % language % codePage % stringName).str();
            if (query(subBlock, result)) return result;
        }
    }
    return {};
}

} // namespace core::providers::windows
