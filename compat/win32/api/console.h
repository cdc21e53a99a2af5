// Console calls, the console window's system menu, and the C runtime's descriptor calls that bind the
// standard streams to a console. On Linux the console is the process's terminal (its standard descriptors):
// the parent "has a console" when standard output or standard error is a terminal (tests can set it,
// compat/win32/desktop/processes.h); an allocated console gets a window handle of its own.
#pragma once
#include "compat/win32/api/types.h"

#include <cstdint>
#include <cstdio>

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

// C runtime (io.h, fcntl.h, conio.h).
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000
#define _O_U8TEXT 0x40000
// A new descriptor for the stream behind an operating-system handle (GetStdHandle); -1 on failure.
int _open_osfhandle(intptr_t osHandle, int flags);
int _dup2(int from, int to);
// Descriptors over files by path, as the C runtime has them. _open with _O_CREAT and _S_IREAD | _S_IWRITE makes
// the file owner-only. _open, _write and _close are async-signal-safe here (plain system calls).
#define _O_WRONLY 0x0001
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _S_IWRITE 0x0080
#define _S_IREAD 0x0100
int _open(const char* path, int flags, int mode);
int _write(int fd, const void* buffer, unsigned int count);
int _close(int fd);
int _fileno(FILE* stream);
FILE* _fdopen(int fd, const char* mode);
// One key from the console without echo: queued test input first, else the terminal, else '\r'.
int _getch();
