#include "providers/win32/WindowsUrlGrabber.h"

#include "providers/win32/WindowsApplicationGrabber.h"

namespace core::providers::windows {

bool WindowsUrlGrabber::isSupportedApplication(const ApplicationInfo& application)
{
    return grabber->isSupportedApplication(application);
}

UrlInfo WindowsUrlGrabber::GetActiveURL(const ApplicationInfo& application) { return grabUrl(*grabber, application); }

UrlInfo WindowsUrlGrabber::grabUrl(WindowsApplicationGrabber& grabber, const ApplicationInfo& application)
{
    impl::GrabberInfo info(application);
    static_cast<impl::ApplicationGrabber&>(grabber).GetActiveURL(info);
    return info.urlInfo();
}

} // namespace core::providers::windows
