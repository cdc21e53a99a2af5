#include "DesktopWatch.h"

#include "compat/win32/desktop/x11.h"

std::string DesktopWatch::startLine()
{
    const compat::desktop::X11Display display = compat::desktop::x11Display();
    named_ = !display.name.empty();
    connected_ = display.connected;
    if (display.name.empty() || display.connected) return "";
    return "cannot open display " + display.name + ": " + display.failure + "; tracking without desktop input";
}

std::string DesktopWatch::changeLine()
{
    const compat::desktop::X11Display display = compat::desktop::x11Display();
    if (display.name.empty() || display.connected == connected_) return "";
    connected_ = display.connected;
    if (display.connected) return "display " + display.name + " opened; tracking with desktop input from now on";
    return "lost display " + display.name + ": " + display.failure + "; tracking goes on without desktop input";
}

bool DesktopWatch::present() const { return !named_ || connected_; }
