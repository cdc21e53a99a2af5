// The desktop model fed by a real X11 display: raw input of the root window into the low-level hooks
// (XTEST devices as injected input), the active window and its process as the foreground, RandR monitors
// and the screen's pixels, and last input and the screen saver from the XScreenSaver extension.
//
// A process whose DISPLAY names a server it can open is fed from it automatically at its first use of the
// desktop (hooks, foreground, monitors, last input). compat::desktop::reset() disconnects and leaves the
// model to the test for the rest of the process; without a display nothing changes.
#pragma once
#include <string>

namespace compat::desktop {

// Feeds the model from the display (empty: $DISPLAY), replacing an earlier feed. False when it cannot be
// opened or lacks XInput 2; the model is then left as it was.
bool connectX11(const std::string& display = {});
// Stops the feed (waiting a bounded time for its thread) and removes the windows and monitors it added.
void disconnectX11();
// Whether a feed is connected and its connection to the server still works.
bool x11Connected();

} // namespace compat::desktop
