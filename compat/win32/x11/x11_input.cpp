// XInput2 raw events of the root window turned into the low-level hooks' key and mouse events.
#include "compat/win32/x11/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstring>

namespace compat::x11 {

namespace {
// The most slave devices looked at: more is not a real server.
constexpr int maxDevices = 256;
} // namespace

VirtualKey virtualKeyOf(unsigned long ks)
{
    if (ks >= XK_a && ks <= XK_z) return {DWORD('A' + (ks - XK_a))};
    if (ks >= XK_A && ks <= XK_Z) return {DWORD('A' + (ks - XK_A))};
    if (ks >= XK_0 && ks <= XK_9) return {DWORD('0' + (ks - XK_0))};
    if (ks >= XK_F1 && ks <= XK_F24) return {DWORD(0x70 + (ks - XK_F1))};
    if (ks >= XK_KP_0 && ks <= XK_KP_9) return {DWORD(0x60 + (ks - XK_KP_0))};
    switch (ks) {
    case XK_BackSpace: return {0x08};
    case XK_Tab:
    case XK_ISO_Left_Tab: return {0x09};
    case XK_Return: return {0x0D};
    case XK_KP_Enter: return {0x0D, true};
    case XK_Pause: return {0x13};
    case XK_Caps_Lock: return {0x14};
    case XK_Escape: return {0x1B};
    case XK_space: return {0x20};
    case XK_Prior: return {0x21, true};
    case XK_Next: return {0x22, true};
    case XK_End: return {0x23, true};
    case XK_Home: return {0x24, true};
    case XK_Left: return {0x25, true};
    case XK_Up: return {0x26, true};
    case XK_Right: return {0x27, true};
    case XK_Down: return {0x28, true};
    case XK_Print: return {0x2C, true};
    case XK_Insert: return {0x2D, true};
    case XK_Delete: return {0x2E, true};
    case XK_Super_L: return {0x5B, true};
    case XK_Super_R: return {0x5C, true};
    case XK_Menu: return {0x5D, true};
    case XK_KP_Multiply: return {0x6A};
    case XK_KP_Add: return {0x6B};
    case XK_KP_Subtract: return {0x6D};
    case XK_KP_Decimal: return {0x6E};
    case XK_KP_Divide: return {0x6F, true};
    case XK_Num_Lock: return {0x90, true};
    case XK_Scroll_Lock: return {0x91};
    case XK_Shift_L: return {0xA0};
    case XK_Shift_R: return {0xA1};
    case XK_Control_L: return {0xA2};
    case XK_Control_R: return {0xA3, true};
    case XK_Alt_L: return {0xA4};
    case XK_Alt_R:
    case XK_ISO_Level3_Shift: return {0xA5, true};
    case XK_semicolon: return {0xBA};
    case XK_equal: return {0xBB};
    case XK_comma: return {0xBC};
    case XK_minus: return {0xBD};
    case XK_period: return {0xBE};
    case XK_slash: return {0xBF};
    case XK_grave: return {0xC0};
    case XK_bracketleft: return {0xDB};
    case XK_backslash: return {0xDC};
    case XK_bracketright: return {0xDD};
    case XK_apostrophe: return {0xDE};
    default: return {};
    }
}

bool RawInput::select(Connection& connection)
{
    Display* display = connection.get();
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode_, &event, &error)) return false;
    int major = 2, minor = 0;
    if (XIQueryVersion(display, &major, &minor) != Success) return false;

    unsigned char rawMask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(rawMask, XI_RawKeyPress);
    XISetMask(rawMask, XI_RawKeyRelease);
    XISetMask(rawMask, XI_RawButtonPress);
    XISetMask(rawMask, XI_RawButtonRelease);
    XISetMask(rawMask, XI_RawMotion);
    unsigned char hierarchyMask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchyMask, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof(rawMask), rawMask},
                            {XIAllDevices, sizeof(hierarchyMask), hierarchyMask}};
    XISelectEvents(display, connection.root(), masks, 2);
    readDevices(connection);
    return true;
}

void RawInput::readDevices(Connection& connection)
{
    xtest_.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(connection.get(), XIAllDevices, &count);
    if (devices == nullptr) return;
    for (int i = 0; i < count && i < maxDevices; ++i) {
        const XIDeviceInfo& device = devices[i];
        const bool slave = device.use == XISlavePointer || device.use == XISlaveKeyboard;
        if (slave && device.name != nullptr && std::strstr(device.name, "XTEST") != nullptr)
            xtest_.insert(device.deviceid);
    }
    XIFreeDeviceInfo(devices);
}

std::optional<desktop::KeyEvent> RawInput::key(Connection& connection, const XIRawEvent& event)
{
    const bool up = event.evtype == XI_RawKeyRelease;
    const int keycode = event.detail;
    if (keycode < 8 || keycode > 255) return std::nullopt;
    const KeySym keysym = XkbKeycodeToKeysym(connection.get(), KeyCode(keycode), 0, 0);
    const VirtualKey vk = virtualKeyOf(keysym);
    if (vk.vk == 0) return std::nullopt;

    const bool alt = vk.vk == 0xA4 || vk.vk == 0xA5;
    if (alt && !up && altsDown_ < 2) ++altsDown_;
    if (alt && up && altsDown_ > 0) --altsDown_;
    // With Alt held, keys arrive as system keys carrying the Alt flag, as Windows sends them; Alt's own
    // release is a plain key-up.
    const bool altHeld = altsDown_ > 0 && !(alt && up);
    desktop::KeyEvent out;
    out.message = altHeld ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
    out.vkCode = vk.vk;
    out.scanCode = DWORD(keycode - 8); // evdev key codes are the PC scan codes plus 8
    out.flags = (vk.extended ? LLKHF_EXTENDED : 0) | (up ? LLKHF_UP : 0) | (altHeld ? LLKHF_ALTDOWN : 0) |
        (isInjected(event.sourceid) ? LLKHF_INJECTED : 0);
    return out;
}

std::optional<desktop::MouseEvent> RawInput::button(const XIRawEvent& event, POINT at) const
{
    const bool up = event.evtype == XI_RawButtonRelease;
    desktop::MouseEvent out;
    out.pt = at;
    out.flags = isInjected(event.sourceid) ? LLMHF_INJECTED : 0;
    switch (event.detail) {
    case 1: out.message = up ? WM_LBUTTONUP : WM_LBUTTONDOWN; break;
    case 2: out.message = up ? WM_MBUTTONUP : WM_MBUTTONDOWN; break;
    case 3: out.message = up ? WM_RBUTTONUP : WM_RBUTTONDOWN; break;
    case 4:
    case 5:
    case 6:
    case 7: {
        // Scroll buttons: one wheel notch per press; the release has no message.
        if (up) return std::nullopt;
        const int delta = (event.detail == 4 || event.detail == 7) ? WHEEL_DELTA : -WHEEL_DELTA;
        out.message = event.detail <= 5 ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
        out.mouseData = DWORD(uint32_t(int32_t(delta)) << 16);
        break;
    }
    case 8:
    case 9:
        out.message = up ? WM_XBUTTONUP : WM_XBUTTONDOWN;
        out.mouseData = DWORD(event.detail == 8 ? XBUTTON1 : XBUTTON2) << 16;
        break;
    default: return std::nullopt;
    }
    return out;
}

desktop::MouseEvent RawInput::motion(const XIRawEvent& event, POINT at) const
{
    desktop::MouseEvent out;
    out.message = WM_MOUSEMOVE;
    out.pt = at;
    out.flags = isInjected(event.sourceid) ? LLMHF_INJECTED : 0;
    return out;
}

} // namespace compat::x11
