// Stand-in modules for LoadLibrary/GetProcAddress (present or absent) and version resources.
#pragma once
#include "compat/win32/api/types.h"
