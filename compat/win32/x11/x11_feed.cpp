// The X11 feed of the desktop model: one thread reads the server's events (raw input, property changes,
// RandR changes) from its own connection and passes them to the model through its test-control calls, which
// take the model's locks; input goes to the hooks in batches. A second connection answers the queries of other
// threads (idle time, pixels).
#include "compat/win32/internal/x11_feed.h"

#include "compat/win32/api/kernel.h"
#include "compat/win32/desktop.h"
#include "compat/win32/internal/input_stream.h"
#include "compat/win32/x11/x11_display.h"
#include "compat/win32/x11/x11_input.h"
#include "compat/win32/x11/x11_screen.h"
#include "compat/win32/x11/x11_windows.h"

#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace compat::x11 {

namespace {

// Mouse moves are dropped while this many events wait for the hooks (keys and buttons never are).
constexpr size_t maxInputBacklog = 2000;
// Input is gathered this long and then handed to the hooks at once: one hand-off per interval however fast
// the devices report. An event reaches the hooks within two intervals, stamped with the tick it was read at.
constexpr DWORD batchMs = 40;
// The most events read in one pass; the rest wait in the connection for the next one.
constexpr size_t maxBatchEvents = 4096;
// The server's idle time counts where it is this much newer than the input passed on (see noteServerInput).
constexpr DWORD serverInputSlackMs = 250;
// How long a stop waits for the feed's thread; a thread stuck on a hung server is left behind.
constexpr auto stopTimeout = std::chrono::seconds(2);
// How often a feed that starts by itself is looked at, and tried again when its display could not be opened or
// went away: one attempt, due at the first desktop call after this much time, made on a thread of its own.
constexpr int64_t retryMs = 3000;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Feed {
public:
    explicit Feed(const std::string& name) : events_(name), queries_(name), windows_(events_, gate_), name_(name) {}
    ~Feed()
    {
        // One server behind both connections: when it went away, neither can be closed.
        if (!events_.alive() || !queries_.alive()) {
            events_.abandon();
            std::lock_guard lock(queryMutex_);
            queries_.abandon();
        }
        if (wake_[0] >= 0) ::close(wake_[0]);
        if (wake_[1] >= 0) ::close(wake_[1]);
    }

    // Whether both connections to the server opened.
    bool opened() const { return events_.open() && queries_.open(); }

    // Reads the desktop as it is now, ready for the thread; empty, or why the server cannot feed it.
    std::string start()
    {
        std::lock_guard xlib(xlibMutex());
        if (!opened()) return openFailure(name_);
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return "no pipe for the feed's thread";
        if (!input_.select(events_)) return "its X server lacks the XInput 2 extension";
        int error = 0;
        screenSaver_ = XScreenSaverQueryExtension(queries_.get(), &error, &error);
        if (XRRQueryExtension(events_.get(), &randrEvent_, &error))
            XRRSelectInput(events_.get(), events_.root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
        else
            randrEvent_ = -1;
        desktop::setMonitors(readMonitors(events_));
        windows_.start();
        XFlush(events_.get());
        return {};
    }

    // The thread's body. Once it has said it ended it waits for the stop to let go of the feed (which may clear
    // the model first), and then closes the connections itself: a server that hangs holds this thread there,
    // and the stop waits for the close only a bounded time.
    static void run(std::shared_ptr<Feed> self)
    {
        self->loop();
        const std::shared_ptr<Ended> ended = self->ended_;
        {
            std::unique_lock lock(ended->mutex);
            ended->done = true;
            ended->signal.notify_all();
            ended->signal.wait(lock, [&] { return ended->released; });
        }
        self.reset();
        std::lock_guard lock(ended->mutex);
        ended->closed = true;
        ended->signal.notify_all();
    }

    // Waits until the thread of a stopped feed has closed its connections, up to the deadline; true once it has.
    using Closing = std::function<bool(std::chrono::steady_clock::time_point)>;

    // The stop's last step: its share of the feed goes, and the thread may close the connections. Answers the
    // wait for that close.
    static Closing release(std::shared_ptr<Feed> feed)
    {
        const std::shared_ptr<Ended> ended = feed->ended_;
        feed.reset();
        {
            std::lock_guard lock(ended->mutex);
            ended->released = true;
            ended->signal.notify_all();
        }
        return [ended](std::chrono::steady_clock::time_point deadline) {
            std::unique_lock lock(ended->mutex);
            return ended->signal.wait_until(lock, deadline, [&] { return ended->closed; });
        };
    }

    // Asks the thread to end and waits for it a bounded time; true when it ended.
    bool stop(bool wait)
    {
        stopping_.store(true);
        // From here the thread, even one left behind on a hung server, writes nothing more into the model.
        gate_.close();
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
        if (!wait) return false;
        std::unique_lock lock(ended_->mutex);
        return ended_->signal.wait_for(lock, stopTimeout, [&] { return ended_->done; });
    }

    // Called once the thread ended: removes what the feed put into the model.
    void clearModel()
    {
        std::lock_guard xlib(xlibMutex());
        windows_.clear();
        desktop::setMonitors({});
    }

    bool connected() const { return events_.alive() && !stopping_.load(); }

    bool refreshIdle()
    {
        std::lock_guard lock(queryMutex_);
        std::lock_guard xlib(xlibMutex());
        if (!screenSaver_ || !queries_.alive()) return false;
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (info == nullptr) return false;
        const bool ok = XScreenSaverQueryInfo(queries_.get(), queries_.root(), info) != 0;
        if (ok) {
            gate_.write([&] {
                compat::user32::noteServerInput(GetTickCount() - DWORD(info->idle), serverInputSlackMs);
                desktop::setScreenSaverRunning(info->state == ScreenSaverOn);
                desktop::setScreenSaverActive(info->state != ScreenSaverDisabled);
            });
        }
        XFree(info);
        return ok;
    }

    bool capture(const RECT& area, std::vector<uint8_t>& rgb)
    {
        std::lock_guard lock(queryMutex_);
        std::lock_guard xlib(xlibMutex());
        // A server that went away under the event connection answers this one no more either.
        return events_.alive() && captureArea(queries_, area, rgb);
    }

private:
    void loop()
    {
        Display* display = events_.get();
        while (!stopping_.load() && events_.alive()) {
            {
                std::lock_guard xlib(xlibMutex());
                readPending(display);
            }
            if (stopping_.load() || !events_.alive()) break;
            if (!batch_.empty()) {
                // The batch's ticks are in the past once it is handed over, so the last input it makes is too.
                if (!waitForStop(batchMs)) handOver();
                continue;
            }
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
        }
    }

    // Reads the events that wait; input goes into the batch. Moves take the pointer's position once read.
    void readPending(Display* display)
    {
        stamp_ = GetTickCount();
        drain(display, true);
        if (unplacedMoves_ == 0) return;
        const POINT at = pointer();
        drain(display, false); // what came in with the pointer's answer
        placeMoves(at);
    }

    // Handles the events that Xlib holds and, with fromServer, those that wait in the connection.
    void drain(Display* display, bool fromServer)
    {
        while (!stopping_.load() && batch_.size() < maxBatchEvents &&
               (XQLength(display) > 0 || (fromServer && XPending(display) > 0))) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
    }

    // Waits up to the time for a stop; true when one came.
    bool waitForStop(DWORD milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            if (stopping_.load()) return true;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd wake{wake_[0], POLLIN, 0};
            ::poll(&wake, 1, int(left.count()));
        }
    }

    void handOver()
    {
        gate_.write([&] { compat::user32::injectBatch(batch_, maxInputBacklog); });
        batch_.clear();
        unplacedMoves_ = 0;
    }

    void handle(XEvent& event)
    {
        if (event.type == GenericEvent && event.xcookie.extension == input_.opcode()) {
            if (!XGetEventData(events_.get(), &event.xcookie)) return;
            if (event.xcookie.evtype == XI_HierarchyChanged)
                input_.readDevices(events_);
            else
                rawEvent(*static_cast<const XIRawEvent*>(event.xcookie.data));
            XFreeEventData(events_.get(), &event.xcookie);
            return;
        }
        if (randrEvent_ >= 0 &&
            (event.type == randrEvent_ + RRScreenChangeNotify || event.type == randrEvent_ + RRNotify)) {
            XRRUpdateConfiguration(&event);
            auto monitors = readMonitors(events_);
            gate_.write([&] { desktop::setMonitors(std::move(monitors)); });
            return;
        }
        windows_.onEvent(event);
    }

    void rawEvent(const XIRawEvent& raw)
    {
        switch (raw.evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
            if (auto key = input_.key(events_, raw)) {
                key->time = stamp_;
                batch_.push_back(*key);
            }
            return;
        case XI_RawButtonPress:
        case XI_RawButtonRelease: {
            const POINT at = pointer();
            placeMoves(at);
            if (auto button = input_.button(raw, at)) {
                button->time = stamp_;
                batch_.push_back(*button);
            }
            return;
        }
        case XI_RawMotion: {
            // Moves take the pointer's position once the queue is read.
            desktop::MouseEvent move = input_.motion(raw, POINT{0, 0});
            move.time = stamp_;
            batch_.push_back(move);
            ++unplacedMoves_;
            return;
        }
        default: return;
        }
    }

    // Gives the moves read since the last look at the pointer its position.
    void placeMoves(POINT at)
    {
        for (auto it = batch_.rbegin(); unplacedMoves_ > 0 && it != batch_.rend(); ++it) {
            auto* move = std::get_if<desktop::MouseEvent>(&*it);
            if (move == nullptr || move->message != WM_MOUSEMOVE) continue;
            move->pt = at;
            --unplacedMoves_;
        }
        unplacedMoves_ = 0;
    }

    POINT pointer()
    {
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(events_.get(), events_.root(), &root, &child, &x, &y, &wx, &wy, &mask)) return lastPointer_;
        lastPointer_ = POINT{x, y};
        return lastPointer_;
    }

