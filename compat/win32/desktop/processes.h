// Processes of the desktop model (pid, parent, image path), besides the real ones from /proc.
#pragma once
#include "compat/win32/api/types.h"
