// The activity-source interfaces: input, foreground application, browser URL, screenshots.
#pragma once
#include <functional>
#include <string>

namespace ImageHandling {
struct ImageData;
}

namespace Kestrion {
struct ScreenInfo;
// Receives each captured monitor: its pixels, its geometry and the scale ratio that fits the largest
// monitor into the configured maximum size. Called on the capturing thread, before the capture returns.
using PushScreenCallback =
    std::function<void(const ImageHandling::ImageData& image, const Kestrion::ScreenInfo& screen, float ratio)>;
} // namespace Kestrion

namespace core::providers {

// The identity of one application. Any field may be empty.
struct ApplicationInfo {
    std::string id; // platform application identifier (never set on Windows)
    std::string name; // product name, or the package name of a packaged application
    std::string binary; // full path of the executable
    std::string version; // product or package version
};

// Title and address of the active browser tab; both empty when nothing was found.
struct UrlInfo {
    std::string title;
    std::string url;
};

// The application key: `binary` when it is not empty, else `id`.
inline const std::string& applicationKey(const ApplicationInfo& application)
{
    return application.binary.empty() ? application.id : application.binary;
}

// Two records denote the same application when their keys are equal byte for byte.
inline bool sameApplication(const ApplicationInfo& a, const ApplicationInfo& b)
{
    return applicationKey(a) == applicationKey(b);
}

class Provider {
public:
    virtual ~Provider() = default;
    virtual std::string name() = 0;
    virtual bool isSupported() { return true; }
    virtual bool permissionRequired() { return false; }
    virtual bool requestPermission() { return false; }
};

class InputProvider : public Provider {
public:
    // Whether mouse and keyboard input happened since the previous call.
    virtual bool GetActivity(bool& mouse, bool& keyboard) = 0;
    virtual bool isScreenSaverActive() = 0;
};

class ApplicationProvider : public Provider {
public:
    virtual ApplicationInfo GetActiveApplication() = 0;
};

class UrlProvider : public Provider {
public:
    virtual bool isSupportedApplication(const ApplicationInfo& application) = 0;
    virtual UrlInfo GetActiveURL(const ApplicationInfo& application) = 0;
};

class ScreenshotProvider : public Provider {
public:
    // Captures every screen and hands each image to the callback.
    virtual void CaptureDesktop(Kestrion::PushScreenCallback callback) = 0;
};

} // namespace core::providers