    Connection events_;
    Connection queries_;
    ModelGate gate_;
    std::mutex queryMutex_;
    RawInput input_;
    ForegroundTracker windows_;
    int randrEvent_ = -1;
    bool screenSaver_ = false;
    int wake_[2] = {-1, -1};
    std::vector<compat::user32::FedInput> batch_;
    size_t unplacedMoves_ = 0;
    DWORD stamp_ = 0; // the tick of the pass that reads the events
    POINT lastPointer_{0, 0};
    const std::string name_;
    std::atomic<bool> stopping_{false};
    struct Ended {
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
        bool released = false; // the stop has let go of the feed
        bool closed = false;   // the thread has let go of it too
    };
    const std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
};

struct FeedState {
    std::mutex mutex;
    std::shared_ptr<Feed> feed;
    std::thread::id thread;
    std::atomic<bool> decided{false}; // the automatic start was tried or ruled out
    bool automatic = false; // the feed starts by itself from $DISPLAY (not through connectX11), fed or not
    std::atomic<int64_t> retryAt{0}; // while automatic: when the feed is next looked at (steadyMs); 0: never
    std::string display; // the display of the last start, as a person reads it; empty after a stop
    std::string failure; // why that start failed; empty when it fed
    std::vector<Feed::Closing> closing; // stopped feeds whose thread has not closed its connections yet
};
FeedState& state()
{
    static FeedState* s = new FeedState;
    return *s;
}

