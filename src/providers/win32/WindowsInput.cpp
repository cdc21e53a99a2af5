#include "providers/win32/WindowsInput.h"
#include "core/RankedMutex.h"
#include "providers/win32/ScreenSaver.h"

#include "core/Log.h"
#include "platform/win32/WindowsCallback.h"

#include <boost/core/demangle.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <sstream>
#include <typeinfo>

namespace core::providers::windows {

namespace {

using Counts = std::array<std::atomic<uint32_t>, 512>;

std::atomic<HHOOK> keyboardHook{nullptr};
std::atomic<HHOOK> mouseHook{nullptr};
HANDLE inputThread = nullptr;
DWORD inputThreadId = 0;
// Set by the input thread once its message queue exists: from then on a stop request can be posted to it.
HANDLE inputQueueReady = nullptr;
Kestrion::RankedMutex<> inputThreadMutex{Kestrion::LockRank::InputThread};
std::atomic<bool> inputThreadRunning{false};

// Written by the hooks on the input thread, taken (read and cleared at once) by the query on another.
// Relaxed atomics keep the hooks as cheap as plain stores while no update is lost between the two.
std::atomic<uint32_t> mouseFlags{0};
std::atomic<uint32_t> keyboardFlags{0};
Counts mouseCounts{};
Counts keyboardCounts{};
std::atomic<DWORD> lastMouseEventTime{0};
std::atomic<DWORD> lastKeyboardEventTime{0};
std::atomic<DWORD> lastSystemInputTime{0};

// How long a stop waits for the input thread.
constexpr auto StopTimeout = std::chrono::milliseconds(5000);

struct Taken {
    uint32_t flags;
    uint32_t real, injected, lowerInjected;
};

Taken take(std::atomic<uint32_t>& flags, Counts& counts)
{
    Taken t{};
    t.flags = flags.exchange(0, std::memory_order_relaxed);
    t.real = counts[INPUT_REAL].exchange(0, std::memory_order_relaxed);
    t.injected = counts[INPUT_INJECTED].exchange(0, std::memory_order_relaxed);
    t.lowerInjected = counts[INPUT_LOWER_IL_INJECTED].exchange(0, std::memory_order_relaxed);
    return t;
}

std::string hexFlags(uint32_t flags)
{
    std::ostringstream out;
    out << std::showbase << std::hex << flags;
    return out.str();
}

// "<recent>/R<real>/I<injected>/LI<lower-integrity injected>" for one device.
std::string deviceSummary(const std::atomic<DWORD>& lastEventTime, const Taken& t)
{
    std::ostringstream out;
    out << (TickIsRecent(lastEventTime.load(std::memory_order_relaxed), 999) ? 1 : 0) << "/R" << t.real << "/I"
        << t.injected << "/LI" << t.lowerInjected;
    return out.str();
}

std::string summary(const Taken& mouse, const Taken& keyboard)
{
    return deviceSummary(lastMouseEventTime, mouse) + " Keyboard: " + deviceSummary(lastKeyboardEventTime, keyboard);
}

template <class Event>
inline void count(LPARAM lParam, DWORD lowerIntegrityBit, DWORD injectedBit, std::atomic<uint32_t>& flags,
                  Counts& counts, std::atomic<DWORD>& lastEventTime)
{
    const Event* event = reinterpret_cast<const Event*>(lParam);
    if (TickIsRecent(event->time, 10)) lastEventTime.store(event->time, std::memory_order_relaxed);
    const unsigned kind = (event->flags & lowerIntegrityBit) ? INPUT_LOWER_IL_INJECTED
        : (event->flags & injectedBit)                       ? INPUT_INJECTED
                                                             : INPUT_REAL;
    flags.fetch_or(kind, std::memory_order_relaxed);
    counts[kind].fetch_add(1, std::memory_order_relaxed);
}

} // namespace

bool TickIsRecent(DWORD time, DWORD limit)
{
    const int32_t d = static_cast<int32_t>(GetTickCount() - time);
    return d > 0 && static_cast<DWORD>(d) < limit;
}

bool DesktopLockedOrScreenSaver()
{
    if (ScreenSaverRunning()) return true;
    HDESK desktop = OpenDesktopW(L"Default", 0, FALSE, DESKTOP_SWITCHDESKTOP);
    if (desktop == nullptr) return false;
    const bool locked = !SwitchDesktop(desktop);
    CloseDesktop(desktop);
    return locked;
}

LRESULT KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && lParam != 0)
        count<KBDLLHOOKSTRUCT>(lParam, LLKHF_LOWER_IL_INJECTED, LLKHF_INJECTED, keyboardFlags, keyboardCounts,
                               lastKeyboardEventTime);
    return CallNextHookEx(keyboardHook.load(std::memory_order_relaxed), code, wParam, lParam);
}

