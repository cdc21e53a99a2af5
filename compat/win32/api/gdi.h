// Device contexts, bitmaps, monitors.
#pragma once
#include "compat/win32/api/types.h"
