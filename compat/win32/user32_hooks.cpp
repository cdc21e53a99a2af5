// Low-level keyboard and mouse hooks and the desktop's input stream. A stand-in input thread plays the
// part of the system's raw-input thread: it passes each injected event through the hook chain, calling
// each hook on its installing thread (from within that thread's GetMessageW/PeekMessageW) and waiting for
// it up to the hook time-out. What waits is taken at once: a run of events reaches a hook in one call.
#include "compat/win32/api/kernel.h"
#include "compat/win32/api/user32.h"
#include "compat/win32/desktop/input.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/input_stream.h"
#include "compat/win32/internal/message_queue.h"
#include "compat/win32/internal/x11_feed.h"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using compat::user32::SyncCall;

struct Hook {
    int type;
    HOOKPROC proc;
    DWORD threadId;
    HHOOK handle;
    std::atomic<bool> removed{false};
};
using Chain = std::vector<std::shared_ptr<Hook>>;

struct Hooks {
    std::mutex mutex;
    Chain keyboard; // newest first
    Chain mouse;
    std::unordered_map<HHOOK, std::shared_ptr<Hook>> byHandle;
    uintptr_t nextHandle = 0x7000;
    std::atomic<DWORD> timeoutMs{5000};

    Chain& chain(int type) { return type == WH_KEYBOARD_LL ? keyboard : mouse; }
};
Hooks& hooks()
{
    static Hooks* h = new Hooks;
    return *h;
}

// Where the hook running on this thread sits in its chain, for CallNextHookEx.
struct HookContext {
    std::shared_ptr<const Chain> chain;
    size_t index;
    std::shared_ptr<SyncCall> call; // null for a call made on this thread directly
    std::shared_ptr<void> keepalive; // the event that lParam points to
};
thread_local HookContext* currentContext = nullptr;

LRESULT runHook(const std::shared_ptr<const Chain>& chain, size_t index, const std::shared_ptr<SyncCall>& call,
                const std::shared_ptr<void>& keepalive, int code, WPARAM wParam, LPARAM lParam)
{
    HookContext context{chain, index, call, keepalive};
    HookContext* outer = currentContext;
    currentContext = &context;
    struct Restore {
        HookContext* outer;
        ~Restore() { currentContext = outer; }
    } restore{outer};
    return (*chain)[index]->proc(code, wParam, lParam);
}

// Calls the first live hook from index on. A hook that does not answer in time is skipped, as on Windows.
LRESULT callChain(const std::shared_ptr<const Chain>& chain, size_t start, const std::shared_ptr<void>& keepalive,
                  int code, WPARAM wParam, LPARAM lParam)
{
    for (size_t index = start; index < chain->size(); ++index) {
        const auto& hook = (*chain)[index];
        if (hook->removed.load()) continue;
        if (hook->threadId == GetCurrentThreadId())
            return runHook(chain, index, nullptr, keepalive, code, wParam, lParam);
        auto call = std::make_shared<SyncCall>();
        const bool answered = compat::user32::callOnThread(
            hook->threadId, call,
            [chain, index, call, keepalive, code, wParam, lParam] {
                return runHook(chain, index, call, keepalive, code, wParam, lParam);
            },
            std::chrono::milliseconds(hooks().timeoutMs.load()));
        if (answered) return call->result;
    }
    return 0;
}

std::shared_ptr<const Chain> snapshot(int type)
{
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    return std::make_shared<const Chain>(h.chain(type));
}

void removeHook(std::shared_ptr<Hook> hook) // a copy: the caller's may live in the containers
{
    hook->removed.store(true);
    const HHOOK handle = hook->handle;
    std::erase(hooks().chain(hook->type), hook);
    hooks().byHandle.erase(handle);
}

void endInputThreadWhenUnhooked();

void removeThreadHooks(DWORD threadId)
{
    {
        auto& h = hooks();
        std::lock_guard lock(h.mutex);
        std::vector<std::shared_ptr<Hook>> gone;
        for (auto& [handle, hook] : h.byHandle)
            if (hook->threadId == threadId) gone.push_back(hook);
        if (gone.empty()) return;
        for (auto& hook : gone) removeHook(hook);
    }
    compat::x11::releaseWhenUnhooked();
    endInputThreadWhenUnhooked();
}

// ---- The input stream ----

struct InputEvent {
    int type;
    UINT message;
    KBDLLHOOKSTRUCT key{};
    MSLLHOOKSTRUCT mouse{};

    LPARAM lParam()
    {
        return type == WH_KEYBOARD_LL ? reinterpret_cast<LPARAM>(&key) : reinterpret_cast<LPARAM>(&mouse);
    }
    DWORD time() const { return type == WH_KEYBOARD_LL ? key.time : mouse.time; }
};
using Event = std::shared_ptr<InputEvent>;

