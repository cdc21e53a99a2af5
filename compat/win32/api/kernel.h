// Kernel basics: handles, threads, waits, Sleep, debugger and command line, file attributes, memory status,
// the OS version, the tick count and short path names ("ntdll.dll" exports RtlGetVersion as a stand-in module).
#pragma once
#include "compat/win32/api/types.h"

BOOL CloseHandle(HANDLE handle);
// Waits on a kernel object. The current process and thread pseudo-handles never become signalled.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Pseudo-handles, as on Windows: valid only in the calling thread or process, never closed.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();

void Sleep(DWORD milliseconds);
BOOL SwitchToThread();

// Threads: real threads of the process. The handle is signalled when the thread has ended.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId);
// STILL_ACTIVE (259) while the thread runs, then its start routine's result.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);
// Previous suspend count; a thread made with CREATE_SUSPENDED starts at the first resume.
DWORD ResumeThread(HANDLE thread);

// True when a debugger (a tracer, on Linux) is attached to the process.
BOOL IsDebuggerPresent();

// The process's command line: the arguments joined by spaces, those with spaces or quotes quoted.
LPSTR GetCommandLineA();
LPWSTR GetCommandLineW();

// File attributes.
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
DWORD GetFileAttributesA(LPCSTR fileName);
DWORD GetFileAttributesW(LPCWSTR fileName);

// Memory status of the system.
typedef ULONGLONG DWORDLONG;
struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
};
typedef MEMORYSTATUSEX* LPMEMORYSTATUSEX;
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer);

// OS version.
struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;
typedef OSVERSIONINFOW RTL_OSVERSIONINFOW;
typedef OSVERSIONINFOW* PRTL_OSVERSIONINFOW;
#define VER_PLATFORM_WIN32_NT 2u
typedef LONG NTSTATUS;
#define STATUS_SUCCESS (static_cast<NTSTATUS>(0))
// What Windows reports to a program without a compatibility manifest (6.2.9200, whatever runs).
BOOL GetVersionExW(LPOSVERSIONINFOW info);
// The signature of ntdll's RtlGetVersion, reached through GetProcAddress: the true version.
typedef NTSTATUS(WINAPI* RtlGetVersionFunction)(PRTL_OSVERSIONINFOW info);

// Milliseconds on the stand-in clock (compat/win32/desktop/clock.h); GetTickCount wraps at 32 bits.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// Linux has no 8.3 names: a short name is the path. Characters written without the terminator; when the
// buffer is too small, the size needed with it; 0 with ERROR_FILE_NOT_FOUND when the path does not exist.
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size);

// The local heap: LocalAlloc over the C heap; LocalFree answers null on success (and for a null handle).
typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);
