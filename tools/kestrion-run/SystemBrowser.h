// The desktop's web browser, for the sign-in page: the address goes to xdg-open, detached from the run (its
// own session, so Ctrl-C on the run leaves the browser alone).
#pragma once
#include <string>

// False when the address is no http(s) address, no display is set or xdg-open is not installed; true once
// xdg-open was started (whether a browser then shows the page is up to the desktop).
bool openInSystemBrowser(const std::string& url);
