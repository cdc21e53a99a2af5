// Connections to the X server for the stand-in's desktop, and bounded property reads.
#include "compat/win32/x11/x11_display.h"

#include <X11/Xatom.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace compat::x11 {

namespace {

// Errors of requests on windows that went away are expected: the reads that made them report nothing.
int ignoreError(Display*, XErrorEvent*) { return 0; }
// The exit handler below takes over; returning here lets Xlib go on to it rather than end the process.
int ignoreIoError(Display*) { return 0; }

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(&ignoreError);
        XSetIOErrorHandler(&ignoreIoError);
    });
}

std::string latin1ToUtf8(const unsigned char* data, size_t size)
{
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = data[i];
        if (c < 0x80)
            out.push_back(char(c));
        else
            out.push_back(char(0xC0 | (c >> 6))), out.push_back(char(0x80 | (c & 0x3F)));
    }
    return out;
}

} // namespace

std::string displayName(const std::string& name)
{
    const char* value = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    if (value == nullptr || *value == 0) return "(none)";
    return std::string(value, strnlen(value, maxNameBytes));
}

std::recursive_mutex& xlibMutex()
{
    static auto* m = new std::recursive_mutex;
    return *m;
}

Connection::Connection(const std::string& name)
{
    installHandlers();
    display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display_ == nullptr) return;
    XSetIOErrorExitHandler(display_, &Connection::onIoError, this);
    root_ = DefaultRootWindow(display_);
}

Connection::~Connection()
{
    // Xlib cannot close a connection that broke (XCloseDisplay waits forever): it is left behind.
    std::lock_guard lock(xlibMutex());
    if (display_ != nullptr && !lost_.load()) XCloseDisplay(display_);
}

void Connection::onIoError(Display*, void* self) { static_cast<Connection*>(self)->lost_.store(true); }

std::optional<Connection::Property> Connection::property(Window window, Atom name, Atom type, long maxBytes)
{
    if (!alive() || window == 0 || name == None) return std::nullopt;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units.
    const int status = XGetWindowProperty(display_, window, name, 0, (maxBytes + 3) / 4, False, type, &actualType,
                                          &format, &items, &after, &data);
    if (status != Success || actualType == None || (type != AnyPropertyType && actualType != type)) {
        if (data != nullptr) XFree(data);
        return std::nullopt;
    }
    Property p;
    p.type = actualType;
    p.format = format;
    // Xlib hands 32-bit items as longs.
    const size_t itemSize = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    p.items = items;
    size_t bytes = size_t(items) * itemSize;
    if (format == 8 && bytes > size_t(maxBytes)) bytes = size_t(maxBytes), p.items = bytes;
    if (data != nullptr) p.data.assign(data, data + bytes);
    if (data != nullptr) XFree(data);
    return p;
}

std::optional<unsigned long> Connection::cardinal(Window window, Atom name, Atom type)
{
    auto p = property(window, name, type, 4);
    if (!p || p->format != 32 || p->items < 1 || p->data.size() < sizeof(long)) return std::nullopt;
    unsigned long value = 0;
    std::memcpy(&value, p->data.data(), sizeof(long));
    return value & 0xFFFFFFFFul;
}

std::optional<std::string> Connection::text(Window window, Atom name)
{
    auto p = property(window, name, AnyPropertyType);
    if (!p || p->format != 8) return std::nullopt;
    const auto* bytes = p->data.data();
    size_t size = p->data.size();
    if (p->type == XA_STRING) return latin1ToUtf8(bytes, size);
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

} // namespace compat::x11
