// Windows of the desktop model and the user32 calls that read them.
#include "compat/win32/api/user32.h"
#include "compat/win32/desktop/windows.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/message_queue.h"
#include "compat/win32/internal/x11_feed.h"

#include <cwctype>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Window {
    DWORD processId = 0;
    DWORD threadId = 0;
    std::wstring className;
    std::wstring text;
    HWND parent = nullptr;
    std::vector<HWND> children;
};

struct ThreadState {
    HWND active = nullptr;
    HWND focus = nullptr;
};

struct WindowDesktop {
    std::mutex mutex;
    std::unordered_map<HWND, Window> windows;
    std::vector<HWND> topLevel;
    HWND foreground = nullptr;
    std::unordered_map<DWORD, ThreadState> threads;
    std::unordered_map<DWORD, DWORD> guiThreads; // process id -> made-up GUI thread id
    uintptr_t nextHandle = 0x10010;
    DWORD nextThreadId = 0x40000000;

    Window* find(HWND window)
    {
        auto it = windows.find(window);
        return it == windows.end() ? nullptr : &it->second;
    }
    // As find, with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
    Window* findOrFail(HWND window)
    {
        Window* w = find(window);
        if (w == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return w;
    }
    HWND root(HWND window)
    {
        for (Window* w = find(window); w != nullptr && w->parent != nullptr; w = find(window)) window = w->parent;
        return window;
    }
    const std::vector<HWND>& childrenOf(HWND parent)
    {
        if (parent == nullptr) return topLevel;
        return windows.at(parent).children;
    }
    void descendants(HWND parent, std::vector<HWND>& out)
    {
        for (HWND child : childrenOf(parent)) {
            out.push_back(child);
            descendants(child, out);
        }
    }
    DWORD guiThread(DWORD processId)
    {
        auto [it, added] = guiThreads.try_emplace(processId, 0);
        if (added) it->second = nextThreadId++;
        return it->second;
    }
};
WindowDesktop& windowDesktop()
{
    static WindowDesktop* d = new WindowDesktop;
    return *d;
}

void resetWindows()
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    d.windows.clear();
    d.topLevel.clear();
    d.foreground = nullptr;
    d.threads.clear();
    d.guiThreads.clear();
}

[[maybe_unused]] const bool registered = (compat::registerReset(&resetWindows), true);

std::wstring widen(LPCSTR text)
{
    // Class names and titles searched by the callers are ASCII; other bytes pass through as Latin-1.
    std::wstring out;
    for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return out;
}

bool equalsNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

int copyText(const std::wstring& text, LPWSTR buffer, int maxCount)
{
    if (buffer == nullptr || maxCount <= 0) return 0;
    const size_t count = std::min(text.size(), static_cast<size_t>(maxCount - 1));
    text.copy(buffer, count);
    buffer[count] = 0;
    return static_cast<int>(count);
}

HWND findChild(HWND parent, HWND childAfter, const std::wstring* className, const std::wstring* windowName)
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    if (parent != nullptr && d.find(parent) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const auto& children = d.childrenOf(parent);
    auto it = children.begin();
    if (childAfter != nullptr) {
        it = std::find(children.begin(), children.end(), childAfter);
        if (it == children.end()) return nullptr;
        ++it;
    }
    for (; it != children.end(); ++it) {
        const Window& w = d.windows.at(*it);
        if (className != nullptr && !equalsNoCase(w.className, *className)) continue;
        if (windowName != nullptr && !equalsNoCase(w.text, *windowName)) continue;
        return *it;
    }
    return nullptr;
}

BOOL enumerate(HWND parent, bool allDescendants, WNDENUMPROC proc, LPARAM lParam)
{
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> list;
    {
        auto& d = windowDesktop();
        std::lock_guard lock(d.mutex);
        if (parent != nullptr && d.find(parent) == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (allDescendants)
            d.descendants(parent, list);
        else
            list = d.childrenOf(parent);
    }
    // The callback may add or remove windows: it sees those of the list that still exist.
    for (HWND window : list) {
        if (!IsWindow(window)) continue;
        if (!proc(window, lParam)) break;
    }
    return TRUE;
}

} // namespace

namespace compat::user32 {

bool windowThreadProcess(HWND window, DWORD& threadId, DWORD& processId)
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    Window* w = d.find(window);
    if (w == nullptr) return false;
    threadId = w->threadId;
    processId = w->processId;
    return true;
}

} // namespace compat::user32

HWND GetForegroundWindow()
{
    compat::x11::startIfPresent();
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    return d.foreground;
}

BOOL GetGUIThreadInfo(DWORD threadId, PGUITHREADINFO info)
{
    if (compat::shouldFail("GetGUIThreadInfo")) return FALSE;
    compat::x11::startIfPresent();
    if (info == nullptr || info->cbSize != sizeof(GUITHREADINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    if (threadId == 0) {
        Window* front = d.find(d.foreground);
        threadId = front ? front->threadId : 0;
    }
    const DWORD size = info->cbSize;
    *info = GUITHREADINFO{};
    info->cbSize = size;
    if (threadId == 0) return TRUE; // no foreground thread: nothing is active
    auto it = d.threads.find(threadId);
    if (it == d.threads.end()) {
        bool owns = false;
        for (auto& [handle, w] : d.windows) owns = owns || w.threadId == threadId;
        if (!owns) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return TRUE;
    }
    info->hwndActive = it->second.active;
    info->hwndFocus = it->second.focus;
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId)
{
    DWORD threadId = 0, pid = 0;
    if (!compat::user32::windowThreadProcess(window, threadId, pid)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId != nullptr) *processId = pid;
    return threadId;
}

BOOL IsWindow(HWND window)
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    return d.find(window) != nullptr ? TRUE : FALSE;
}

HWND GetParent(HWND window)
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    Window* w = d.findOrFail(window);
    if (w == nullptr) return nullptr;
    return w->parent;
}

