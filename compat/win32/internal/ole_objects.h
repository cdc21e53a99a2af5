// Internal to the stand-in: the COM objects behind the accessibility trees.
#pragma once
#include "compat/win32/api/ole.h"

namespace compat::ole {
// CoCreateInstance for the UI Automation class.
HRESULT createAutomation(REFCLSID clsid, REFIID iid, void** object);
} // namespace compat::ole
