// Internal to the stand-in: the X server's active window (EWMH root properties) as the desktop model's
// foreground window, with its process, class and title.
#pragma once
#include "compat/win32/api/types.h"
#include "compat/win32/x11/x11_display.h"

#include <X11/Xatom.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace compat::x11 {

class ForegroundTracker {
public:
    // The most client windows followed at once; the least recently active go first.
    static constexpr size_t maxWindows = 256;

    // Writes into the model go through the gate (all but clear(), which runs once the feed ended).
    ForegroundTracker(Connection& connection, ModelGate& gate);
    // Follows the root's properties and reads the active window now.
    void start();
    // Property changes of the root and of followed windows; their destruction.
    void onEvent(const XEvent& event);
    // Removes every model window it added (the connection may be gone).
    void clear();

    size_t followed() const { return windows_.size(); }

private:
    struct Followed {
        HWND handle = nullptr;
        DWORD processId = 0;
        std::wstring className;
        uint64_t lastActive = 0;
    };
    void readActive();
    // The model window of a client window, made or brought up to date from its properties.
    HWND follow(Window window);
    void readTitle(Window window, Followed& followed);
    void forget(Window window);
    void evictBeyondLimit();

    Connection& connection_;
    ModelGate& gate_;
    Atom activeAtom_ = None, pidAtom_ = None, nameAtom_ = None, wmNameAtom_ = XA_WM_NAME, classAtom_ = XA_WM_CLASS;
    std::unordered_map<Window, Followed> windows_;
    Window active_ = 0;
    uint64_t activations_ = 0;
};

} // namespace compat::x11
