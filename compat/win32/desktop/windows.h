// Windows of the desktop model: thread, process, class, text, children, focus; WinEvent firing.
#pragma once
#include "compat/win32/api/types.h"
