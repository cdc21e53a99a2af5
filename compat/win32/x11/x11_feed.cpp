// The X11 feed of the desktop model as the process has it: the feed that reads a display now, and the attempts
// to open one. An attempt runs on a thread of its own with nothing held: a bounded handshake with the server
// first, then Xlib's opening and the first reads of the desktop; only a feed that opened and read the desktop is
// installed. A caller of the desktop never waits for a server: the first call waits for the first attempt a
// bounded time at most, later ones not at all.
//
// Locks, in the order a thread takes them:
//   FeedState::transition  serialises the changes of the installed feed (install, stop, reset); held while a stop
//                          waits, a bounded time, for a feed's thread; never while Xlib runs.
//   FeedState::mutex       the state's members; held to read or change them only.
// Taken under neither: a feed's own locks (its gate, its questions, its end) and xlibMutex, which only the feeds'
// and the attempts' threads take.
#include "compat/win32/internal/x11_feed.h"

#include "compat/win32/api/user32.h"
#include "compat/win32/desktop.h"
#include "compat/win32/x11/x11_display.h"
#include "compat/win32/x11/x11_probe.h"
#include "compat/win32/x11/x11_source.h"
#include "compat/win32/x11/x11_thread.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace compat::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long a stop waits for a feed's thread; a thread stuck on a hung server is left behind.
constexpr auto stopTimeout = std::chrono::seconds(2);
// How often a feed that starts by itself is looked at, and tried again when its display could not be opened or
// went away: one attempt at a time, due at the first desktop call after this much time.
constexpr int64_t retryMs = 3000;
// The handshake's bound: a server that sends nothing back in this time does not answer.
constexpr auto handshakeBound = std::chrono::milliseconds(3000);
// How long the first desktop calls wait for the first attempt of a feed that starts by itself.
constexpr int64_t firstLookMs = 2000;
// How long connectX11 waits for its attempt.
constexpr auto connectWait = std::chrono::seconds(10);

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

bool displaySet()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != 0;
}

struct Attempt {
    std::string name; // as asked; empty: $DISPLAY
    std::string where; // where its connection goes, for the text while it waits
    bool installed = false; // under the state's lock
    ThreadEnd end;
};

struct FeedState {
    std::mutex transition;
    std::mutex mutex;
    std::shared_ptr<FeedLink> feed; // installed: a feed that opened
    std::shared_ptr<FeedLink> starting; // a feed an attempt reads the desktop with, not yet installed
    std::shared_ptr<Attempt> attempt; // the attempt that may install a feed; an attempt it no longer names does not
    std::atomic<bool> decided{false}; // the automatic start was tried or ruled out
    bool automatic = false; // the feed starts by itself from $DISPLAY (not through connectX11), fed or not
    std::atomic<int64_t> retryAt{0}; // while automatic: when the feed is next looked at (steadyMs); 0: never
    std::shared_ptr<Attempt> firstLook; // the automatic start's first attempt
    std::atomic<int64_t> firstLookUntil{0}; // until when the first calls wait for it (steadyMs)
    std::string display; // the display of the last start, as a person reads it; empty after a stop
    std::string failure; // why that start failed; empty when it fed
    std::vector<std::shared_ptr<FeedLink>> closing; // stopped feeds whose thread has not closed its connections
};
FeedState& state()
{
    static FeedState* s = new FeedState;
    return *s;
}

std::shared_ptr<FeedLink> current()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.feed;
}

// What a stop takes out of the state, under its lock: the installed feed and one being started; no attempt of
// before installs anything from then on.
struct Taken {
    std::shared_ptr<FeedLink> feed;
    std::shared_ptr<FeedLink> starting;
};
Taken takeLocked(FeedState& s)
{
    Taken taken{std::move(s.feed), std::move(s.starting)};
    s.attempt.reset();
    s.firstLook.reset();
    s.firstLookUntil.store(0);
    return taken;
}

// Stops what was taken, with the transition lock held: a feed's thread ends within the bound (with clear, having
// removed what it added to the model), or is left behind on its server and touches the model no more.
void stopTaken(FeedState& s, Taken taken, bool clear)
{
    if (taken.starting) taken.starting->stop(false);
    const std::shared_ptr<FeedLink> feed = std::move(taken.feed);
    if (!feed) return;
    feed->stop(clear);
    // The feed's own thread cannot wait for itself: it ends after the call that stopped it.
    const bool ended = !feed->onOwnThread() && feed->ended().waitUntil(Clock::now() + stopTimeout);
    if (!ended) feed->abandon();
    // The thread closes the connections once it ended, unless its server hangs; a close still to come is waited
    // for at the process's end.
    std::lock_guard lock(s.mutex);
    std::erase_if(s.closing, [](const std::shared_ptr<FeedLink>& earlier) { return earlier->closed().finished(); });
    if (!feed->closed().finished()) s.closing.push_back(feed);
}

