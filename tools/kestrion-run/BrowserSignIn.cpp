#include "BrowserSignIn.h"

#include "SignInPage.h"
#include "SystemBrowser.h"

#include "server/OAuth2.h"
#include "tracker/Backend.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

constexpr auto kSignInLimit = std::chrono::minutes(5);

// Clears the flag however the wait ends.
struct Waiting {
    explicit Waiting(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~Waiting() { flag_ = false; }
    std::atomic<bool>& flag_;
};

} // namespace

bool signInInBrowser(Kestrion::Backend& backend, const std::string& server, const boost::filesystem::path& dataFolder,
                     const std::function<void(const std::string&)>& say, const std::atomic<bool>* stop,
                     std::atomic<bool>& waiting)
{
    // Declared before the session: its loopback server may run the completion until the session is gone.
    std::mutex mutex;
    std::condition_variable completed;
    bool done = false;
    OAuth2::Session session = backend.BeginOAuth2Login();
    session.begin([&] {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        completed.notify_all();
    });
    bool returned = false;
    {
        const Waiting shown(waiting);
        const std::string url = session.authorizeUrl();
        say("sign in to " + server + " in the browser: " + url);
        const SignInPage page(boost::filesystem::absolute(dataFolder), url); // until the sign-in ends
        say(std::string(!page.empty() && openInSystemBrowser(page.path()) ? "opened in the system browser"
                                                                          : "open it in a browser on this machine") +
            "; the sign-in returns to 127.0.0.1 (waiting up to 5 minutes; Ctrl-C ends)");
        std::unique_lock<std::mutex> lock(mutex);
        const auto end = std::chrono::steady_clock::now() + kSignInLimit;
        while (!done && !(stop != nullptr && *stop) && std::chrono::steady_clock::now() < end)
            completed.wait_for(lock, std::chrono::milliseconds(100));
        returned = done;
    }
    const OAuth2::AccessTokens tokens = session.tokens();
    if (tokens.empty()) {
        if (stop == nullptr || !*stop)
            say(returned ? "the sign-in in the browser failed (see the log)" : "no sign-in in the browser within 5 minutes");
        return false;
    }
    backend.OAuth2AuthEnd(tokens);
    return true;
}
