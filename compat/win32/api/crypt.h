// CryptoAPI random (CryptAcquireContextW, CryptGenRandom, CryptReleaseContext), over the kernel's random source.
#pragma once
#include "compat/win32/api/types.h"
