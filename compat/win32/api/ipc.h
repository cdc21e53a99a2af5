// Named events and file mappings, real across processes.
//
// Named objects live in the runtime folder ($KESTRION_COMPAT_ROOT/run, else $XDG_RUNTIME_DIR/kestrion, else
// kestrion-<uid> in $TMPDIR or /tmp; mode 0700; when another user made that one or may write into it, a private
// folder "kestrion-<uid>-XXXXXX" beside it, the one an earlier process made when there is one, which the children
// learn from $KESTRION_PRIVATE_RUNTIME): event NAME is <runtime>/NAME.event (with its signal FIFO beside it), mapping
// NAME is <runtime>/NAME.shm. Files are created owner-only (0600); an object held by another user, or one that
// group or others could reach, is refused with ERROR_ACCESS_DENIED. An object exists while some handle holds it
// (a kernel file lock, dropped when the holder dies); the last holder removes its files. The namespace prefixes
// "Local\" and "Global\" are accepted and ignored (one session).
#pragma once
#include "compat/win32/api/types.h"

#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

// Events: unnamed ones are process-local; named ones are shared with every process of the user.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// File mappings backed by the paging file (file handle INVALID_HANDLE_VALUE). A new mapping reads as zeros;
// opening an existing one through CreateFileMapping* keeps its content and size and sets ERROR_ALREADY_EXISTS.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name);
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// A view keeps its mapping alive until it is unmapped, as on Windows. Asking for more bytes than the mapping
// holds fails with ERROR_ACCESS_DENIED; 0 bytes maps everything from the offset on.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID baseAddress);
BOOL FlushViewOfFile(LPCVOID baseAddress, SIZE_T bytes);
