// Kestrion::Platform: the one object through which the system reaches the operating system (data folder and
// storage files, clean-shutdown marker, OS and memory queries, input activity, foreground application,
// screenshots, capability bits, main-thread dispatch, interruptible sleep, backend start-up and shutdown).
// Exactly one instance per process; concrete platforms derive from it and call InitializeLocal.
#pragma once
#include "core/RankedMutex.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

// Records of the activity sources and the data model that pass through the platform unchanged. They are
// defined above this library; here they are only named.
namespace core::providers::impl {
struct GrabberInfo;
}
namespace ImageHandling {
struct ImageData;
}

namespace Kestrion {

struct ScreenInfo;
// Receives each captured monitor: its pixels, its geometry and the scale ratio, on the capturing thread.
using PushScreenCallback = std::function<void(const ImageHandling::ImageData&, const ScreenInfo&, float)>;

class Platform {
public:
    enum FeatureBits : int {
        FEATURE_INPUT = 2,
        FEATURE_SCREENSHOTS = 4,
        FEATURE_APPLICATIONS = 8,
        FEATURE_URLS = 16,
        FEATURE_LOCATION = 32,
        FEATURE_AUTO_START_STOP = 64,
    };

    // The installed instance; throws Exception::NoPlatformError when none is installed.
    static Platform& Instance();
    // Whether an instance is installed (never throws).
    static bool Exists();
    // True unless the current shutdown marker was already present when this run started.
    static bool WasLastShutdownClean();

    // Hooks that higher layers install (this library sits below them):
    // - the configuration loader, run as the last step of InitializeLocal with the data folder
    //   (the settings layer's Kestrion::Configuration::Initialize, installed by W32PlatformBase);
    // - the location and user-motion queries of the feature logic (the tracking engine's location provider and
    //   the activity sources' motion provider). Without them: no location feature, motion unavailable.
    using ConfigurationLoader = std::function<void(const boost::filesystem::path& dataDir)>;
    static void SetConfigurationLoader(ConfigurationLoader loader);
    struct LocationQueries {
        std::function<bool()> hasLocationFeature;
        std::function<bool()> allPermissionsEnabled;
    };
    static void SetLocationQueries(LocationQueries queries);
    struct MotionQueries {
        std::function<bool()> isAvailable;
        std::function<bool()> hasPermission;
    };
    static void SetMotionQueries(MotionQueries queries);

    virtual ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    virtual void BackendStartup();
    virtual void BackendShutdown();
    // Queues the function for the application's main thread, the dispatcher of the global notifications: one
    // sequence of this platform's own, where functions run one after another in the order posted, never on the
    // poster's stack (so never under its locks). One that throws is logged. Dropped once the platform ends. The
    // global notifications reach the main thread without this call (a late notifier never touches a platform
    // that ends): a platform that runs the work at once says so with RunMainThreadWorkAtOnce instead.
    virtual void RunOnMainThread(std::function<void()> function);
    // Waits up to the bound until every function queued before has run, and those they queued in turn; false
    // when the bound passed, or at once on the main thread itself.
    bool DrainNotifications(std::chrono::milliseconds bound);
    // Input since the previous query, answered from a 500 ms cache; now not-a-date-time means the current time.
    virtual bool GetActivity(bool& mouse, bool& keyboard, boost::posix_time::ptime now = boost::posix_time::ptime());
    virtual void CaptureDesktop(PushScreenCallback callback) = 0;
    virtual bool GetActiveApplication(core::providers::impl::GrabberInfo& info, bool withUrl) = 0;
    virtual bool IsScreenSaverRunning();
    virtual int GetSupportedFeatures();
    virtual bool IsFeatureRestricted(int feature);
    virtual bool IsFeatureSupported(int feature);
    virtual bool IsPermissionDetermined(int feature);
    virtual bool RequestFeaturePermission(int feature);
    virtual std::string GetOSVersion() = 0;
    virtual std::string GetMemoryInfo();
    // The bit of this kind of client in a project's mask of allowed clients.
    virtual int GetClientType();
    // Settings of an older installation, read once at a settings upgrade.
    virtual boost::property_tree::ptree GetLegacyConfig();
    // Start-up sequence: data folder, shutdown marker, log, error log after an unclean shutdown, banner,
    // configuration. Called by the concrete platform's constructor.
    virtual void InitializeLocal(const boost::filesystem::path& dataDir, const std::string& prefix, bool marker);
    virtual bool StorageFileExists(const std::string& name);
    // Hands over a binary input stream positioned at the start (a failed one when the file cannot be opened or is
    // not a regular file).
    virtual void OpenStorageFile(const std::string& name, std::unique_ptr<std::istream>& stream, std::streamoff& size);
    // Creates the parent folders and hands over a binary output stream whose text replaces the file atomically
    // (owner-only, flushed) when the stream is destroyed; the caller checks it is good.
    virtual void CreateStorageFile(const std::string& name, std::unique_ptr<std::ostream>& stream);
    virtual void DeleteStorageFile(const std::string& name);
    virtual void RenameStorageFile(const std::string& from, const std::string& to);
    virtual void DeleteStorageDirectory(const boost::filesystem::path& name);
    virtual boost::filesystem::path GetStoragePath(const std::string& name);
    virtual bool IsDebuggerAttached();
    // Opens an http(s) URL in the system browser; false when it could not be handed over.
    virtual bool OpenUrl(const std::string& url);
    virtual bool SetPlatformOption(bool value) = 0;
    virtual bool GetPlatformOption() = 0;
    // Blocks until the UTC time until; a thread-interruption point.
    virtual void SleepUntil(const boost::posix_time::ptime& until);
    // Whether input happened since the previous query; called only by GetActivity and GetSupportedFeatures.
    virtual bool QueryInputActivity(bool& mouse, bool& keyboard) = 0;

    const boost::filesystem::path& GetDataFolder() const { return dataDir_; }

protected:
    // Installs this object as the instance; throws Exception::ReinitializationError when one is installed.
    Platform();
    // From now on main-thread work runs at once on the calling thread, and what it throws reaches the caller
    // (for the platform of a process without a main thread of its own). Called by a constructor.
    void RunMainThreadWorkAtOnce();

    // The application query of GetSupportedFeatures on a scratch record with withUrl false. The record type
    // belongs to the activity sources, so a subclass that can build one answers; the base answers false.
    virtual bool ProbeActiveApplication();

public:
    struct MainThread;

private:
    // The executor behind Kestrion::PostToMainThread: posts to the installed platform's main thread (refused
    // with Exception::NoPlatformError once it ends), never through the platform object.
    static void PostToInstalled(std::function<void()> function);
    static void post(MainThread& mainThread, std::function<void()> function);

    std::unique_ptr<MainThread> mainThread_;
    boost::filesystem::path dataDir_;
    RankedMutex<> mutex_{LockRank::PlatformActivity}; // guards the activity cache
    boost::posix_time::ptime lastQuery_;
    bool cachedMouse_ = false;
    bool cachedKeyboard_ = false;
    bool cachedResult_ = false;
};

} // namespace Kestrion
