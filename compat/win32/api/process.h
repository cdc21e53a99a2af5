// Processes: tool-help snapshots, OpenProcess with a waitable handle, image names, exit codes, memory counters.
// Real processes come from /proc (a handle on one waits through pidfd_open + poll); the desktop model adds
// processes of its own (compat/win32/desktop/processes.h).
#pragma once
#include "compat/win32/api/kernel.h"

// Access rights.
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_VM_READ 0x0010u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define SYNCHRONIZE 0x00100000u
#define PROCESS_ALL_ACCESS 0x001FFFFFu

#define PROCESS_NAME_NATIVE 0x00000001u

// Tool-help snapshots.
#define TH32CS_SNAPPROCESS 0x00000002u

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};
typedef PROCESSENTRY32W* LPPROCESSENTRY32W;

struct PROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    CHAR szExeFile[MAX_PATH];
};
typedef PROCESSENTRY32* LPPROCESSENTRY32;

// A snapshot of the processes at the time of the call; INVALID_HANDLE_VALUE on failure. Close with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// dwSize must be set to the structure's size; FALSE with ERROR_NO_MORE_FILES at the end.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);

#ifndef ERROR_NO_MORE_FILES
#define ERROR_NO_MORE_FILES 18L
#endif
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif

// A handle on a process; WaitForSingleObject on it returns WAIT_OBJECT_0 once the process has ended.
// Unknown or ended processes: null with ERROR_INVALID_PARAMETER; inaccessible ones: ERROR_ACCESS_DENIED.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
DWORD GetProcessId(HANDLE process);
// STILL_ACTIVE while the process runs; its exit code once it ended: the code given to TerminateProcess through
// this handle, else a child's exit status (1 when a signal ended it). The code of an ended process that is not
// an unreaped child of this one cannot be known: FALSE with ERROR_NOT_SUPPORTED.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// The full path of the process's executable; size in characters (in: buffer, out: written, without the NUL).
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, LPDWORD size);
BOOL QueryFullProcessImageNameA(HANDLE process, DWORD flags, LPSTR exeName, LPDWORD size);
// psapi: the main module's path when module is null; characters copied (truncated to the buffer), 0 on failure.
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR imageFileName, DWORD size);

// psapi: memory counters of a process (bytes) and of the system (pages).
struct PROCESS_MEMORY_COUNTERS {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
};
typedef PROCESS_MEMORY_COUNTERS* PPROCESS_MEMORY_COUNTERS;

struct PERFORMANCE_INFORMATION {
    DWORD cb;
    SIZE_T CommitTotal;
    SIZE_T CommitLimit;
    SIZE_T CommitPeak;
    SIZE_T PhysicalTotal;
    SIZE_T PhysicalAvailable;
    SIZE_T SystemCache;
    SIZE_T KernelTotal;
    SIZE_T KernelPaged;
    SIZE_T KernelNonpaged;
    SIZE_T PageSize;
    DWORD HandleCount;
    DWORD ProcessCount;
    DWORD ThreadCount;
};
typedef PERFORMANCE_INFORMATION* PPERFORMANCE_INFORMATION;

BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD cb);
BOOL GetPerformanceInfo(PPERFORMANCE_INFORMATION information, DWORD cb);
