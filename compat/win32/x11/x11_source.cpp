// One feed of the desktop model from an X server, and the thread that reads it.
#include "compat/win32/x11/x11_source.h"

#include "compat/win32/api/kernel.h"
#include "compat/win32/desktop.h"
#include "compat/win32/x11/x11_screen.h"

#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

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
// How long a caller waits for the server's idle time, and for a picture, before it goes on without.
constexpr auto idleWait = std::chrono::milliseconds(1000);
constexpr auto captureWait = std::chrono::milliseconds(2000);

} // namespace

FeedLink::FeedLink()
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

FeedLink::~FeedLink()
{
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

void FeedLink::wake()
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
}

bool FeedLink::refreshIdle()
{
    if (!screenSaver_.load()) return false;
    auto question = std::make_shared<Question>();
    question->kind = Question::Kind::Idle;
    return questions_.ask(question, idleWait, [this] { wake(); }) && question->ok;
}

Capture FeedLink::capture(const RECT& area, std::vector<uint8_t>& rgb)
{
    auto question = std::make_shared<Question>();
    question->kind = Question::Kind::Capture;
    question->area = area;
    if (!questions_.ask(question, captureWait, [this] { wake(); }) || !question->ok)
        return stopping_.load() ? Capture::NoFeed : Capture::Failed;
    rgb = std::move(question->rgb);
    return Capture::Taken;
}

void FeedLink::stop(bool clear)
{
    {
        std::lock_guard lock(endMutex_);
        clear_ = clear;
        stopping_.store(true);
    }
    endSignal_.notify_all();
    // From here the thread, even one left behind on a hung server, writes nothing more into the model.
    gate_.close();
    questions_.close();
    wake();
}

void FeedLink::abandon()
{
    std::lock_guard lock(endMutex_);
    abandoned_ = true;
}

Feed::Feed(const std::string& name) : events_(name), queries_(name), windows_(events_, link_->gate_) {}

Feed::~Feed()
{
    // One server behind both connections: when it went away, neither can be closed.
    if (!events_.alive() || !queries_.alive()) {
        events_.abandon();
        queries_.abandon();
    }
}

