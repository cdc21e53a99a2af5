// Per-thread message queues: posting, GetMessageW/PeekMessageW, and calls handed between threads.
#include "compat/win32/api/kernel.h"
#include "compat/win32/api/user32.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/message_queue.h"

#include <unordered_map>
#include <vector>

namespace compat::user32 {

namespace {

struct Queues {
    std::mutex mutex;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> byThread;
    std::vector<void (*)(DWORD)> exitHandlers;
};
// Never destroyed: threads may still end while the process exits.
Queues& queues()
{
    static Queues* q = new Queues;
    return *q;
}

// Owns the calling thread's queue; its destructor runs when the thread ends.
struct QueueOwner {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueOwner()
    {
        if (!queue) return;
        const DWORD id = queue->threadId;
        std::vector<void (*)(DWORD)> handlers;
        {
            auto& q = queues();
            std::lock_guard lock(q.mutex);
            q.byThread.erase(id);
            handlers = q.exitHandlers;
        }
        for (auto handler : handlers) handler(id);
    }
};
thread_local QueueOwner owner;

bool passesFilter(const MSG& msg, HWND window, UINT filterMin, UINT filterMax)
{
    if (msg.message == WM_QUIT) return true;
    if (window == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        if (msg.hwnd != nullptr) return false;
    } else if (window != nullptr && msg.hwnd != window) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

MSG makeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    return msg;
}

bool post(DWORD threadId, const MSG& msg)
{
    auto queue = findQueue(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    {
        std::lock_guard lock(queue->mutex);
        queue->posted.push_back(msg);
    }
    queue->wake.notify_all();
    return true;
}

// Runs the handed calls, then takes a message. Called with the queue's lock held; the lock is released
// while a call runs. Returns true when a message was found.
bool takeMessage(ThreadQueue& queue, std::unique_lock<std::mutex>& lock, LPMSG msg, HWND window, UINT filterMin,
                 UINT filterMax, bool remove)
{
    while (!queue.calls.empty()) {
        auto call = std::move(queue.calls.front());
        queue.calls.pop_front();
        lock.unlock();
        call();
        lock.lock();
    }
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!passesFilter(*it, window, filterMin, filterMax)) continue;
        *msg = *it;
        if (remove) queue.posted.erase(it);
        return true;
    }
    if (queue.quitPosted) {
        *msg = makeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
        if (remove) queue.quitPosted = false;
        return true;
    }
    return false;
}

} // namespace

ThreadQueue& currentQueue()
{
    if (!owner.queue) {
        auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
        {
            auto& q = queues();
            std::lock_guard lock(q.mutex);
            q.byThread[queue->threadId] = queue;
        }
        owner.queue = std::move(queue);
    }
    return *owner.queue;
}

ThreadQueue* currentQueueIfAny() { return owner.queue.get(); }

std::shared_ptr<ThreadQueue> findQueue(DWORD threadId)
{
    auto& q = queues();
    std::lock_guard lock(q.mutex);
    auto it = q.byThread.find(threadId);
    return it == q.byThread.end() ? nullptr : it->second;
}

bool queueCall(DWORD threadId, std::function<void()> call)
{
    auto queue = findQueue(threadId);
    if (!queue) return false;
    {
        std::lock_guard lock(queue->mutex);
        queue->calls.push_back(std::move(call));
    }
    queue->wake.notify_all();
    return true;
}

void runPendingCalls()
{
    ThreadQueue* queue = currentQueueIfAny();
    if (!queue) return;
    std::unique_lock lock(queue->mutex);
    while (!queue->calls.empty()) {
        auto call = std::move(queue->calls.front());
        queue->calls.pop_front();
        lock.unlock();
        call();
        lock.lock();
    }
}

bool callOnThread(DWORD threadId, const std::shared_ptr<SyncCall>& state, std::function<LRESULT()> call,
                  std::chrono::milliseconds timeout)
{
    // The waiter is woken through its own queue when it has one, else through a private signal.
    struct Signal {
        std::mutex mutex;
        std::condition_variable wake;
    };
    ThreadQueue* own = currentQueueIfAny();
    std::shared_ptr<ThreadQueue> ownShared = own ? findQueue(own->threadId) : nullptr;
    auto signal = std::make_shared<Signal>();
    auto notify = [ownShared, signal] {
        if (ownShared) {
            {
                std::lock_guard lock(ownShared->mutex);
            }
            ownShared->wake.notify_all();
        } else {
            {
                std::lock_guard lock(signal->mutex);
            }
            signal->wake.notify_all();
        }
    };
    const bool queued = queueCall(threadId, [state, call = std::move(call), notify] {
        if (state->abandoned.load()) return;
        state->result = call();
        state->done.store(true);
        notify();
    });
    if (!queued) return false;

    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t progress = 0;
    // At the deadline: a call that made a step since the last one gets the time-out again.
    const auto expired = [&] {
        const size_t now = state->progress.load();
        if (now == progress) return true;
        progress = now;
        deadline = std::chrono::steady_clock::now() + timeout;
        return false;
    };
    if (ownShared) {
        std::unique_lock lock(ownShared->mutex);
        while (!state->done.load()) {
            if (!ownShared->calls.empty()) {
                auto pending = std::move(ownShared->calls.front());
                ownShared->calls.pop_front();
                lock.unlock();
                pending();
                lock.lock();
                continue;
            }
            if (ownShared->wake.wait_until(lock, deadline) == std::cv_status::timeout && !state->done.load() &&
                expired())
                break;
        }
    } else {
        std::unique_lock lock(signal->mutex);
        while (!signal->wake.wait_until(lock, deadline, [&] { return state->done.load(); }) && !expired()) {
        }
    }
    if (state->done.load()) return true;
    state->abandoned.store(true);
    // The call may have finished between the time-out and the mark.
    return state->done.load();
}

void addThreadExitHandler(void (*handler)(DWORD threadId))
{
    auto& q = queues();
    std::lock_guard lock(q.mutex);
    q.exitHandlers.push_back(handler);
}

} // namespace compat::user32

using namespace compat::user32;

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax)
{
    if (compat::shouldFail("GetMessageW")) return -1;
    if (msg == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return -1;
    }
    ThreadQueue& queue = currentQueue();
    std::unique_lock lock(queue.mutex);
    for (;;) {
        if (takeMessage(queue, lock, msg, window, filterMin, filterMax, true))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        queue.wake.wait(lock);
    }
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (compat::shouldFail("PeekMessageW")) return FALSE;
    ThreadQueue& queue = currentQueue();
    if (msg == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    std::unique_lock lock(queue.mutex);
    return takeMessage(queue, lock, msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

// The desktop model's windows belong to other programs: nothing here runs a window procedure.
LRESULT DispatchMessageW(const MSG*) { return 0; }

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (compat::shouldFail("PostThreadMessageW")) return FALSE;
    return post(threadId, makeMessage(nullptr, message, wParam, lParam)) ? TRUE : FALSE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (compat::shouldFail("PostMessageW")) return FALSE;
    if (window == nullptr) return post(GetCurrentThreadId(), makeMessage(nullptr, message, wParam, lParam));
    DWORD threadId = 0, processId = 0;
    if (!windowThreadProcess(window, threadId, processId)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A window of another program takes the message without anything to show for it here.
    if (!findQueue(threadId)) return TRUE;
    return post(threadId, makeMessage(window, message, wParam, lParam)) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode)
{
    ThreadQueue& queue = currentQueue();
    {
        std::lock_guard lock(queue.mutex);
        queue.quitPosted = true;
        queue.quitCode = exitCode;
    }
    queue.wake.notify_all();
}
