// Internal to the stand-in: one feed of the desktop model from an X server. Its own thread reads the server's
// events (raw input, property changes, RandR changes) on one connection and answers the questions of other
// threads (idle time, pixels) on a second one; it passes what it reads to the model through the model's
// test-control calls, input to the hooks in batches. Only that thread (and, before it starts, the attempt that
// opened the feed) calls Xlib for the feed, so no caller of the desktop waits for the server.
#pragma once
#include "compat/win32/internal/input_stream.h"
#include "compat/win32/internal/x11_feed.h"
#include "compat/win32/x11/x11_display.h"
#include "compat/win32/x11/x11_input.h"
#include "compat/win32/x11/x11_queries.h"
#include "compat/win32/x11/x11_thread.h"
#include "compat/win32/x11/x11_windows.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace compat::x11 {

// What the other threads share with a feed: the gate of its model writes, its questions, whether it still reads
// its server, and its thread's end. It holds no connection, so whoever lets go of it last closes none.
class FeedLink {
public:
    FeedLink();
    ~FeedLink();
    FeedLink(const FeedLink&) = delete;
    FeedLink& operator=(const FeedLink&) = delete;

    // The connections opened, the server reads, and no stop came.
    bool connected() const { return !lost_.load() && !stopping_.load(); }
    // A question has waited past its bound: the server does not answer.
    bool silent() const { return questions_.silent(); }
    // The server's idle time, through the feed's thread, into the model; false without an answer in time.
    bool refreshIdle();
    // The area's pixels (see captureArea): Failed without a picture in time, NoFeed once the feed was stopped.
    Capture capture(const RECT& area, std::vector<uint8_t>& rgb);

    // Asks the thread to end; from here the feed writes nothing into the model and answers no question, even a
    // thread left behind on a hung server. Never waits. With clear, the thread removes what it added to the model
    // as it ends, unless abandon() came first.
    void stop(bool clear);
    // The stop goes on without the thread (it did not end in time): it will not touch the model any more.
    void abandon();
    // The thread has ended its loop, been stopped and cleared the model as asked; then it closes the connections.
    const ThreadEnd& ended() const { return ended_; }
    const ThreadEnd& closed() const { return closed_; }
    bool onOwnThread() const { return thread_.load() == std::this_thread::get_id(); }

private:
    friend class Feed;
    void wake();

    ModelGate gate_;
    Questions questions_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> lost_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> screenSaver_{false};
    std::atomic<std::thread::id> thread_{};
    std::mutex endMutex_; // the stop's wish for the model and the thread's clearing, in one order
    std::condition_variable endSignal_; // the stop came
    bool clear_ = false;
    bool abandoned_ = false;
    ThreadEnd ended_;
    ThreadEnd closed_;
};

class Feed {
public:
    // Opens both connections to the display (empty: $DISPLAY); check opened(). Waits for the server: call it
    // where nothing is held, on a thread that may be left behind.
    explicit Feed(const std::string& name);
    ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    bool opened() const { return events_.open() && queries_.open(); }
    const std::shared_ptr<FeedLink>& link() const { return link_; }
    // Reads the desktop as it is now (into the model, through the gate); empty, or why the server cannot feed it.
    std::string start();
    // Starts the thread, which owns the feed from then on; false when no thread could be started.
    static bool launch(std::unique_ptr<Feed> feed);

private:
    void run();
    void loop();
    bool waitForStop(DWORD milliseconds);
    void answerQuestions();
    void readPending(Display* display);
    void drain(Display* display, bool fromServer);
    void handOver();
    void handle(XEvent& event);
    void rawEvent(const XIRawEvent& raw);
    void placeMoves(POINT at);
    POINT pointer();
    void clearModel();

    const std::shared_ptr<FeedLink> link_ = std::make_shared<FeedLink>();
    Connection events_;
    Connection queries_;
    RawInput input_;
    ForegroundTracker windows_;
    int randrEvent_ = -1;
    std::vector<compat::user32::FedInput> batch_;
    size_t unplacedMoves_ = 0;
    DWORD stamp_ = 0; // the tick of the pass that reads the events
    POINT lastPointer_{0, 0};
};

} // namespace compat::x11
