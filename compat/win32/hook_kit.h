// The API hooking kit: MinHook on Windows, the stand-in's interposition elsewhere.
#pragma once

#ifdef _WIN32
#include <MinHook.h>
#else
#include "compat/win32/api/minhook.h"
#endif
