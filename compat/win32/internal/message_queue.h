// Internal to the stand-in: per-thread message queues and the calls that other threads hand to them
// (low-level hook calls, WinEvent handlers), run from within GetMessageW/PeekMessageW.
#pragma once
#include "compat/win32/api/types.h"
#include "compat/win32/api/user32.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace compat::user32 {

struct ThreadQueue {
    explicit ThreadQueue(DWORD id) : threadId(id) {}
    const DWORD threadId;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<MSG> posted;
    std::deque<std::function<void()>> calls;
    bool quitPosted = false;
    int quitCode = 0;
};

// The calling thread's queue, made on first use; it goes when the thread ends.
ThreadQueue& currentQueue();
// The calling thread's queue when it has one.
ThreadQueue* currentQueueIfAny();
// The queue of a thread, or null when it has none.
std::shared_ptr<ThreadQueue> findQueue(DWORD threadId);
// Hands a call to the thread; false when it has no queue.
bool queueCall(DWORD threadId, std::function<void()> call);
// Runs the calls waiting in the calling thread's queue.
void runPendingCalls();

// Runs call on the thread and waits for it up to timeout; while waiting, the calling thread runs the calls
// handed to its own queue (as a thread waiting in SendMessage does). False when the thread has no queue
// or did not answer in time; then `abandoned` is set for the call to see when it runs late.
// A call that does several steps counts them in `progress`: each step gives it the time-out again.
struct SyncCall {
    std::atomic<bool> done{false};
    std::atomic<size_t> progress{0};
    std::atomic<bool> abandoned{false};
    LRESULT result = 0;
};
bool callOnThread(DWORD threadId, const std::shared_ptr<SyncCall>& state, std::function<LRESULT()> call,
                  std::chrono::milliseconds timeout);

// Called with the id of a thread whose queue goes (the thread ended), so its hooks go too.
void addThreadExitHandler(void (*handler)(DWORD threadId));

// Window lookups for the WinEvent filters (user32_windows.cpp).
bool windowThreadProcess(HWND window, DWORD& threadId, DWORD& processId);

} // namespace compat::user32
