// The helper process's main-thread object and the pieces of its entry: the serving loop with its exit rules
// (parent gone, or idle for more than 30 s), the second-instance watch, the parent lookup, and the last-chance
// crash report "logs/last.rpt".
#pragma once
#include "compat/win32/windows_api.h"
#include "helper/HelperServer.h"
#include "platform/win32/ScopedHolders.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>

#include <iosfwd>
#include <string>

class Helper_UI {
public:
    static constexpr int IdleLimitSeconds = 30;

    // The one object of the process, created on first use: the parent handle, then the segment
    // "KestrionHelper". Throws HelperSegment::Error when the segment cannot be opened.
    static Helper_UI& instance();

    // Opens the parent process and the named segment (for tests: a segment of another name).
    explicit Helper_UI(const std::string& segmentName = "KestrionHelper");
    Helper_UI(const Helper_UI&) = delete;
    Helper_UI& operator=(const Helper_UI&) = delete;

    // Marks the segment running, serves until should_close, marks it stopped; returns 0.
    int run();
    // Waits up to 250 ms on the parent; true when it is gone or the client has been idle for too long.
    bool should_close();
    // One serving step.
    void work();

    HelperServer& server() { return server_; }

private:
    win32::ScopedHandle parent_; // INVALID_HANDLE_VALUE, never closed, when the parent is not found
    bool idle_ = false;
    HelperServer server_;
    boost::posix_time::ptime idleSince_;
};

// The parent process, opened for waiting only; INVALID_HANDLE_VALUE (never signalled) when it is not found,
// null when it cannot be opened. In spite of its name it returns a handle.
HANDLE GetParentProcessId();

// The single-instance event "KestrionHelper-{5A60A807-D40C-4554-935A-E570B818DF75}".
extern const char* const HelperInstanceEventName;
// The process-wide handle of that event (null when it could not be created).
HANDLE& helperInstanceEvent();
// The body of the second-instance watch thread: waits on the event 500 ms at a time until interrupted.
void ipc_proc();

// The crash-report file written by OnUnhandledException (empty until the platform exists).
boost::filesystem::path& crashReportPath();
// The filter that OnUnhandledException hands on to (the one it replaced).
void setPreviousExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
// Writes the thread and the exception record to the crash-report file (owner-only, never through a link at its
// name) and to standard error, then hands on to the filter it replaced (the crash reporter's), so that the crash
// is reported there as well. Async-signal-safe: no allocation, no lock, so no log line.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers);
// " (EXCEPTION_ACCESS_VIOLATION)" and the like; empty for an unknown code.
std::string exceptionCodeName(DWORD code);
void writeExceptionRecord(const EXCEPTION_RECORD& record, std::ostream& out);

// The element after the first one equal to name ("" when it is last or absent); argv ends with a null pointer.
std::string argumentValue(const std::string& name, const char* const* argv);
