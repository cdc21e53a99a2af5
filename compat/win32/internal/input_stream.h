// Internal to the stand-in: the desktop's input stream as the X11 feed hands input to it, and the last-input
// time it keeps (user32_hooks.cpp, user32_input.cpp).
#pragma once
#include "compat/win32/api/types.h"
#include "compat/win32/desktop/input.h"

#include <variant>
#include <vector>

namespace compat::user32 {

using FedInput = std::variant<desktop::KeyEvent, desktop::MouseEvent>;

// Puts the events into the input stream in their order with one wake-up of the input thread, which passes
// each run of one kind through its hook chain with one call per hook. Mouse moves are left out while
// maxBacklog events wait for the hooks (keys and buttons never are).
void injectBatch(const std::vector<FedInput>& events, size_t maxBacklog);

// An event no hook swallowed: its time becomes the last input.
void noteInput(DWORD time);
// The server's own last input: it counts where it is newer than the last event passed on by more than
// slack milliseconds (input the feed did not see), so that it never moves the last input to the present
// tick while the feed's batches trail it.
void noteServerInput(DWORD time, DWORD slack);

} // namespace compat::user32
