// The URL provider on Windows and the URL path of the platform's foreground-application query.
#pragma once
#include "providers/ApplicationGrabber.h"
#include "providers/Interfaces.h"

#include <string>

namespace core::providers::windows {

class WindowsApplicationGrabber;

class WindowsUrlGrabber : public UrlProvider {
public:
    explicit WindowsUrlGrabber(WindowsApplicationGrabber& grabber) : grabber(&grabber) {}

    std::string name() override { return "WinAPI"; }
    bool isSupportedApplication(const ApplicationInfo& application) override;
    UrlInfo GetActiveURL(const ApplicationInfo& application) override;

    // Title and URL of the application's active tab, through the grabber's dispatcher.
    static UrlInfo grabUrl(WindowsApplicationGrabber& grabber, const ApplicationInfo& application);

private:
    WindowsApplicationGrabber* grabber; // not owned
};

} // namespace core::providers::windows
