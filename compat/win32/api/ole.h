// COM, MSAA (IAccessible) and UI Automation.
#pragma once
#include "compat/win32/api/types.h"
