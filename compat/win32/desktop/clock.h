// The stand-in's clock behind GetTickCount, GetTickCount64 and input times.
// It runs on the system's monotonic clock (milliseconds since boot, like Windows) until a test fixes it.
#pragma once
#include "compat/win32/api/types.h"

namespace compat::desktop {

// Fixes the 64-bit tick count at the value; GetTickCount answers its low 32 bits.
void setTickCount(ULONGLONG milliseconds);
// Moves the tick count forward (a fixed clock stays fixed at the new value).
void advanceTickCount(ULONGLONG milliseconds);
// Lets a fixed clock run again from its current value.
void runTickCount();
bool tickCountFixed();

} // namespace compat::desktop