std::string Feed::start()
{
    std::lock_guard xlib(xlibMutex());
    if (link_->wake_[0] < 0) return "no pipe for the feed's thread";
    if (!input_.select(events_)) return "its X server lacks the XInput 2 extension";
    int error = 0;
    link_->screenSaver_.store(XScreenSaverQueryExtension(queries_.get(), &error, &error) != 0);
    if (XRRQueryExtension(events_.get(), &randrEvent_, &error))
        XRRSelectInput(events_.get(), events_.root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    else
        randrEvent_ = -1;
    auto monitors = readMonitors(events_);
    link_->gate_.write([&] { desktop::setMonitors(std::move(monitors)); });
    windows_.start();
    XFlush(events_.get());
    if (!events_.alive() || !queries_.alive()) return "its X server closed the connection";
    return {};
}

bool Feed::launch(std::unique_ptr<Feed> feed)
{
    const std::shared_ptr<FeedLink> link = feed->link_;
    Feed* owned = feed.release();
    std::thread::id id;
    const bool started = launchDetached(
        [owned] {
            std::unique_ptr<Feed> self(owned);
            const std::shared_ptr<FeedLink> link = self->link_;
            self->run();
            self.reset(); // the connections close here, on this thread: a server that hangs holds only it
            link->closed_.finish();
        },
        &id);
    if (!started) {
        delete owned;
        return false;
    }
    link->thread_.store(id);
    return true;
}

void Feed::run()
{
    loop();
    if (!events_.alive()) link_->lost_.store(true);
    // Callers go on at once: no answer comes from here any more.
    link_->questions_.close();
    {
        // A feed whose server went away stays, with the model as its server left it, until it is stopped.
        std::unique_lock lock(link_->endMutex_);
        link_->endSignal_.wait(lock, [this] { return link_->stopping_.load(); });
        if (link_->clear_ && !link_->abandoned_) clearModel();
    }
    link_->ended_.finish();
}

void Feed::clearModel()
{
    windows_.clear();
    desktop::setMonitors({});
}

void Feed::loop()
{
    Display* display = events_.get();
    while (!link_->stopping_.load() && events_.alive()) {
        answerQuestions();
        {
            std::lock_guard xlib(xlibMutex());
            readPending(display);
        }
        if (link_->stopping_.load() || !events_.alive()) break;
        if (!batch_.empty()) {
            // The batch's ticks are in the past once it is handed over, so the last input it makes is too.
            if (!waitForStop(batchMs)) handOver();
            continue;
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {link_->wake_[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
        char drained[64];
        while (::read(link_->wake_[0], drained, sizeof drained) > 0) {
        }
    }
}

// Waits up to the time for a stop, answering the questions that come meanwhile; true when a stop came.
bool Feed::waitForStop(DWORD milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (link_->stopping_.load()) return true;
        answerQuestions();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wake{link_->wake_[0], POLLIN, 0};
        ::poll(&wake, 1, int(left.count()));
        char drained[64];
        while (::read(link_->wake_[0], drained, sizeof drained) > 0) {
        }
    }
}

// Answers the questions that wait now, not those asked meanwhile: callers that ask again at once never hold the
// thread from the server's events.
void Feed::answerQuestions()
{
    for (size_t left = link_->questions_.waiting(); left > 0; --left) {
        const std::shared_ptr<Question> question = link_->questions_.next();
        if (!question) return;
        bool ok = false;
        {
            std::lock_guard xlib(xlibMutex());
            if (question->kind == Question::Kind::Capture) {
                // A server that went away under the event connection answers this one no more either.
                ok = events_.alive() && captureArea(queries_, question->area, question->rgb);
            } else if (link_->screenSaver_.load() && queries_.alive()) {
                if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
                    ok = XScreenSaverQueryInfo(queries_.get(), queries_.root(), info) != 0;
                    if (ok) {
                        link_->gate_.write([&] {
                            compat::user32::noteServerInput(GetTickCount() - DWORD(info->idle), serverInputSlackMs);
                            desktop::setScreenSaverRunning(info->state == ScreenSaverOn);
                            desktop::setScreenSaverActive(info->state != ScreenSaverDisabled);
                        });
                    }
                    XFree(info);
                }
            }
        }
        link_->questions_.answer(question, ok);
    }
}

// Reads the events that wait; input goes into the batch. Moves take the pointer's position once read.
void Feed::readPending(Display* display)
{
    stamp_ = GetTickCount();
    drain(display, true);
    if (unplacedMoves_ == 0) return;
    const POINT at = pointer();
    drain(display, false); // what came in with the pointer's answer
    placeMoves(at);
}

// Handles the events that Xlib holds and, with fromServer, those that wait in the connection.
void Feed::drain(Display* display, bool fromServer)
{
    while (!link_->stopping_.load() && batch_.size() < maxBatchEvents &&
           (XQLength(display) > 0 || (fromServer && XPending(display) > 0))) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
    }
}

void Feed::handOver()
{
    link_->gate_.write([&] { compat::user32::injectBatch(batch_, maxInputBacklog); });
    batch_.clear();
    unplacedMoves_ = 0;
}

void Feed::handle(XEvent& event)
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
        link_->gate_.write([&] { desktop::setMonitors(std::move(monitors)); });
        return;
    }
    windows_.onEvent(event);
}

void Feed::rawEvent(const XIRawEvent& raw)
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
void Feed::placeMoves(POINT at)
{
    for (auto it = batch_.rbegin(); unplacedMoves_ > 0 && it != batch_.rend(); ++it) {
        auto* move = std::get_if<desktop::MouseEvent>(&*it);
        if (move == nullptr || move->message != WM_MOUSEMOVE) continue;
        move->pt = at;
        --unplacedMoves_;
    }
    unplacedMoves_ = 0;
}

POINT Feed::pointer()
{
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(events_.get(), events_.root(), &root, &child, &x, &y, &wx, &wy, &mask)) return lastPointer_;
    lastPointer_ = POINT{x, y};
    return lastPointer_;
}

} // namespace compat::x11
