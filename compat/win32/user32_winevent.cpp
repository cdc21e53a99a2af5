// WinEvent hooks: out-of-context handlers run on the installing thread from within its message calls.
#include "compat/win32/api/kernel.h"
#include "compat/win32/api/user32.h"
#include "compat/win32/desktop/windows.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/message_queue.h"
#include "compat/win32/internal/x11_feed.h"

#include <unordered_map>
#include <vector>

namespace {

struct EventHook {
    HWINEVENTHOOK handle;
    DWORD eventMin, eventMax;
    WINEVENTPROC proc;
    DWORD processFilter, threadFilter, flags;
    DWORD ownerThread;
    std::atomic<bool> removed{false};
};

struct EventHooks {
    std::mutex mutex;
    std::unordered_map<HWINEVENTHOOK, std::shared_ptr<EventHook>> byHandle;
    std::vector<std::shared_ptr<EventHook>> ordered; // installation order
    uintptr_t nextHandle = 0x9000;
};
EventHooks& eventHooks()
{
    static EventHooks* h = new EventHooks;
    return *h;
}

void remove(std::shared_ptr<EventHook> hook) // a copy: the caller's may live in the containers
{
    auto& h = eventHooks();
    hook->removed.store(true);
    h.byHandle.erase(hook->handle);
    std::erase(h.ordered, hook);
}

void removeThreadHooks(DWORD threadId)
{
    auto& h = eventHooks();
    std::lock_guard lock(h.mutex);
    std::vector<std::shared_ptr<EventHook>> gone;
    for (auto& hook : h.ordered)
        if (hook->ownerThread == threadId) gone.push_back(hook);
    for (auto& hook : gone) remove(hook);
}

[[maybe_unused]] const bool registered = (compat::user32::addThreadExitHandler(&removeThreadHooks), true);

HWINEVENTHOOK addHook(DWORD eventMin, DWORD eventMax, WINEVENTPROC proc, DWORD idProcess, DWORD idThread, DWORD flags)
{
    auto& h = eventHooks();
    std::lock_guard lock(h.mutex);
    auto hook = std::make_shared<EventHook>();
    hook->handle = reinterpret_cast<HWINEVENTHOOK>(h.nextHandle);
    h.nextHandle += 4;
    hook->eventMin = eventMin;
    hook->eventMax = eventMax;
    hook->proc = proc;
    hook->processFilter = idProcess;
    hook->threadFilter = idThread;
    hook->flags = flags;
    hook->ownerThread = GetCurrentThreadId();
    h.byHandle[hook->handle] = hook;
    h.ordered.push_back(hook);
    return hook->handle;
}

} // namespace

HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE, WINEVENTPROC proc, DWORD idProcess,
                              DWORD idThread, DWORD flags)
{
    if (compat::shouldFail("SetWinEventHook")) return nullptr;
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_FILTER_PROC);
        return nullptr;
    }
    if (eventMin > eventMax) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    compat::x11::startIfPresent();
    compat::user32::currentQueue();
    HWINEVENTHOOK handle = addHook(eventMin, eventMax, proc, idProcess, idThread, flags);
    compat::x11::startIfPresent(); // again: the last hook of another thread may have stopped the feed meanwhile
    return handle;
}

BOOL UnhookWinEvent(HWINEVENTHOOK handle)
{
    if (compat::shouldFail("UnhookWinEvent")) return FALSE;
    {
        auto& h = eventHooks();
        std::lock_guard lock(h.mutex);
        auto it = h.byHandle.find(handle);
        if (it == h.byHandle.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        remove(it->second);
    }
    compat::x11::releaseWhenUnhooked();
    return TRUE;
}

namespace compat::desktop {

int fireWinEvent(DWORD event, HWND window, LONG idObject, LONG idChild, DWORD eventThread, DWORD eventTimeMs)
{
    DWORD windowThread = 0, processId = 0;
    compat::user32::windowThreadProcess(window, windowThread, processId);
    if (eventThread == 0) eventThread = windowThread;
    if (eventTimeMs == 0) eventTimeMs = GetTickCount();

    std::vector<std::shared_ptr<EventHook>> targets;
    {
        auto& h = eventHooks();
        std::lock_guard lock(h.mutex);
        for (auto& hook : h.ordered) {
            if (event < hook->eventMin || event > hook->eventMax) continue;
            if (hook->processFilter != 0 && hook->processFilter != processId) continue;
            if (hook->threadFilter != 0 && hook->threadFilter != eventThread) continue;
            if ((hook->flags & WINEVENT_SKIPOWNPROCESS) && processId == GetCurrentProcessId()) continue;
            if ((hook->flags & WINEVENT_SKIPOWNTHREAD) && eventThread == hook->ownerThread) continue;
            targets.push_back(hook);
        }
    }
    int queued = 0;
    for (auto& hook : targets) {
        const bool ok = compat::user32::queueCall(hook->ownerThread, [=] {
            if (!hook->removed.load())
                hook->proc(hook->handle, event, window, idObject, idChild, eventThread, eventTimeMs);
        });
        if (ok) ++queued;
    }
    return queued;
}

int winEventHookCount()
{
    auto& h = eventHooks();
    std::lock_guard lock(h.mutex);
    return static_cast<int>(h.ordered.size());
}

} // namespace compat::desktop
