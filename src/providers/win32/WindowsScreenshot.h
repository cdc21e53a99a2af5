// Screenshots of every monitor on Windows.
#pragma once
#include "providers/Interfaces.h"

#include <string>

namespace core::providers::windows {

class WindowsScreenshot : public ScreenshotProvider {
public:
    std::string name() override { return "WinAPI"; }
    // Captures every monitor and hands each bitmap to the callback on this thread.
    void CaptureDesktop(Kestrion::PushScreenCallback callback) override;

    void init();
    void shutdown() {}
};

} // namespace core::providers::windows
