// Version resources (GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW) and package identity
// (GetPackageId, GetPackageFullName; "kernel32.dll" exports, looked up at run time).
// Resources and packages are those of the desktop model (compat/win32/desktop/versions.h).
#pragma once
#include "compat/win32/api/types.h"

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// Size in bytes of the file's version resource; 0 with ERROR_RESOURCE_TYPE_NOT_FOUND when it has none.
DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);
// Copies the resource into data; a buffer smaller than the resource receives its first length bytes.
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD length, LPVOID data);
// Sub-blocks: "\StringFileInfo\<table>\<name>" (a string; length in characters with the terminator) and
// "\VarFileInfo\Translation" (language and code page pairs; length in bytes). Names compare without
// regard to case.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

struct PACKAGE_VERSION {
    union {
        ULONGLONG Version;
        struct {
            USHORT Revision;
            USHORT Build;
            USHORT Minor;
            USHORT Major;
        };
    };
};

struct PACKAGE_ID {
    uint32_t reserved;
    uint32_t processorArchitecture;
    PACKAGE_VERSION version;
    LPWSTR name;
    LPWSTR publisher;
    LPWSTR resourceId;
    LPWSTR publisherId;
};

#define PACKAGE_FULL_NAME_MAX_LENGTH 127

// ERROR_SUCCESS, APPMODEL_ERROR_NO_PACKAGE, ERROR_INSUFFICIENT_BUFFER (bufferLength then holds the size
// needed) or ERROR_INVALID_HANDLE. The buffer receives a PACKAGE_ID followed by its strings.
LONG GetPackageId(HANDLE process, uint32_t* bufferLength, BYTE* buffer);
// "name_version_architecture_resourceId_publisherId"; length in characters with the terminator.
LONG GetPackageFullName(HANDLE process, uint32_t* packageFullNameLength, LPWSTR packageFullName);
