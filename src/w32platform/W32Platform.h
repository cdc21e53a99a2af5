// The Windows platform of the helper process: W32PlatformBase plus the process's DPI awareness, the three
// Windows activity providers behind the input, foreground-application and screenshot queries, and the
// console switch.
#pragma once
#include "w32platform/W32PlatformBase.h"

class W32Platform : public W32PlatformBase {
public:
    W32Platform(const std::string& dataPath, const std::string& prefix, bool marker);
    W32Platform(const std::string& prefix, bool marker);
    ~W32Platform() override;

    // The object recorded by the last constructor; valid only while that object lives.
    static W32Platform* Instance();
    static bool HasParentConsole();
    // The console switch, with a once-flag of its own.
    static void ToggleConsole();

    void BackendStartup() override;
    void BackendShutdown() override;
    void CaptureDesktop(Kestrion::PushScreenCallback callback) override;
    bool GetActiveApplication(core::providers::impl::GrabberInfo& info, bool withUrl) override;
    bool IsScreenSaverRunning() override;
    bool QueryInputActivity(bool& mouse, bool& keyboard) override;
};
