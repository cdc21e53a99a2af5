// Kernel basics: handles, threads, waits, ticks, Sleep.
#pragma once
#include "compat/win32/api/types.h"

BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Pseudo-handles, as on Windows: valid only in the calling thread or process, never closed.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();

void Sleep(DWORD milliseconds);
BOOL SwitchToThread();
