// Internal to the stand-in: whether the X server of a display answers, asked with a bounded handshake before
// Xlib opens it. Xlib's own opening waits for the server's first answer without a bound, and holds its global
// lock meanwhile, so a server that accepts and never answers would hold every thread that opens a display.
#pragma once
#include <chrono>
#include <string>

namespace compat::x11 {

struct ServerAnswer {
    bool answered = false;
    // Where the connection goes, as a person reads it: the display's socket, or the host of its TCP port.
    std::string where;
    // Why the display cannot be opened; empty when the server answered.
    std::string failure;
};

// Where a connection to the display (empty: $DISPLAY) goes, for a text; the display's name when it is not one.
std::string endpointOf(const std::string& display);

// Connects as Xlib does (the display's socket, in the abstract namespace first, or the TCP port of its host; a
// display without a host falls back to TCP on localhost), sends the connection setup and waits up to the bound
// for the first byte of the server's answer. Runs on the caller's thread for up to the bound (a host name's
// lookup may take longer).
ServerAnswer askServer(const std::string& display, std::chrono::milliseconds bound);

} // namespace compat::x11
