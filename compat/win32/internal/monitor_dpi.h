// Internal to the stand-in: the effective DPI of a monitor of the desktop model.
#pragma once
#include "compat/win32/api/types.h"

namespace compat {
// False when the handle names no monitor of the model.
bool monitorDpi(HMONITOR monitor, UINT& dpi);
} // namespace compat
