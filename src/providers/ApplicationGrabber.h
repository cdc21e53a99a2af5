// The platform-neutral core between foreground-application tracking and the per-browser URL grabbers.
#pragma once
#include "core/RankedMutex.h"
#include "providers/GrabberInfo.h"
#include "providers/Interfaces.h"

#include <mutex>
#include <vector>

namespace core::providers::impl {

// One browser's URL reader.
class UrlGrabber {
public:
    virtual ~UrlGrabber() = default;
    // Whether this grabber serves the application.
    virtual bool matches(const ApplicationInfo& application) = 0;
    // Fills `title` and `url` for the browser's active tab; true when a URL was found. May throw.
    virtual bool GetActiveUrl(GrabberInfo& info) = 0;
};

// Remembers the current foreground application, picks the first registered grabber that serves it on each
// application switch, and answers URL requests for that application only. A grabber that throws is switched
// off until the next switch.
class ApplicationGrabber {
public:
    virtual ~ApplicationGrabber() = default;

    // Copies the current foreground application into the argument.
    virtual void updateInfo(ApplicationInfo& application);
    // Fills `title` and `url` through the active grabber when the record's application is the current one.
    virtual void GetActiveURL(GrabberInfo& info);
    virtual bool isSupportedApplication(const ApplicationInfo& application);

    // Records a new foreground application (a change of key) and picks its grabber.
    void Update(const ApplicationInfo& application);

protected:
    // Appends a grabber (not owned; it must outlive this object). Done by the owner's constructor.
    void registerGrabber(UrlGrabber* grabber);

private:
    Kestrion::RankedMutex<> mutex{Kestrion::LockRank::ApplicationGrabber};
    ApplicationInfo current; // the application last passed to Update with a new key
    UrlGrabber* active = nullptr; // the grabber chosen for `current`; null when none or switched off
    std::vector<UrlGrabber*> grabbers;
    UrlInfo last; // the title and URL last reported for `current`
};

} // namespace core::providers::impl
