// Test control of the stand-in: the process-wide desktop model (windows, input, processes, monitors,
// accessibility trees, modules) and switchable failures. With nothing set it is an empty, quiet desktop.
#pragma once
#include "compat/win32/api/types.h"

namespace compat::desktop {

// Returns every area of the desktop model to empty and clears all switched failures.
void reset();

// Makes the named call (its Windows name, e.g. "RegOpenKeyExW") fail with the given last-error code.
// times < 0: until cleared; otherwise for that many calls. Throws std::invalid_argument for a name that no
// call of the stand-in checks, so a misspelt name cannot leave a test passing for the wrong reason.
void failCall(const char* call, DWORD error, int times = -1);
void clearFailure(const char* call);

} // namespace compat::desktop

#include "compat/win32/desktop/processes.h"
#include "compat/win32/desktop/modules.h"
#include "compat/win32/desktop/windows.h"
#include "compat/win32/desktop/input.h"
#include "compat/win32/desktop/monitors.h"
#include "compat/win32/desktop/accessibility.h"
#include "compat/win32/desktop/clock.h"
#include "compat/win32/desktop/versions.h"
#include "compat/win32/desktop/x11.h"
#include "compat/win32/desktop/shell.h"
