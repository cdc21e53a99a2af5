// The X server's active window followed through _NET_ACTIVE_WINDOW and PropertyNotify, fed into the desktop
// model as windows of real processes (_NET_WM_PID), with the class from WM_CLASS and the title from
// _NET_WM_NAME (or WM_NAME).
#include "compat/win32/x11/x11_windows.h"

#include "compat/win32/desktop/windows.h"
#include "compat/win32/internal/kernel_text.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace compat::x11 {

ForegroundTracker::ForegroundTracker(Connection& connection, ModelGate& gate) : connection_(connection), gate_(gate) {}

void ForegroundTracker::start()
{
    activeAtom_ = connection_.atom("_NET_ACTIVE_WINDOW");
    pidAtom_ = connection_.atom("_NET_WM_PID");
    nameAtom_ = connection_.atom("_NET_WM_NAME");
    XSelectInput(connection_.get(), connection_.root(), PropertyChangeMask);
    readActive();
}

void ForegroundTracker::onEvent(const XEvent& event)
{
    if (event.type == PropertyNotify) {
        const XPropertyEvent& p = event.xproperty;
        if (p.window == connection_.root()) {
            if (p.atom == activeAtom_) readActive();
            return;
        }
        auto it = windows_.find(p.window);
        if (it == windows_.end()) return;
        if (p.atom == nameAtom_ || p.atom == wmNameAtom_)
            readTitle(p.window, it->second);
        else if (p.atom == pidAtom_ || p.atom == classAtom_) {
            follow(p.window);
            if (p.window == active_) readActive();
        }
    } else if (event.type == DestroyNotify) {
        forget(event.xdestroywindow.window);
    }
}

void ForegroundTracker::readActive()
{
    const Window window = Window(connection_.cardinal(connection_.root(), activeAtom_, XA_WINDOW).value_or(0));
    active_ = window;
    if (window == 0) {
        gate_.write([] { desktop::setForegroundWindow(nullptr); });
        return;
    }
    HWND handle = follow(window);
    windows_[window].lastActive = ++activations_;
    gate_.write([&] { desktop::setForegroundWindow(handle); });
    evictBeyondLimit();
}

HWND ForegroundTracker::follow(Window window)
{
    const DWORD pid = DWORD(connection_.cardinal(window, pidAtom_, XA_CARDINAL).value_or(0));
    // WM_CLASS holds the instance and then the class, each ending in a zero byte.
    std::wstring className;
    if (auto cls = connection_.text(window, classAtom_)) {
        const size_t end = cls->find('\0');
        std::string name = end == std::string::npos ? *cls : cls->substr(end + 1);
        name = name.substr(0, name.find('\0'));
        if (name.empty() && end != std::string::npos) name = cls->substr(0, end);
        className = utf8ToWide(name);
    }

    auto it = windows_.find(window);
    if (it != windows_.end() && it->second.processId == pid && it->second.className == className)
        return it->second.handle;
    if (it == windows_.end()) {
        XSelectInput(connection_.get(), window, PropertyChangeMask | StructureNotifyMask);
        it = windows_.emplace(window, Followed{}).first;
    }
    // Process and class are fixed for a model window: a change makes a new one.
    Followed& f = it->second;
    f.processId = pid;
    f.className = className;
    desktop::WindowSpec model;
    model.processId = pid;
    model.className = className;
    gate_.write([&] {
        if (f.handle != nullptr) desktop::removeWindow(f.handle);
        f.handle = desktop::addWindow(model);
    });
    readTitle(window, f);
    return f.handle;
}

void ForegroundTracker::readTitle(Window window, Followed& followed)
{
    auto title = connection_.text(window, nameAtom_);
    if (!title) title = connection_.text(window, wmNameAtom_);
    const std::wstring text = utf8ToWide(title.value_or(std::string()));
    gate_.write([&] {
        desktop::setWindowText(followed.handle, text);
        desktop::fireWinEvent(EVENT_OBJECT_NAMECHANGE, followed.handle);
    });
}

void ForegroundTracker::forget(Window window)
{
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    gate_.write([&] { desktop::removeWindow(it->second.handle); });
    windows_.erase(it);
    if (window == active_) active_ = 0;
}

void ForegroundTracker::evictBeyondLimit()
{
    while (windows_.size() > maxWindows) {
        auto oldest = std::min_element(windows_.begin(), windows_.end(), [](const auto& a, const auto& b) {
            return a.second.lastActive < b.second.lastActive;
        });
        if (oldest->first == active_) return;
        if (connection_.alive()) XSelectInput(connection_.get(), oldest->first, NoEventMask);
        forget(oldest->first);
    }
}

void ForegroundTracker::clear()
{
    for (auto& [window, followed] : windows_) desktop::removeWindow(followed.handle);
    windows_.clear();
    active_ = 0;
}

} // namespace compat::x11
