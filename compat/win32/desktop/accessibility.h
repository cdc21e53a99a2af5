// Accessibility trees (MSAA and UI Automation) attached to windows.
#pragma once
#include "compat/win32/api/types.h"
