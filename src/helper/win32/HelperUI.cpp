#include "helper/win32/HelperUI.h"

#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/Log.h"
#include "helper/win32/CrashText.h"

#include <boost/thread/thread.hpp>

#include <ostream>

const char* const HelperInstanceEventName = "KestrionHelper-{5A60A807-D40C-4554-935A-E570B818DF75}";

namespace {
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
}

Helper_UI& Helper_UI::instance()
{
    static Helper_UI ui;
    return ui;
}

Helper_UI::Helper_UI(const std::string& segmentName) : parent_(GetParentProcessId()), server_(segmentName) {}

int Helper_UI::run()
{
    // The URL readers run on this thread and need OLE; it stays initialised for the life of the process.
    OleInitialize(nullptr);
    server_.markRunning(true);
    while (!should_close()) work();
    server_.markRunning(false);
    return 0;
}

bool Helper_UI::should_close()
{
    if (WaitForSingleObject(parent_.get(), 250) != WAIT_TIMEOUT) {
        LOG_INFO("Parent process has terminated...exiting helper");
        return true;
    }
    if (!idle_) return false;
    if ((Kestrion::Clock::NowSeconds() - idleSince_).total_seconds() > IdleLimitSeconds) {
        LOG_INFO("Helper idle for " << IdleLimitSeconds << ". exiting helper");
        return true;
    }
    return false;
}

void Helper_UI::work()
{
    if (server_.work()) {
        idle_ = false;
    } else if (!idle_) {
        idle_ = true;
        idleSince_ = Kestrion::Clock::NowSeconds();
    }
}

HANDLE GetParentProcessId()
{
    DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    win32::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot) {
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
            if (entry.th32ProcessID == self) {
                parent = entry.th32ParentProcessID;
                LOG_DEBUG("Found PPID: " << parent << " for PID: " << self);
                break;
            }
        }
    }
    if (parent != 0) return OpenProcess(SYNCHRONIZE, FALSE, parent);
    return INVALID_HANDLE_VALUE;
}

HANDLE& helperInstanceEvent()
{
    static HANDLE event = nullptr;
    return event;
}

void ipc_proc()
{
    LOG_DEBUG("ipc_proc enter");
    HANDLE event = helperInstanceEvent();
    while (event && !boost::this_thread::interruption_requested()) {
        if (WaitForSingleObject(event, 500) == WAIT_OBJECT_0) LOG_DEBUG("Second instance started...request focus");
    }
    LOG_DEBUG("ipc_proc exit");
}

boost::filesystem::path& crashReportPath()
{
    static boost::filesystem::path path;
    return path;
}

void setPreviousExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) { previousFilter = filter; }

namespace {

const char* exceptionCodeText(DWORD code)
{
    switch (code) {
    case EXCEPTION_DATATYPE_MISALIGNMENT: return " (EXCEPTION_DATATYPE_MISALIGNMENT)";
    case EXCEPTION_BREAKPOINT: return " (EXCEPTION_BREAKPOINT)";
    case EXCEPTION_SINGLE_STEP: return " (EXCEPTION_SINGLE_STEP)";
    case EXCEPTION_ACCESS_VIOLATION: return " (EXCEPTION_ACCESS_VIOLATION)";
    case EXCEPTION_IN_PAGE_ERROR: return " (EXCEPTION_IN_PAGE_ERROR)";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return " (EXCEPTION_ILLEGAL_INSTRUCTION)";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return " (EXCEPTION_NONCONTINUABLE_EXCEPTION)";
    case EXCEPTION_INVALID_DISPOSITION: return " (EXCEPTION_INVALID_DISPOSITION)";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return " (EXCEPTION_ARRAY_BOUNDS_EXCEEDED)";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return " (EXCEPTION_FLT_DENORMAL_OPERAND)";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return " (EXCEPTION_FLT_DIVIDE_BY_ZERO)";
    case EXCEPTION_FLT_INEXACT_RESULT: return " (EXCEPTION_FLT_INEXACT_RESULT)";
    case EXCEPTION_FLT_INVALID_OPERATION: return " (EXCEPTION_FLT_INVALID_OPERATION)";
    case EXCEPTION_FLT_OVERFLOW: return " (EXCEPTION_FLT_OVERFLOW)";
    case EXCEPTION_FLT_STACK_CHECK: return " (EXCEPTION_FLT_STACK_CHECK)";
    case EXCEPTION_FLT_UNDERFLOW: return " (EXCEPTION_FLT_UNDERFLOW)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return " (EXCEPTION_INT_DIVIDE_BY_ZERO)";
    case EXCEPTION_INT_OVERFLOW: return " (EXCEPTION_INT_OVERFLOW)";
    case EXCEPTION_PRIV_INSTRUCTION: return " (EXCEPTION_PRIV_INSTRUCTION)";
    case EXCEPTION_STACK_OVERFLOW: return " (EXCEPTION_STACK_OVERFLOW)";
    default: return "";
    }
}

// Nested records come from the system; a chain longer than this is cut.
constexpr int MaxNestedRecords = 8;

void appendExceptionRecord(const EXCEPTION_RECORD& record, CrashText& out)
{
    const EXCEPTION_RECORD* at = &record;
    for (int depth = 0; at && depth <= MaxNestedRecords; at = at->ExceptionRecord, ++depth) {
        if (depth > 0) out << "Caused by ";
        out << "OS exception  \n";
        out << "  Code        :";
        out.decimal(at->ExceptionCode) << exceptionCodeText(at->ExceptionCode) << "\n";
        out << "  Flags       :";
        out.decimal(at->ExceptionFlags) << "\n";
        out << "  Address     :";
        out.pointer(at->ExceptionAddress) << "\n";
    }
}

} // namespace

std::string exceptionCodeName(DWORD code) { return exceptionCodeText(code); }

void writeExceptionRecord(const EXCEPTION_RECORD& record, std::ostream& out)
{
    CrashText text;
    appendExceptionRecord(record, text);
    out << text.view();
}

// Runs inside a fatal signal's handler on the stand-in (and on a crashed thread on Windows): it neither
// allocates nor locks. The report goes to the file and to standard error; the log takes locks, so it is left.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    if (record && (record->ExceptionCode == EXCEPTION_BREAKPOINT || record->ExceptionCode == EXCEPTION_SINGLE_STEP))
        return EXCEPTION_CONTINUE_SEARCH;
    CrashText report;
    DWORD thread = GetCurrentThreadId();
    report << "ThreadId      :";
    report.pointer(reinterpret_cast<void*>(static_cast<uintptr_t>(thread))) << "\n";
    report << "ThreadName    :";
    const std::string& name = Log::CurrentThreadName();
    if (!name.empty())
        report << std::string_view(name);
    else
        (report << "[").hex(thread) << "] ";
    report << "\n";
    if (record) appendExceptionRecord(*record, report);
    std::string_view text = report.view();
    (void)_write(2, text.data(), static_cast<unsigned int>(text.size()));
    // Through the file seam, like every other file: a link planted at the name is not followed.
    const boost::filesystem::path& path = crashReportPath();
    if (!path.empty()) (void)Kestrion::File::WriteOwnerOnly(path, text);
    // Hand on to the crash reporter's filter, which reports the crash; its answer decides.
    return previousFilter ? previousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

std::string argumentValue(const std::string& name, const char* const* argv)
{
    for (const char* const* argument = argv; argument && *argument; ++argument)
        if (name == *argument) return argument[1] ? std::string(argument[1]) : std::string();
    return std::string();
}
