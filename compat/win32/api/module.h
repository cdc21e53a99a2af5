// Modules: LoadLibrary*, GetProcAddress, FreeLibrary over a registry of stand-in modules
// (compat/win32/desktop/modules.h). Names compare case-insensitively, with or without ".dll".
#pragma once
#include "compat/win32/api/types.h"

#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u

HMODULE LoadLibraryA(LPCSTR name);
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags);
HMODULE GetModuleHandleA(LPCSTR name);
HMODULE GetModuleHandleW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