struct InputStream {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<Event> pending;
    uint64_t injected = 0;
    uint64_t processed = 0;
    bool threadRunning = false; // set by its start, cleared by the thread as it ends
    bool stopRequested = false; // the last low-level hook went: the thread ends once nothing waits
    std::thread thread;
};
InputStream& stream()
{
    static InputStream* s = new InputStream;
    return *s;
}

// One event of a run on its way through the chain, with the chain's answer for it.
struct Passing {
    Event event;
    LRESULT answer = 0;
};

// Passes a run of events of one kind through the chain from start on: the first live hook gets the whole run
// in one call on its thread. Events it did not answer in time (it is skipped, as on Windows) go on to the next.
void passRun(const std::shared_ptr<const Chain>& chain, size_t start, std::vector<Passing*> run)
{
    const DWORD self = GetCurrentThreadId();
    for (size_t index = start; index < chain->size() && !run.empty(); ++index) {
        const auto& hook = (*chain)[index];
        if (hook->removed.load()) continue;
        if (hook->threadId == self) {
            for (Passing* p : run)
                p->answer = runHook(chain, index, nullptr, p->event, HC_ACTION, p->event->message, p->event->lParam());
            return;
        }
        auto call = std::make_shared<SyncCall>();
        auto events = std::make_shared<std::vector<Event>>();
        for (Passing* p : run) events->push_back(p->event);
        auto answers = std::make_shared<std::vector<LRESULT>>(run.size());
        compat::user32::callOnThread(
            hook->threadId, call,
            [chain, index, call, events, answers] {
                for (size_t i = 0; i < events->size() && !call->abandoned.load(); ++i) {
                    Event& e = (*events)[i];
                    (*answers)[i] = runHook(chain, index, call, e, HC_ACTION, e->message, e->lParam());
                    call->progress.fetch_add(1, std::memory_order_release);
                }
                return LRESULT(0);
            },
            std::chrono::milliseconds(hooks().timeoutMs.load()));
        const size_t answered = std::min<size_t>(call->progress.load(std::memory_order_acquire), run.size());
        for (size_t i = 0; i < answered; ++i) run[i]->answer = (*answers)[i];
        run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(answered));
    }
}

// Takes everything that waits at once and passes it on run by run (a run: consecutive events of one kind).
void inputThread()
{
    auto& s = stream();
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return !s.pending.empty() || s.stopRequested; });
        if (s.pending.empty()) {
            // Asked to end, and everything pushed so far was passed on: the next event finds no thread.
            s.stopRequested = false;
            s.threadRunning = false;
            return;
        }
        std::deque<Event> batch;
        batch.swap(s.pending);
        lock.unlock();

        std::vector<Passing> passing(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) passing[i].event = batch[i];
        for (size_t first = 0; first < passing.size();) {
            const int type = passing[first].event->type;
            std::vector<Passing*> run;
            size_t end = first;
            for (; end < passing.size() && passing[end].event->type == type; ++end) run.push_back(&passing[end]);
            passRun(snapshot(type), 0, std::move(run));
            for (size_t i = first; i < end; ++i)
                if (passing[i].answer == 0) compat::user32::noteInput(passing[i].event->time());
            first = end;
        }

        lock.lock();
        s.processed += batch.size();
        s.drained.notify_all();
    }
}

bool lowLevelHooked()
{
    return compat::desktop::lowLevelHookCount(WH_KEYBOARD_LL) + compat::desktop::lowLevelHookCount(WH_MOUSE_LL) > 0;
}

// Called with the stream's lock held. Without a low-level hook and with no thread passing events on, an event
// lands at once (nothing can swallow it), so no thread runs for a stream that no hook reads; otherwise it
// waits for the thread, which is started when none runs.
void pushLocked(InputStream& s, Event event)
{
    ++s.injected;
    if (!s.threadRunning && !lowLevelHooked()) {
        compat::user32::noteInput(event->time());
        ++s.processed;
        return;
    }
    s.pending.push_back(std::move(event));
    if (!s.threadRunning) {
        if (s.thread.joinable()) s.thread.detach(); // one that ended and was not waited for
        s.thread = std::thread(inputThread);
        s.threadRunning = true;
    }
}

// Once no low-level hook is left (the platform's shutdown removes them), the input thread passes on what waits,
// ends and is waited for, so that no thread of the stand-in outlives the hooks; the next hooked event starts it
// again.
void endInputThreadWhenUnhooked()
{
    if (lowLevelHooked()) return;
    auto& s = stream();
    std::thread ending;
    {
        std::lock_guard lock(s.mutex);
        if (!s.threadRunning || !s.thread.joinable() || s.thread.get_id() == std::this_thread::get_id()) return;
        s.stopRequested = true;
        ending = std::move(s.thread);
    }
    s.wake.notify_all();
    ending.join(); // bounded: a batch under way waits at most the hooks' time-out per run
}

void inject(Event event)
{
    auto& s = stream();
    {
        std::lock_guard lock(s.mutex);
        pushLocked(s, std::move(event));
    }
    s.wake.notify_all();
    s.drained.notify_all();
}

