// Internal to the stand-in: what the other areas ask of the X11 feed (desktop/x11.h).
#pragma once
#include "compat/win32/api/types.h"

#include <cstdint>
#include <vector>

namespace compat::x11 {

// Connects to $DISPLAY the first time a desktop call is made, unless a test reset the desktop first, and again
// every few seconds while that display cannot be read (it did not open, or its server went away). Each attempt
// runs on a thread of its own; the first calls wait for the first one a bounded time (2 s) at most, later
// calls never. Cheap between attempts. Call it before taking any lock of the desktop model.
void startIfPresent();
// Stops the feed for a reset of the model; no automatic start follows.
void stopForReset();
// Called after a hook was removed, with no lock of the stand-in held: a feed that started by itself stops
// (waiting a bounded time for its thread) once the process has no low-level or WinEvent hook left, as at the
// platform's shutdown. The next desktop call starts it again.
void releaseWhenUnhooked();
// Updates the last-input time and the screen-saver flags from the server; false without a feed, or when its
// server gives no answer within a second (the feed's thread asks it).
bool refreshIdle();
// The screen's pixels of the area (see captureArea). Failed when a feed runs but its server gave no picture
// within two seconds (it went away, or does not answer): the model's monitors are the server's then, and no
// pixels of its own stand in for them.
enum class Capture { NoFeed, Taken, Failed };
Capture captureScreen(const RECT& area, std::vector<uint8_t>& rgb);

} // namespace compat::x11
