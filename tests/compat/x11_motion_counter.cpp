#include "x11_motion_counter.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace testing_support {

namespace {
Display* dpy(void* display) { return static_cast<Display*>(display); }
} // namespace

MotionCounter::MotionCounter(const std::string& name) : display_(XOpenDisplay(name.c_str()))
{
    int event = 0, error = 0, major = 2, minor = 0;
    if (display_ == nullptr || !XQueryExtension(dpy(display_), "XInputExtension", &opcode_, &event, &error) ||
        XIQueryVersion(dpy(display_), &major, &minor) != Success)
        return;
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawMotion);
    XIEventMask masks{XIAllMasterDevices, sizeof(mask), mask};
    XISelectEvents(dpy(display_), DefaultRootWindow(dpy(display_)), &masks, 1);
    XSync(dpy(display_), False);
    ok_ = true;
}

MotionCounter::~MotionCounter()
{
    if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

size_t MotionCounter::take()
{
    Display* display = dpy(display_);
    XSync(display, False);
    size_t moves = 0;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != GenericEvent || event.xcookie.extension != opcode_) continue;
        if (!XGetEventData(display, &event.xcookie)) continue;
        moves += event.xcookie.evtype == XI_RawMotion ? 1 : 0;
        XFreeEventData(display, &event.xcookie);
    }
    return moves;
}

} // namespace testing_support
