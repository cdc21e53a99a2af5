// The desktop model fed by a real X11 display: raw input of the root window into the low-level hooks
// (XTEST devices as injected input), the active window and its process as the foreground, RandR monitors
// and the screen's pixels, and last input and the screen saver from the XScreenSaver extension.
//
// A process whose DISPLAY names a server it can open is fed from it automatically at its first use of the
// desktop (hooks, foreground, monitors, last input). A display that cannot be opened then, or whose server goes
// away, is tried again every few seconds, at a desktop call, and feeds the model once it opens. A server that
// accepts the connection and does not answer holds no caller of the desktop: it is opened on a thread of its
// own, and asked for idle time and pixels by the feed's own thread, each answer awaited a bounded time.
// compat::desktop::reset() disconnects and leaves the model to the test for the rest of the process; without a
// display nothing changes.
#pragma once
#include <string>

namespace compat::desktop {

// Feeds the model from the display (empty: $DISPLAY), replacing an earlier feed. False when it cannot be
// opened, lacks XInput 2 or gives no answer within 10 s; the model is then left as it was.
bool connectX11(const std::string& display = {});
// Stops the feed (waiting a bounded time for its thread) and removes the windows and monitors it added.
void disconnectX11();
// Whether a feed is connected and its connection to the server still works.
bool x11Connected();

// The display of the last start of the feed (the automatic one from $DISPLAY included, which this call makes
// when it is due): its name, whether the feed reads it now, and when not why (it could not be opened, its server
// does not answer, or went away). An empty name: no start was tried (no $DISPLAY), or the feed was stopped since.
struct X11Display {
    std::string name;
    bool connected = false;
    std::string failure;
};
X11Display x11Display();

} // namespace compat::desktop