LRESULT MouseHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && lParam != 0)
        count<MSLLHOOKSTRUCT>(lParam, LLMHF_LOWER_IL_INJECTED, LLMHF_INJECTED, mouseFlags, mouseCounts,
                              lastMouseEventTime);
    return CallNextHookEx(mouseHook.load(std::memory_order_relaxed), code, wParam, lParam);
}

DWORD InputThreadProc(LPVOID ready)
{
    MSG msg{};
    // Make this thread's message queue first, so that a stop request can be posted to it from now on.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(static_cast<HANDLE>(ready));
    try {
        LOG_TRACE("Entering protected block");
        LOG_DEBUG("Thread Start");

        HMODULE module = GetModuleHandleW(nullptr);
        // Kept here too: a thread left behind by a stop that timed out unhooks only its own hooks.
        HHOOK keyboard = SetWindowsHookExW(
            WH_KEYBOARD_LL, ::impl::WindowsCallbackWrapper<decltype(&KeyboardHookProc), &KeyboardHookProc>::callback,
            module, 0);
        if (keyboard == nullptr) LOG_ERROR("Failed to install keyboard hook : " << GetLastError());
        keyboardHook = keyboard;
        HHOOK mouse = SetWindowsHookExW(
            WH_MOUSE_LL, ::impl::WindowsCallbackWrapper<decltype(&MouseHookProc), &MouseHookProc>::callback, module, 0);
        if (mouse == nullptr) LOG_ERROR("Failed to install mouse hook : " << GetLastError());
        mouseHook = mouse;

        for (;;) {
            const BOOL result = GetMessageW(&msg, nullptr, 0, 0);
            if (result == 0 || msg.message == WM_QUIT) break;
            if (result == -1) {
                // An error would repeat on every call: leave instead of spinning.
                LOG_ERROR("GetMessage failed : " << GetLastError());
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }

        LOG_DEBUG("Thread Stop");
        if (keyboard != nullptr) UnhookWindowsHookEx(keyboard);
        if (mouse != nullptr) UnhookWindowsHookEx(mouse);
        keyboardHook.compare_exchange_strong(keyboard, nullptr);
        mouseHook.compare_exchange_strong(mouse, nullptr);
        LOG_TRACE("Leaving block");
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e,
                     "Exception occurred, ignoring : "
                         << "type: " << boost::core::demangle(typeid(e).name()) << " what: " << e.what());
    } catch (...) {
        LOG_ERROR("Exception occurred, ignoring");
    }
    return 0;
}

bool StartTrackingActivity()
{
    if (inputThreadRunning.load()) return true;
    Kestrion::LockGuard lock(inputThreadMutex);
    if (inputThreadRunning.load()) return true;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready == nullptr) {
        LOG_ERROR("Unable to create the input thread's start event: " << GetLastError());
        return false;
    }
    DWORD id = 0;
    HANDLE thread =
        CreateThread(nullptr, 0, ::impl::WindowsCallbackWrapper<decltype(&InputThreadProc), &InputThreadProc>::callback,
                     ready, 0, &id);
    if (thread == nullptr) {
        LOG_ERROR("Unable to create input thread: " << GetLastError());
        CloseHandle(ready);
        return false;
    }
    inputQueueReady = ready;
    inputThread = thread;
    inputThreadId = id;
    inputThreadRunning.store(true);
    return true;
}