void stopAtExit()
{
    auto& s = state();
    std::vector<std::shared_ptr<FeedLink>> closing;
    {
        std::lock_guard transition(s.transition);
        Taken taken;
        {
            std::lock_guard lock(s.mutex);
            s.retryAt.store(0); // no attempt starts a feed while the process ends
            taken = takeLocked(s);
        }
        stopTaken(s, std::move(taken), false);
        std::lock_guard lock(s.mutex);
        closing = s.closing;
    }
    const auto deadline = Clock::now() + stopTimeout;
    for (const std::shared_ptr<FeedLink>& feed : closing) feed->closed().waitUntil(deadline);
}

// Installs the feed that the attempt opened in place of the one before, once it has read the desktop; records
// why when it could not open one. On the attempt's thread.
void install(const std::shared_ptr<Attempt>& attempt, std::unique_ptr<Feed> opened, const std::string& failure)
{
    auto& s = state();
    // Declared first: a feed that is not installed closes its connections here, after the locks.
    std::unique_ptr<Feed> feed = std::move(opened);
    if (!feed) {
        std::lock_guard lock(s.mutex);
        if (s.attempt != attempt) return;
        s.attempt.reset();
        // A lost feed stays, with the model as its server left it, until a new one reads the display.
        if (!s.feed) s.failure = failure;
        return;
    }
    {
        std::lock_guard transition(s.transition);
        Taken before;
        {
            std::lock_guard lock(s.mutex);
            if (s.attempt != attempt) return;
            before.feed = std::move(s.feed);
            s.starting = feed->link();
        }
        stopTaken(s, std::move(before), true);
    }
    const std::string why = feed->start();
    std::lock_guard lock(s.mutex);
    if (s.starting == feed->link()) s.starting.reset();
    if (s.attempt != attempt) return;
    s.attempt.reset();
    if (!why.empty()) {
        s.failure = why;
        return;
    }
    std::shared_ptr<FeedLink> link = feed->link();
    if (!Feed::launch(std::move(feed))) {
        s.failure = "no thread for the feed";
        return;
    }
    s.feed = std::move(link);
    s.failure.clear();
    attempt->installed = true;
}

// The attempt's thread: the handshake, then Xlib's opening of both connections, then the install.
void openDisplay(const std::shared_ptr<Attempt>& attempt)
{
    const ServerAnswer answer = askServer(attempt->name, handshakeBound);
    std::unique_ptr<Feed> feed;
    std::string failure = answer.failure;
    if (answer.answered) {
        feed = std::make_unique<Feed>(attempt->name);
        if (!feed->opened()) {
            feed.reset();
            failure = "the X server on " + answer.where + " did not accept the connection";
        }
    }
    install(attempt, std::move(feed), failure);
    attempt->end.finish();
}

// Starts an attempt on the display (empty: $DISPLAY), which installs its feed unless a stop comes first.
std::shared_ptr<Attempt> beginLocked(FeedState& s, const std::string& name)
{
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(&stopAtExit); });
    auto attempt = std::make_shared<Attempt>();
    attempt->name = name;
    attempt->where = endpointOf(name);
    s.display = displayName(name);
    if (!launchDetached([attempt] { openDisplay(attempt); })) {
        // No thread now: the next attempt that comes due tries again.
        attempt->end.finish();
        return attempt;
    }
    s.attempt = attempt;
    return attempt;
}

void waitForFirstLook(FeedState& s)
{
    std::shared_ptr<Attempt> first;
    int64_t until = 0;
    {
        std::lock_guard lock(s.mutex);
        first = s.firstLook;
        until = s.firstLookUntil.load();
    }
    if (first) first->end.waitUntil(Clock::time_point(std::chrono::milliseconds(until)));
}

} // namespace

