// Data protection ("crypt32.dll", dpapi.h on Windows): CryptProtectData and CryptUnprotectData.
// The stand-in seals the data with AES-256-GCM under a key of the user's own: 32 random bytes in
// $XDG_CONFIG_HOME/kestrion/protect.key (else ~/.config/kestrion), made owner-only (0600, folder 0700) at the
// first call. The description, the optional entropy and the blob's header are authenticated with the data, so a
// wrong entropy, another user's key or a damaged blob all fail with ERROR_INVALID_DATA.
#pragma once
#include "compat/win32/api/types.h"

struct CRYPT_INTEGER_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
typedef CRYPT_INTEGER_BLOB DATA_BLOB;
typedef CRYPT_INTEGER_BLOB* PDATA_BLOB;

// Not used by the stand-in (it shows no prompts); pass null.
struct CRYPTPROTECT_PROMPTSTRUCT {
    DWORD cbSize;
    DWORD dwPromptFlags;
    HWND hwndApp;
    LPCWSTR szPrompt;
};

#define CRYPTPROTECT_UI_FORBIDDEN 0x1u
#define CRYPTPROTECT_LOCAL_MACHINE 0x4u
#define CRYPTPROTECT_AUDIT 0x10u
#define CRYPTPROTECT_VERIFY_PROTECTION 0x40u

// Writes the sealed blob into dataOut (pbData from LocalAlloc: free it with LocalFree). The description is
// kept in the blob. FALSE with ERROR_INVALID_PARAMETER for a missing input or output.
BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR dataDescription, DATA_BLOB* optionalEntropy, PVOID reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* promptStruct, DWORD flags, DATA_BLOB* dataOut);
// Opens a blob of CryptProtectData: the data into dataOut and, when dataDescription is not null, the description
// into it (both from LocalAlloc). FALSE with ERROR_INVALID_DATA when the blob is damaged, was sealed with another
// entropy or another key.
BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* dataDescription, DATA_BLOB* optionalEntropy, PVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* promptStruct, DWORD flags, DATA_BLOB* dataOut);
