// The OAuth2 sign-in in the system browser, as the desktop client drives the backend through it. Kept apart
// from the helper's Windows headers, whose macros clash with the HTTP method names.
#pragma once
#include <boost/filesystem/path.hpp>

#include <atomic>
#include <functional>
#include <string>

namespace Kestrion {
class Backend;
}

// Starts the backend's OAuth2 sign-in, prints the sign-in address and opens the system browser on a page in the
// data folder that leads there (the address is on no command line), waits
// (at most 5 minutes, or until stop) for the browser's return to the loopback server and hands the tokens to
// the backend. True once they were handed over; waiting is true while the address is the last line printed.
// The backend's errors are thrown; neither the code nor a token is ever printed.
bool signInInBrowser(Kestrion::Backend& backend, const std::string& server, const boost::filesystem::path& dataFolder,
                     const std::function<void(const std::string&)>& say, const std::atomic<bool>* stop,
                     std::atomic<bool>& waiting);
