// Registry (Reg*), backed by file hives.
#pragma once
#include "compat/win32/api/types.h"
