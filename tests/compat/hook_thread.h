// A thread that installs hooks and pumps its messages, as the input and foreground providers do.
#pragma once
#include "compat/win32/windows_api.h"

#include <functional>
#include <future>
#include <thread>

namespace testing_support {

class HookThread {
public:
    explicit HookThread(std::function<void()> install)
    {
        std::promise<void> ready;
        auto done = ready.get_future();
        thread_ = std::thread([&, install] {
            id_ = GetCurrentThreadId();
            install();
            ready.set_value();
            MSG msg{};
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            }
        });
        done.wait();
    }
    ~HookThread()
    {
        PostThreadMessageW(id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HookThread(const HookThread&) = delete;
    HookThread& operator=(const HookThread&) = delete;

private:
    std::thread thread_;
    DWORD id_ = 0;
};

} // namespace testing_support
