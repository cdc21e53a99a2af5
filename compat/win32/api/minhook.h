// The API hooking kit (MinHook's calls), as far as the system uses it: hooks on functions of the C runtime
// ("msvcrt.dll"). On Linux the hooks are symbol interposition: the stand-in defines the hookable functions
// itself and passes each call to the replacement once its hook is enabled, else to the next definition.
// Hookable: "setlocale" and "_wsetlocale".
#pragma once
#include "compat/win32/api/types.h"

enum MH_STATUS : int {
    MH_UNKNOWN = -1,
    MH_OK = 0,
    MH_ERROR_ALREADY_INITIALIZED = 1,
    MH_ERROR_NOT_INITIALIZED = 2,
    MH_ERROR_ALREADY_CREATED = 3,
    MH_ERROR_NOT_CREATED = 4,
    MH_ERROR_ENABLED = 5,
    MH_ERROR_DISABLED = 6,
    MH_ERROR_NOT_EXECUTABLE = 7,
    MH_ERROR_UNSUPPORTED_FUNCTION = 8,
    MH_ERROR_MEMORY_ALLOC = 9,
    MH_ERROR_MEMORY_PROTECT = 10,
    MH_ERROR_MODULE_NOT_FOUND = 11,
    MH_ERROR_FUNCTION_NOT_FOUND = 12,
};

// Every created hook, for MH_EnableHook and MH_DisableHook.
#define MH_ALL_HOOKS nullptr

MH_STATUS WINAPI MH_Initialize();
MH_STATUS WINAPI MH_Uninitialize();
// Looks the function up in the module (a C runtime name: "msvcrt", "ucrtbase", with or without ".dll", any case)
// and prepares its hook: original receives the unhooked function, target the address that names the hook.
MH_STATUS WINAPI MH_CreateHookApiEx(LPCWSTR module, LPCSTR procName, LPVOID detour, LPVOID* original, LPVOID* target);
// From now on every call of the function in the process enters the replacement.
MH_STATUS WINAPI MH_EnableHook(LPVOID target);
MH_STATUS WINAPI MH_DisableHook(LPVOID target);
