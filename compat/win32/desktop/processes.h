// Test control of the processes of the desktop model and of the calling process's own state: model processes
// (with their image path, parent and accessibility), the command line, the debugger flag, the OS version,
// the process's console and its DPI awareness. reset() returns every setting here to its default.
#pragma once
#include "compat/win32/api/types.h"

#include <optional>
#include <string>

namespace compat::desktop {

// Model processes: ids above every real pid, listed after the real processes in snapshots, opened with
// OpenProcess, named by QueryFullProcessImageNameW / GetModuleFileNameExW. An inaccessible one refuses
// OpenProcess with ERROR_ACCESS_DENIED.
DWORD addProcess(const std::wstring& imagePath, DWORD parentId = 0, bool accessible = true);
void setProcessAccessible(DWORD processId, bool accessible);
// Ends a model process: waits on its handles return, its exit code is kept, it leaves the snapshots.
void endProcess(DWORD processId, DWORD exitCode = 0);

// The "NAME=value" entry a launcher puts into the environment of a child it starts (with posix_spawn and the
// like): the child's parent id, as its process snapshots give it, is then this process's for the child's whole
// life, as on Windows, also when this process ends before the child looks (Linux hands an orphan to PID 1 or a
// subreaper, which the child would take for its parent). Where this process has ended, the child's OpenProcess
// of that id fails, also once another process has taken the id.
std::string creatorEnvironmentEntry();

// GetCommandLineA/W answer this text in place of the real command line (/proc/self/cmdline).
void setCommandLine(const std::string& commandLine);
// IsDebuggerPresent answers this in place of the real tracer check.
void setDebuggerPresent(bool present);

// The version that RtlGetVersion ("ntdll.dll") reports; 10.0.19045 without a service pack by default.
// GetVersionExW reports what Windows gives a program without a compatibility manifest: 6.2.9200.
void setOsVersion(DWORD major, DWORD minor, DWORD build, const std::wstring& servicePack = L"");

// The console: whether the parent process has a console to attach to (by default: whether standard output
// or standard error is a terminal), and what the process did with its console.
void setParentConsole(bool parentHasConsole);
struct ConsoleState {
    bool attached = false; // AttachConsole succeeded
    bool allocated = false; // AllocConsole made a console of its own
    bool closeRemoved = false; // SC_CLOSE was deleted from the console window's system menu
    bool ctrlCIgnored = false; // SetConsoleCtrlHandler(nullptr, TRUE)
    UINT outputCodePage = 0;
    int freeCount = 0; // FreeConsole calls that released a console
};
ConsoleState consoleState();
// Characters that _getch returns, in order; an empty queue answers '\r'.
void queueConsoleInput(const std::string& keys);

// DPI awareness of the process (PROCESS_DPI_UNAWARE 0, SYSTEM 1, PER_MONITOR 2), as a manifest would set it.
// Set through a manifest or an earlier call, it can no longer be changed (E_ACCESSDENIED).
void setProcessDpiAwareness(int awareness, bool fixed = true);
int processDpiAwareness();
// DPI that GetDpiForMonitor reports for every monitor of a DPI-aware process (96 unless set).
void setMonitorDpi(UINT dpi);

} // namespace compat::desktop