std::shared_ptr<Feed> current()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.feed;
}

// Stops the running feed; with clear, removes what it added to the model (once its thread is gone).
void stopLocked(FeedState& s, bool clear)
{
    s.display.clear();
    s.failure.clear();
    if (!s.feed) return;
    std::shared_ptr<Feed> feed = std::move(s.feed);
    // The feed's own thread cannot wait for itself: it ends after the call that stopped it.
    const bool ended = feed->stop(std::this_thread::get_id() != s.thread);
    if (ended && clear) feed->clearModel();
    // A thread that ended in time closes the connections at once unless its server hangs; a close still to come
    // is waited for at the process's end, before Xlib's.
    Feed::Closing closing = Feed::release(std::move(feed));
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(s.closing, [&](const Feed::Closing& earlier) { return earlier(now); });
    if (!ended || !closing(now + stopTimeout)) s.closing.push_back(std::move(closing));
}

void stopAtExit()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.retryAt.store(0); // no attempt starts a feed while the process ends
    stopLocked(s, false);
    const auto deadline = std::chrono::steady_clock::now() + stopTimeout;
    for (const Feed::Closing& closing : s.closing) closing(deadline);
}

// Starts the feed, in place of the one stopped before, and its thread; false when it cannot read the display.
bool launchLocked(FeedState& s, const std::string& name, std::shared_ptr<Feed> feed)
{
    s.display = displayName(name);
    s.failure = feed->start();
    if (!s.failure.empty()) return false;
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(&stopAtExit); });
    std::thread thread(&Feed::run, feed);
    s.thread = thread.get_id();
    // The thread owns its share of the feed; a stop waits for it through the feed, so it can be left behind.
    thread.detach();
    s.feed = std::move(feed);
    return true;
}

