// The desktop's web browser, for the sign-in page: the page's path goes to xdg-open, detached from the run (its
// own session, so Ctrl-C on the run leaves the browser alone). Only a local page's path, never an address:
// every user of the machine can read a command line.
#pragma once
#include <boost/filesystem/path.hpp>

// False when the path is not absolute, no display is set or xdg-open is not installed; true once xdg-open was
// started (whether a browser then shows the page is up to the desktop).
bool openInSystemBrowser(const boost::filesystem::path& page);
