// The C runtime's calls outside the C standard (io.h, fcntl.h, conio.h, locale.h): descriptors over
// operating-system handles, a key without echo, wide setlocale.
#pragma once
#include "compat/win32/api/types.h"

#include <cstdint>
#include <cstdio>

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

// The C runtime's wide setlocale: the locale name in wide text, answered in wide text (valid until the next
// call). Hookable through the hooking kit (minhook.h), as setlocale is.
extern "C" wchar_t* _wsetlocale(int category, const wchar_t* locale) noexcept;