bool connectLocked(FeedState& s, const std::string& name)
{
    stopLocked(s, true);
    return launchLocked(s, name, std::make_shared<Feed>(name));
}

// A feed that starts by itself and does not read its display (it could not be opened, or its server went away)
// tries it again. A lost feed stays, with the model as its server left it, until a new one reads the display.
void retryLocked(FeedState& s)
{
    if (s.feed && s.feed->connected()) return;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) return;
    auto feed = std::make_shared<Feed>(std::string());
    if (!feed->opened()) {
        if (!s.feed) s.failure = openFailure({});
        return;
    }
    stopLocked(s, true);
    launchLocked(s, {}, std::move(feed));
}

// The attempt runs on a thread of its own: the desktop call that made it due goes on at once, whatever locks its
// caller holds (the new feed's first reads reach the model, and through it the hooks) and however long a server
// takes to answer.
void retryAside()
{
    try {
        std::thread([] {
            auto& s = state();
            std::lock_guard lock(s.mutex);
            if (s.automatic && s.retryAt.load() != 0) retryLocked(s);
        }).detach();
    } catch (const std::system_error&) {
        // No thread now: the next attempt that comes due tries again.
    }
}

} // namespace

void startIfPresent()
{
    auto& s = state();
    if (s.decided.load(std::memory_order_acquire)) {
        int64_t due = s.retryAt.load();
        if (due == 0 || steadyMs() < due) return;
        // One caller makes the attempt due; none waits for it.
        if (s.retryAt.compare_exchange_strong(due, steadyMs() + retryMs)) retryAside();
        return;
    }
    std::lock_guard lock(s.mutex);
    if (s.decided.load()) return;
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != 0) {
        connectLocked(s, {});
        s.automatic = true;
        s.retryAt.store(steadyMs() + retryMs);
    }
    s.decided.store(true, std::memory_order_release);
}

void releaseWhenUnhooked()
{
    const auto hooked = [] {
        const int hooks = desktop::lowLevelHookCount(WH_KEYBOARD_LL) + desktop::lowLevelHookCount(WH_MOUSE_LL);
        return hooks + desktop::winEventHookCount() > 0;
    };
    auto& s = state();
    if (hooked()) return;
    std::lock_guard lock(s.mutex);
    // A hook added meanwhile started no feed of its own (the start was decided): it keeps this one.
    if (!s.automatic || !s.feed || hooked()) return;
    stopLocked(s, true);
    s.automatic = false;
    s.retryAt.store(0);
    s.decided.store(false, std::memory_order_release);
}

void stopForReset()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.decided.store(true);
    s.automatic = false;
    s.retryAt.store(0);
    stopLocked(s, false);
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
    return feed->capture(area, rgb) ? Capture::Taken : Capture::Failed;
}

} // namespace compat::x11

namespace compat::desktop {

bool connectX11(const std::string& display)
{
    auto& s = compat::x11::state();
    std::lock_guard lock(s.mutex);
    s.decided.store(true);
    s.automatic = false;
    s.retryAt.store(0);
    return compat::x11::connectLocked(s, display);
}

void disconnectX11()
{
    auto& s = compat::x11::state();
    std::lock_guard lock(s.mutex);
    s.automatic = false;
    s.retryAt.store(0);
    compat::x11::stopLocked(s, true);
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
        display.connected = s.feed->connected();
        if (!display.connected) display.failure = "its X server closed the connection";
    } else {
        display.failure = s.failure;
    }
    return display;
}

} // namespace compat::desktop
