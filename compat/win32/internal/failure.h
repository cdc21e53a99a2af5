// Internal to the stand-in: switchable failures of any call, set by tests through desktop.h.
#pragma once
#include "compat/win32/api/types.h"

namespace compat {

// True when the named call is switched to fail; then the last error is already set to the chosen code.
// Every stand-in call that can fail starts with: if (compat::shouldFail("CallName")) return <failure value>;
bool shouldFail(const char* call);

// Registers a function that returns the stand-in's state of one area to "empty, quiet desktop".
// Call it from a static initialiser of that area's source file.
void registerReset(void (*reset)());
void resetAll();

} // namespace compat
