// Monitors: rect, physical resolution, DPI, pixels; layout change hook.
#pragma once
#include "compat/win32/api/types.h"