bool StopTrackingActivity()
{
    if (!inputThreadRunning.load()) return true;
    Kestrion::LockGuard lock(inputThreadMutex);
    if (!inputThreadRunning.load()) return true;

    LOG_DEBUG("Platform preparing for shutdown");
    LOG_DEBUG("Waiting for Input Thread");
    // Until the thread has made its queue the quit message would be refused: it is posted once the thread says
    // its queue exists, and the thread is waited for, within one bound.
    const auto deadline = std::chrono::steady_clock::now() + StopTimeout;
    const auto left = [&deadline] {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(0, rest.count()));
    };
    bool ended = false;
    const DWORD ready = WaitForSingleObject(inputQueueReady, left());
    if (ready == WAIT_OBJECT_0 && PostThreadMessageW(inputThreadId, WM_QUIT, 0, 0) == FALSE)
        LOG_ERROR("Unable to ask the input thread to stop: " << GetLastError());
    const DWORD result = ready == WAIT_OBJECT_0 ? WaitForSingleObject(inputThread, left()) : ready;
    if (result == WAIT_OBJECT_0)
        ended = true;
    else if (result == WAIT_FAILED)
        LOG_ERROR("Unable to wait for input thread: " << GetLastError());
    if (ended)
        LOG_DEBUG("Input thread ended");
    else
        LOG_ERROR("Input thread did not stop within " << StopTimeout.count() << " ms, leaving it behind");

    CloseHandle(inputThread);
    if (ready == WAIT_OBJECT_0) CloseHandle(inputQueueReady); // else the thread, when it starts at last, sets it
    inputThreadId = 0;
    inputThread = nullptr;
    inputQueueReady = nullptr;
    inputThreadRunning.store(false);
    return true;
}

void GetActivity(bool& mouse, bool& keyboard)
{
    // Take the interval's counting at once: events after this point count for the next query.
    const Taken m = take(mouseFlags, mouseCounts);
    const Taken k = take(keyboardFlags, keyboardCounts);
    const uint32_t M = m.flags;
    const uint32_t K = k.flags;

    if (ScreenSaverRunning()) LOG_DEBUG("Screen saver active.");

    if ((M != 0 && M <= 0xFF) || (K != 0 && K <= 0xFF))
        LOG_DEBUG("Mouse and/or Keyboard was only injected input M: " << hexFlags(M) << " K:" << hexFlags(K));
    else if (((M | K) & ~static_cast<uint32_t>(INPUT_REAL)) != 0)
        LOG_DEBUG("Mouse and/or Keyboard was partially injected input M: " << hexFlags(M) << " K:" << hexFlags(K));

    mouse = (M & INPUT_REAL) != 0;
    keyboard = (K & INPUT_REAL) != 0;

    LASTINPUTINFO info{};
    info.cbSize = sizeof(LASTINPUTINFO);
    if (!GetLastInputInfo(&info)) {
        LOG_ERROR("Error in GetLastInputInfo() call : " << GetLastError());
    } else {
        if (!mouse && !keyboard) {
            const DWORD now = GetTickCount();
            const DWORD previous = lastSystemInputTime.load();
            if (TickIsRecent(info.dwTime, 999)) {
                if (M != 0 || K != 0) {
                    LOG_DEBUG("Only injected input. Mouse: " << summary(m, k));
                    mouse = M != 0;
                    keyboard = K != 0;
                } else {
                    mouse = keyboard = true;
                    LOG_DEBUG("Simulating missed input (" << info.dwTime << "/" << previous << "@" << now << ")");
                }
            } else if (info.dwTime != previous) {
                LOG_DEBUG("Old code would have simulated missed input (" << info.dwTime << "/" << previous << ")");
            }
        }
        lastSystemInputTime.store(info.dwTime);
    }

    if (mouse || keyboard) LOG_DEBUG("Mouse: " << summary(m, k));

    if ((mouse || keyboard) && DesktopLockedOrScreenSaver()) {
        mouse = keyboard = false;
        LOG_DEBUG("Discarding input while locked or screensaver active");
    }
}

bool WindowsInput::GetActivity(bool& mouse, bool& keyboard)
{
    StartTrackingActivity();
    windows::GetActivity(mouse, keyboard);
    return true;
}

bool WindowsInput::isScreenSaverActive() { return ScreenSaverRunning(); }

bool WindowsInput::shutdown() { return StopTrackingActivity(); }

} // namespace core::providers::windows
