// DPI awareness (SetProcessDPIAware, shcore's SetProcessDpiAwareness / GetDpiForMonitor types).
#pragma once
#include "compat/win32/api/types.h"
