// Console calls and the console window's system menu (the C runtime's descriptor calls that bind the standard
// streams to a console are in crt.h). On Linux the console is the process's terminal (its standard descriptors):
// the parent "has a console" when standard output or standard error is a terminal (tests can set it,
// compat/win32/desktop/processes.h); an allocated console gets a window handle of its own.
#pragma once
#include "compat/win32/api/types.h"

#define ATTACH_PARENT_PROCESS (static_cast<DWORD>(-1))
#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD ctrlType);

// FALSE with ERROR_ACCESS_DENIED when the process has a console already; ERROR_INVALID_HANDLE when the
// parent has none.
BOOL AttachConsole(DWORD processId);
BOOL AllocConsole();
BOOL FreeConsole();
HWND GetConsoleWindow();
BOOL SetConsoleOutputCP(UINT codePage);
UINT GetConsoleOutputCP();
// A null handler with add TRUE makes the process ignore Ctrl+C (SIGINT); FALSE restores it.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
HANDLE GetStdHandle(DWORD stdHandle);

// The system menu of a window (here: of the console window) and the removal of one of its commands.
#define SC_CLOSE 0xF060u
#define MF_BYCOMMAND 0x00000000u
#define MF_BYPOSITION 0x00000400u
#ifndef ERROR_INVALID_MENU_HANDLE
#define ERROR_INVALID_MENU_HANDLE 1401L
#endif
HMENU GetSystemMenu(HWND window, BOOL revert);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
