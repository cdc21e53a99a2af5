// Internal to the stand-in: XInput2 raw events of the root window as the low-level hooks see them.
#pragma once
#include "compat/win32/desktop/input.h"
#include "compat/win32/x11/x11_display.h"

#include <X11/extensions/XInput2.h>

#include <optional>
#include <set>

namespace compat::x11 {

// Windows virtual-key code and the extended-key flag of an X keysym (0 for a key without one).
struct VirtualKey {
    DWORD vk = 0;
    bool extended = false;
};
VirtualKey virtualKeyOf(unsigned long keysym);

class RawInput {
public:
    // Asks for raw key, button and motion events of every master device, and device changes.
    // False when the server has no XInput 2.0.
    bool select(Connection& connection);
    int opcode() const { return opcode_; }
    // Reads which slave devices belong to XTEST (their input is injected).
    void readDevices(Connection& connection);
    bool isInjected(int sourceId) const { return xtest_.count(sourceId) != 0; }

    // A raw key event as a hook event; nothing for one that has no Windows twin.
    std::optional<desktop::KeyEvent> key(Connection& connection, const XIRawEvent& event);
    // A raw button event (the pointer's position is passed in); nothing for a button without a message.
    std::optional<desktop::MouseEvent> button(const XIRawEvent& event, POINT at) const;
    desktop::MouseEvent motion(const XIRawEvent& event, POINT at) const;

private:
    int opcode_ = 0;
    std::set<int> xtest_;
    int altsDown_ = 0;
};

} // namespace compat::x11
