#include "providers/ApplicationGrabber.h"

#include "core/Log.h"

#include <chrono>
#include <exception>

namespace core::providers::impl {

namespace {

// Logs operations that take longer than a third of a second.
class timer {
public:
    timer() : start(std::chrono::system_clock::now()) {}

    void report() const
    {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - start);
        if (elapsed.count() > 333) LOG_DEBUG("Operation took " << elapsed.count() << "ms to complete");
    }

private:
    std::chrono::system_clock::time_point start;
};

} // namespace

void ApplicationGrabber::registerGrabber(UrlGrabber* grabber)
{
    Kestrion::LockGuard lock(mutex);
    grabbers.push_back(grabber);
}

void ApplicationGrabber::Update(const ApplicationInfo& application)
{
    Kestrion::LockGuard lock(mutex);
    if (applicationKey(application) == applicationKey(current)) return;
    current = application;
    last = UrlInfo{};
    active = nullptr;
    for (UrlGrabber* grabber : grabbers) {
        if (grabber->matches(application)) {
            active = grabber;
            LOG_DEBUG("Activating URL grabber for App : " << applicationKey(application));
            break;
        }
    }
}

void ApplicationGrabber::updateInfo(ApplicationInfo& application)
{
    Kestrion::LockGuard lock(mutex);
    application = current;
}

bool ApplicationGrabber::isSupportedApplication(const ApplicationInfo& application)
{
    Kestrion::LockGuard lock(mutex);
    return active != nullptr && active->matches(application);
}

void ApplicationGrabber::GetActiveURL(GrabberInfo& info)
{
    UrlGrabber* grabber = nullptr;
    {
        Kestrion::LockGuard lock(mutex);
        if (applicationKey(info) == applicationKey(current)) grabber = active;
    }
    if (grabber == nullptr) return;

    try {
        timer elapsed;
        grabber->GetActiveUrl(info);
        elapsed.report();
    } catch (const std::exception& e) {
        {
            Kestrion::LockGuard lock(mutex);
            if (active == grabber) active = nullptr;
            last = UrlInfo{};
        }
        LOG_ERROR_EX(e, "Url grabber for [" << applicationKey(info) << "] threw exception, disabling");
        return;
    }

    Kestrion::LockGuard lock(mutex);
    if (info.url != last.url) {
        LOG_DEBUG("URL: " << info.url << "\nTITLE: " << info.title);
        last.title = info.title;
        last.url = info.url;
    }
}

} // namespace core::providers::impl
