// Shell folders. CSIDL_APPDATA is $XDG_DATA_HOME (or ~/.local/share), CSIDL_LOCAL_APPDATA is $XDG_STATE_HOME
// (or ~/.local/state).
#pragma once
#include "compat/win32/api/types.h"

#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_FLAG_CREATE 0x8000

#define SHGFP_TYPE_CURRENT 0u
#define SHGFP_TYPE_DEFAULT 1u

// Writes the folder (at most MAX_PATH characters with the terminator) into path; CSIDL_FLAG_CREATE creates it.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);

#define SW_SHOWNORMAL 1

// Opens the file or URL with its registered program. The stand-in opens nothing: it records the call for
// compat::desktop::shellExecuteCalls() and answers success (a value above 32).
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand);