HWND GetAncestor(HWND window, UINT flags)
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    Window* w = d.find(window);
    if (w == nullptr) return nullptr;
    if (flags == GA_PARENT) return w->parent;
    return d.root(window);
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam)
{
    if (compat::shouldFail("EnumChildWindows")) return FALSE;
    return enumerate(parent, true, proc, lParam);
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam)
{
    if (compat::shouldFail("EnumWindows")) return FALSE;
    return enumerate(nullptr, false, proc, lParam);
}

HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName)
{
    if (compat::shouldFail("FindWindowExA")) return nullptr;
    std::wstring wideClass = className ? widen(className) : std::wstring();
    std::wstring wideName = windowName ? widen(windowName) : std::wstring();
    return findChild(parent, childAfter, className ? &wideClass : nullptr, windowName ? &wideName : nullptr);
}

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName)
{
    if (compat::shouldFail("FindWindowExW")) return nullptr;
    std::wstring wideClass = className ? std::wstring(className) : std::wstring();
    std::wstring wideName = windowName ? std::wstring(windowName) : std::wstring();
    return findChild(parent, childAfter, className ? &wideClass : nullptr, windowName ? &wideName : nullptr);
}

int GetClassNameW(HWND window, LPWSTR buffer, int maxCount)
{
    if (compat::shouldFail("GetClassNameW")) return 0;
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    Window* w = d.findOrFail(window);
    if (w == nullptr) return 0;
    if (buffer == nullptr || maxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return copyText(w->className, buffer, maxCount);
}

int GetWindowTextW(HWND window, LPWSTR buffer, int maxCount)
{
    if (compat::shouldFail("GetWindowTextW")) {
        if (buffer != nullptr && maxCount > 0) buffer[0] = 0;
        return 0;
    }
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    Window* w = d.find(window);
    if (w == nullptr) {
        if (buffer != nullptr && maxCount > 0) buffer[0] = 0;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return copyText(w->text, buffer, maxCount);
}

int GetWindowTextLengthW(HWND window)
{
    if (compat::shouldFail("GetWindowTextLengthW")) return 0;
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    Window* w = d.findOrFail(window);
    if (w == nullptr) return 0;
    return static_cast<int>(w->text.size());
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (compat::shouldFail("SendMessageW")) return 0;
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    Window* w = d.findOrFail(window);
    if (w == nullptr) return 0;
    switch (message) {
    case WM_GETTEXT: return copyText(w->text, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_SETTEXT: w->text = lParam ? std::wstring(reinterpret_cast<LPCWSTR>(lParam)) : std::wstring(); return TRUE;
    default: return 0;
    }
}

namespace compat::desktop {

HWND addWindow(const WindowSpec& request)
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    if (request.parent != nullptr && d.find(request.parent) == nullptr) return nullptr;
    HWND handle = reinterpret_cast<HWND>(d.nextHandle);
    d.nextHandle += 0x10;
    Window w;
    w.processId = request.processId;
    w.threadId = request.threadId != 0 ? request.threadId : d.guiThread(request.processId);
    w.className = request.className;
    w.text = request.text;
    w.parent = request.parent;
    d.windows.emplace(handle, std::move(w));
    if (request.parent == nullptr)
        d.topLevel.push_back(handle);
    else
        d.windows.at(request.parent).children.push_back(handle);
    return handle;
}

void removeWindow(HWND window)
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    Window* w = d.find(window);
    if (w == nullptr) return;
    std::vector<HWND> gone{window};
    d.descendants(window, gone);
    auto& siblings = w->parent ? d.windows.at(w->parent).children : d.topLevel;
    std::erase(siblings, window);
    for (HWND h : gone) {
        if (d.foreground == h) d.foreground = nullptr;
        for (auto& [thread, state] : d.threads) {
            if (state.active == h) state.active = nullptr;
            if (state.focus == h) state.focus = nullptr;
        }
        d.windows.erase(h);
    }
}

void setWindowText(HWND window, const std::wstring& text)
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    if (Window* w = d.find(window)) w->text = text;
}

DWORD guiThreadOf(DWORD processId)
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    return d.guiThread(processId);
}

void setForegroundWindow(HWND window, bool fireEvent)
{
    HWND root = nullptr;
    {
        auto& d = windowDesktop();
        std::lock_guard lock(d.mutex);
        root = d.root(window);
        Window* w = d.find(root);
        if (w == nullptr) {
            d.foreground = nullptr;
            return;
        }
        d.foreground = root;
        auto& state = d.threads[w->threadId];
        state.active = root;
        state.focus = root;
    }
    if (fireEvent) fireWinEvent(EVENT_SYSTEM_FOREGROUND, root);
}

void setFocusWindow(HWND window)
{
    {
        auto& d = windowDesktop();
        std::lock_guard lock(d.mutex);
        Window* w = d.find(window);
        if (w == nullptr) return;
        auto& state = d.threads[w->threadId];
        state.focus = window;
        if (state.active == nullptr) state.active = d.root(window);
    }
    fireWinEvent(EVENT_OBJECT_FOCUS, window, OBJID_CLIENT);
}

void clearFocus(DWORD threadId)
{
    auto& d = windowDesktop();
    std::lock_guard lock(d.mutex);
    d.threads[threadId].focus = nullptr;
}

} // namespace compat::desktop
