// Modules: LoadLibrary*, GetProcAddress, FreeLibrary, version resources.
#pragma once
#include "compat/win32/api/types.h"
