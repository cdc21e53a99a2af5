// The foreground application on Windows: WinEvent hook, foreground window, process, version resource,
// package identity. Each new application is handed to the URL-grabber dispatcher (its second base).
#pragma once
#include "compat/win32/windows_api.h"
#include "platform/win32/ScopedHolders.h"
#include "providers/ApplicationGrabber.h"
#include "providers/Interfaces.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace core::providers::windows {

using core::providers::impl::GrabberInfo;

class WindowsApplicationGrabber : public ApplicationProvider, public impl::ApplicationGrabber {
public:
    // Registers the per-browser URL grabbers with the dispatcher.
    WindowsApplicationGrabber();
    ~WindowsApplicationGrabber() override;

    std::string name() override { return "WinAPI"; }
    ApplicationInfo GetActiveApplication() override;

    // Installs the WinEvent hook on the calling thread, whose message loop then delivers the events.
    void init();
    // Removes the hook; later events are ignored.
    void shutdown();

    // Looks at the current foreground window.
    void refresh();
    // Resolves and reports the window's application.
    void activeWindowChanged(HWND window);

    // The window of the last process lookup when it succeeded (null after a failed one), read by the URL
    // grabbers from any thread.
    static HWND lastWindow();

    struct Impl;
};

// Opens the process behind the window (the hosted process for a Store app window); null on failure.
win32::ScopedHandle get_actual_process(HWND window, DWORD& pid, boost::filesystem::path& path);
boost::filesystem::path getProcessFileName(HANDLE process);
// Package name and version ("Major.Minor.Build") of a packaged process; false when it has none.
bool getPackageInfo(HANDLE process, std::string& name, std::string& version);
// A string of the file's version resource ("ProductName", "ProductVersion", ...), UTF-8; empty when none.
std::string ExtractFileVersionInfo(const std::wstring& file, const std::wstring& stringName);
BOOL EnumChildProcUWP(HWND child, LPARAM result);

} // namespace core::providers::windows