void startIfPresent()
{
    auto& s = state();
    if (s.decided.load(std::memory_order_acquire)) {
        if (steadyMs() < s.firstLookUntil.load()) waitForFirstLook(s);
        int64_t due = s.retryAt.load();
        if (due == 0 || steadyMs() < due) return;
        // One caller makes the attempt due; none waits for it.
        if (!s.retryAt.compare_exchange_strong(due, steadyMs() + retryMs)) return;
        std::lock_guard lock(s.mutex);
        // A feed that does not read its display (it could not be opened, or its server went away) tries it again.
        if (s.automatic && s.retryAt.load() != 0 && !s.attempt && !(s.feed && s.feed->connected()) && displaySet())
            beginLocked(s, {});
        return;
    }
    {
        std::lock_guard lock(s.mutex);
        if (!s.decided.load()) {
            if (displaySet()) {
                s.automatic = true;
                s.retryAt.store(steadyMs() + retryMs);
                s.firstLook = beginLocked(s, {});
                s.firstLookUntil.store(steadyMs() + firstLookMs);
            }
            s.decided.store(true, std::memory_order_release);
        }
    }
    waitForFirstLook(s);
}

void releaseWhenUnhooked()
{
    const auto hooked = [] {
        const int hooks = desktop::lowLevelHookCount(WH_KEYBOARD_LL) + desktop::lowLevelHookCount(WH_MOUSE_LL);
        return hooks + desktop::winEventHookCount() > 0;
    };
    auto& s = state();
    if (hooked()) return;
    std::lock_guard transition(s.transition);
    Taken taken;
    {
        std::lock_guard lock(s.mutex);
        // A hook added meanwhile started no feed of its own (the start was decided): it keeps this one.
        if (!s.automatic || !s.feed || hooked()) return;
        taken = takeLocked(s);
        s.automatic = false;
        s.retryAt.store(0);
        s.display.clear();
        s.failure.clear();
        s.decided.store(false, std::memory_order_release);
    }
    stopTaken(s, std::move(taken), true);
}

void stopForReset()
{
    auto& s = state();
    std::lock_guard transition(s.transition);
    Taken taken;
    {
        std::lock_guard lock(s.mutex);
        s.decided.store(true);
        s.automatic = false;
        s.retryAt.store(0);
        s.display.clear();
        s.failure.clear();
        taken = takeLocked(s);
    }
    stopTaken(s, std::move(taken), false);
}

bool refreshIdle()
{
    auto feed = current();
    return feed && feed->refreshIdle();
}

Capture captureScreen(const RECT& area, std::vector<uint8_t>& rgb)
{
    auto feed = current();
    if (!feed) return Capture::NoFeed;
    return feed->capture(area, rgb);
}

} // namespace compat::x11

namespace compat::desktop {

bool connectX11(const std::string& display)
{
    auto& s = compat::x11::state();
    std::shared_ptr<compat::x11::Attempt> attempt;
    {
        std::lock_guard transition(s.transition);
        compat::x11::Taken taken;
        {
            std::lock_guard lock(s.mutex);
            s.decided.store(true);
            s.automatic = false;
            s.retryAt.store(0);
            taken = compat::x11::takeLocked(s);
        }
        compat::x11::stopTaken(s, std::move(taken), true);
        std::lock_guard lock(s.mutex);
        attempt = compat::x11::beginLocked(s, display);
    }
    attempt->end.waitUntil(compat::x11::Clock::now() + compat::x11::connectWait);
    std::lock_guard lock(s.mutex);
    if (s.attempt == attempt) s.attempt.reset(); // still under way: it installs nothing
    return attempt->installed;
}

void disconnectX11()
{
    auto& s = compat::x11::state();
    std::lock_guard transition(s.transition);
    compat::x11::Taken taken;
    {
        std::lock_guard lock(s.mutex);
        s.automatic = false;
        s.retryAt.store(0);
        s.display.clear();
        s.failure.clear();
        taken = compat::x11::takeLocked(s);
    }
    compat::x11::stopTaken(s, std::move(taken), true);
}

bool x11Connected()
{
    auto feed = compat::x11::current();
    return feed && feed->connected();
}

X11Display x11Display()
{
    compat::x11::startIfPresent();
    auto& s = compat::x11::state();
    std::lock_guard lock(s.mutex);
    X11Display display;
    display.name = s.display;
    if (s.feed) {
        const bool reading = s.feed->connected();
        const bool silent = reading && s.feed->silent();
        display.connected = reading && !silent;
        if (!reading)
            display.failure = "its X server closed the connection";
        else if (silent)
            display.failure = "its X server does not answer";
    } else {
        display.failure = s.failure;
        // The attempt has had no answer yet.
        if (display.failure.empty() && s.attempt)
            display.failure = "the X server on " + s.attempt->where + " does not answer";
    }
    return display;
}

} // namespace compat::desktop
