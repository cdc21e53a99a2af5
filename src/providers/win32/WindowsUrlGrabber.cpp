#include "providers/win32/WindowsUrlGrabber.h"

#include "providers/win32/WindowsApplicationGrabber.h"

namespace core::providers::windows {

const std::vector<impl::UrlGrabber*>& browserUrlGrabbers()
{
    // The per-browser readers (Internet Explorer, Edge, Firefox, Chrome) join this list with the
    // accessibility readers.
    static const std::vector<impl::UrlGrabber*> grabbers;
    return grabbers;
}

bool WindowsUrlGrabber::isSupportedApplication(const ApplicationInfo& application)
{
    return grabber->isSupportedApplication(application);
}

UrlInfo WindowsUrlGrabber::GetActiveURL(const ApplicationInfo& application)
{
    return grabUrl(*grabber, application);
}

UrlInfo WindowsUrlGrabber::grabUrl(WindowsApplicationGrabber& grabber, const ApplicationInfo& application)
{
    impl::GrabberInfo info(application);
    static_cast<impl::ApplicationGrabber&>(grabber).GetActiveURL(info);
    return info.urlInfo();
}

} // namespace core::providers::windows