Event makeKey(const compat::desktop::KeyEvent& event)
{
    auto e = std::make_shared<InputEvent>();
    e->type = WH_KEYBOARD_LL;
    e->message = event.message;
    e->key.vkCode = event.vkCode;
    e->key.scanCode = event.scanCode;
    e->key.flags = event.flags;
    e->key.time = event.time.value_or(GetTickCount());
    e->key.dwExtraInfo = event.extraInfo;
    return e;
}

Event makeMouse(const compat::desktop::MouseEvent& event)
{
    auto e = std::make_shared<InputEvent>();
    e->type = WH_MOUSE_LL;
    e->message = event.message;
    e->mouse.pt = event.pt;
    e->mouse.mouseData = event.mouseData;
    e->mouse.flags = event.flags;
    e->mouse.time = event.time.value_or(GetTickCount());
    e->mouse.dwExtraInfo = event.extraInfo;
    return e;
}

void resetInput()
{
    auto& s = stream();
    {
        std::lock_guard lock(s.mutex);
        s.processed += s.pending.size();
        s.pending.clear();
    }
    s.drained.notify_all();
    hooks().timeoutMs.store(5000);
}

[[maybe_unused]] const bool registered = [] {
    compat::registerReset(&resetInput);
    compat::user32::addThreadExitHandler(&removeThreadHooks);
    return true;
}();

} // namespace

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId)
{
    if (compat::shouldFail("SetWindowsHookExW")) return nullptr;
    compat::x11::startIfPresent();
    if (idHook != WH_KEYBOARD_LL && idHook != WH_MOUSE_LL) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_FILTER_PROC);
        return nullptr;
    }
    if (threadId != 0) {
        SetLastError(ERROR_GLOBAL_ONLY_HOOK);
        return nullptr;
    }
    // The hook is called through the installing thread's queue.
    compat::user32::currentQueue();
    HHOOK handle = nullptr;
    {
        auto& h = hooks();
        std::lock_guard lock(h.mutex);
        auto hook = std::make_shared<Hook>();
        hook->type = idHook;
        hook->proc = proc;
        hook->threadId = GetCurrentThreadId();
        hook->handle = handle = reinterpret_cast<HHOOK>(h.nextHandle);
        h.nextHandle += 4;
        auto& chain = h.chain(idHook);
        chain.insert(chain.begin(), hook);
        h.byHandle[hook->handle] = hook;
    }
    compat::x11::startIfPresent(); // again: the last hook of another thread may have stopped the feed meanwhile
    return handle;
}

BOOL UnhookWindowsHookEx(HHOOK handle)
{
    if (compat::shouldFail("UnhookWindowsHookEx")) return FALSE;
    {
        auto& h = hooks();
        std::lock_guard lock(h.mutex);
        auto it = h.byHandle.find(handle);
        if (it == h.byHandle.end()) {
            SetLastError(ERROR_INVALID_HOOK_HANDLE);
            return FALSE;
        }
        removeHook(it->second);
    }
    compat::x11::releaseWhenUnhooked();
    endInputThreadWhenUnhooked();
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam)
{
    HookContext* context = currentContext;
    if (context == nullptr) return 0;
    // A hook that ran late (after its time-out) passes nothing on: the chain went on without it.
    if (context->call && context->call->abandoned.load()) return 0;
    return callChain(context->chain, context->index + 1, context->keepalive, code, wParam, lParam);
}

namespace compat::user32 {

void injectBatch(const std::vector<FedInput>& events, size_t maxBacklog)
{
    if (events.empty()) return;
    auto& s = stream();
    {
        std::lock_guard lock(s.mutex);
        for (const FedInput& input : events) {
            if (const auto* key = std::get_if<compat::desktop::KeyEvent>(&input)) {
                pushLocked(s, makeKey(*key));
                continue;
            }
            const auto& mouse = std::get<compat::desktop::MouseEvent>(input);
            if (mouse.message == WM_MOUSEMOVE && s.pending.size() >= maxBacklog) continue;
            pushLocked(s, makeMouse(mouse));
        }
    }
    s.wake.notify_all();
    s.drained.notify_all();
}

} // namespace compat::user32

namespace compat::desktop {

void injectKey(const KeyEvent& event) { inject(makeKey(event)); }

void injectMouse(const MouseEvent& event) { inject(makeMouse(event)); }

bool flushInput(DWORD timeoutMs)
{
    auto& s = stream();
    std::unique_lock lock(s.mutex);
    const uint64_t target = s.injected;
    return s.drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.processed >= target; });
}

int lowLevelHookCount(int idHook)
{
    if (idHook != WH_KEYBOARD_LL && idHook != WH_MOUSE_LL) return 0;
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    return static_cast<int>(h.chain(idHook).size());
}

void setLowLevelHooksTimeout(DWORD milliseconds) { hooks().timeoutMs.store(milliseconds); }

} // namespace compat::desktop
