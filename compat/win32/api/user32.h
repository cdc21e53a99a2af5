// Windows, messages, hooks, WinEvent, input, desktops, screen saver, DPI awareness.
#pragma once
#include "compat/win32/api/types.h"
