// Internal to the stand-in: one connection to an X server, read as outside input. Property reads are bounded
// in size, and errors of the server (a window that went away) never end the process.
#pragma once
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace compat::x11 {

// Held around every use of Xlib by the stand-in's feeds, on their own threads only: Xlib's process-wide extension
// state is not safe to use from several connections on several threads at once (closing one while another reads
// events can deadlock). Opening a connection takes it not: the opening waits for the server, which the handshake
// before it (x11_probe.h) found answering.
std::recursive_mutex& xlibMutex();

// The longest property value read (titles, class names); longer ones are cut there.
constexpr long maxPropertyBytes = 64 * 1024;

// Lets the feed's thread write into the desktop model until the feed is stopped. A write runs under the
// gate's lock and never calls Xlib, so closing it waits at most for one write in progress: a thread stuck on a
// hung server finds the gate closed when it wakes and leaves the model as it is.
class ModelGate {
public:
    template <class Write>
    bool write(Write&& write)
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        write();
        return true;
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
};

// The display a connection to the name (empty: $DISPLAY) opens, as a person reads it: the name, at most
// maxNameBytes of it, or "(none)".
constexpr size_t maxNameBytes = 256;
std::string displayName(const std::string& name);

class Connection {
public:
    // Opens the display (empty: $DISPLAY); check open() after. Waits for the server without a bound: only on a
    // thread that may be left behind, with nothing held.
    explicit Connection(const std::string& name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open() const { return display_ != nullptr; }
    // False once the connection to the server broke; every call on it is then futile.
    bool alive() const { return display_ != nullptr && !lost_.load(); }
    // Treats the connection as broken (its server went away under another connection).
    void abandon() { lost_.store(true); }
    Display* get() const { return display_; }
    Window root() const { return root_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // A property's raw bytes (items of 8, 16 or 32 bits; 32-bit items arrive as longs), at most maxBytes,
    // of the given type (AnyPropertyType for any). Nothing when the window or the property is missing.
    struct Property {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        std::vector<unsigned char> data;
    };
    std::optional<Property> property(Window window, Atom name, Atom type, long maxBytes = maxPropertyBytes);
    // The first 32-bit item of a property (a window or a cardinal).
    std::optional<unsigned long> cardinal(Window window, Atom name, Atom type);
    // A text property as UTF-8 (UTF8_STRING as is; STRING from Latin-1).
    std::optional<std::string> text(Window window, Atom name);

private:
    static void onIoError(Display*, void* self);

    Display* display_ = nullptr;
    Window root_ = 0;
    std::atomic<bool> lost_{false};
};

} // namespace compat::x11
