#include "platform/Platform.h"

#include "core/Clock.h"
#include "core/Exception.h"
#include "core/FileIO.h"
#include "core/Lifetime.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/RankedMutex.h"
#include "core/Version.h"
#include "platform/DataFolderLock.h"
#include "platform/PidFile.h"
#include "platform/Sequence.h"
#include "platform/SharedWork.h"
#include "platform/win32/Browser.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace Kestrion {

namespace {

std::atomic<Platform*> installed{nullptr};

// The process-wide marker; its destructor at process exit removes a marker that is still held.
std::unique_ptr<PidFile>& marker()
{
    static std::unique_ptr<PidFile> current;
    return current;
}

// This process's hold of the data folder, from InitializeLocal to the platform's end.
std::shared_ptr<File::FileLock>& folderLock()
{
    static std::shared_ptr<File::FileLock> held;
    return held;
}

Platform::ConfigurationLoader& configurationLoader()
{
    static Platform::ConfigurationLoader loader;
    return loader;
}

Platform::LocationQueries& locationQueries()
{
    static Platform::LocationQueries queries;
    return queries;
}

Platform::MotionQueries& motionQueries()
{
    static Platform::MotionQueries queries;
    return queries;
}

bool hasLocationFeature()
{
    const auto& q = locationQueries();
    return q.hasLocationFeature && q.hasLocationFeature();
}

const boost::posix_time::time_duration kActivityCacheTime = boost::posix_time::milliseconds(500);

// An output stream whose text replaces its storage file through the file seam when the stream is destroyed:
// whole and flushed, or not at all (logged). No lock file: each name has one writer at a time.
class ReplacingStream : public std::ostream {
public:
    explicit ReplacingStream(boost::filesystem::path file) : std::ostream(nullptr), file_(std::move(file))
    {
        rdbuf(&buffer_);
    }
    ~ReplacingStream() override
    {
        if (const std::error_code error = File::ReplaceAtomically(file_, buffer_.view(), {0600, false}))
            LOG_ERROR("Unable to write " << file_.string() << ": " << error.message());
    }

private:
    std::stringbuf buffer_;
    boost::filesystem::path file_;
};

} // namespace

Platform& Platform::Instance()
{
    Platform* const current = installed.load();
    if (!current) BOOST_THROW_EXCEPTION(Exception::NoPlatformError());
    return *current;
}

bool Platform::Exists() { return installed.load() != nullptr; }

bool Platform::WasLastShutdownClean()
{
    const auto& current = marker();
    return !(current && current->existedBefore());
}

void Platform::SetConfigurationLoader(ConfigurationLoader loader) { configurationLoader() = std::move(loader); }
void Platform::SetLocationQueries(LocationQueries queries) { locationQueries() = std::move(queries); }
void Platform::SetMotionQueries(MotionQueries queries) { motionQueries() = std::move(queries); }

// The main thread of the stand-in: one sequence on the shared scheduler, which no stop of other work ends. A
// post from a notifier enters its lifetime, so the platform's end waits for the posts that found it.
struct Platform::MainThread {
    Sequence sequence{SharedScheduler(), "notifications"};
    std::atomic<uint64_t> followUps{0}; // functions queued by functions running there
    std::atomic<bool> atOnce{false};    // the work runs on the poster's thread instead
    Lifetime posts;
};

namespace {

// The installed platform's main thread as notifiers find it: never the platform object itself, whose end (its
// virtual table changing as its classes go) a late notifier must not touch.
struct InstalledMainThread {
    RankedMutex<> mutex{LockRank::PlatformMainThread};
    Platform::MainThread* mainThread = nullptr;
    Lifetime::Token posts;
};

InstalledMainThread& installedMainThread()
{
    static InstalledMainThread* slot = new InstalledMainThread; // notifiers may outlive static destruction
    return *slot;
}

} // namespace

void Platform::PostToInstalled(std::function<void()> function)
{
    MainThread* mainThread = nullptr;
    Lifetime::Token posts;
    {
        InstalledMainThread& slot = installedMainThread();
        LockGuard lock(slot.mutex);
        mainThread = slot.mainThread;
        posts = slot.posts;
    }
    // Either queued while the main thread lives, or refused: its end waits for this visit.
    const Lifetime::Visit visit = posts.enter();
    if (!visit) BOOST_THROW_EXCEPTION(Exception::NoPlatformError());
    post(*mainThread, std::move(function));
}

Platform::Platform() : mainThread_(std::make_unique<MainThread>())
{
    Platform* expected = nullptr;
    if (!installed.compare_exchange_strong(expected, this))
        BOOST_THROW_EXCEPTION(Exception::ReinitializationError());
    {
        InstalledMainThread& slot = installedMainThread();
        LockGuard lock(slot.mutex);
        slot.mainThread = mainThread_.get();
        slot.posts = mainThread_->posts.token();
    }
    SetMainThreadExecutor(&PostToInstalled);
}

Platform::~Platform()
{
    LOG_DEBUG("Platform destroy");
    if (installed.load() == this) {
        {
            InstalledMainThread& slot = installedMainThread();
            LockGuard lock(slot.mutex);
            slot.mainThread = nullptr;
            slot.posts = {};
        }
        SetMainThreadExecutor(nullptr);
        installed.store(nullptr);
    }
    // A notifier that found the main thread has queued its post once this returns; later ones are refused.
    mainThread_->posts.end("the platform's end, for the posts to its main thread");
    // What was queued still runs, without a platform (the concrete one has gone); then the sequence ends.
    if (!DrainNotifications(std::chrono::seconds(5)))
        LOG_ERROR("Notifications still ran 5 s after the platform ended; the rest is dropped");
    mainThread_->sequence.shut();
    Log::Shutdown();
    marker().reset();
    folderLock().reset();
}

void Platform::RunOnMainThread(std::function<void()> function) { post(*mainThread_, std::move(function)); }

void Platform::RunMainThreadWorkAtOnce() { mainThread_->atOnce = true; }

void Platform::post(MainThread& mainThread, std::function<void()> function)
{
    if (mainThread.atOnce) {
        function();
        return;
    }
    Sequence& sequence = mainThread.sequence;
    const bool followUp = sequence.onSequence();
    const bool queued = sequence.post([function = std::move(function)] {
        AssertNoLockHeld("delivering a notification");
        try {
            function();
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (const std::exception& failure) {
            LOG_ERROR("A notification's delivery failed: " << failure.what());
        } catch (...) {
            LOG_ERROR("A notification's delivery failed");
        }
    });
    // Counted once queued, so a drain that sees the count has its marker behind it.
    if (followUp) mainThread.followUps.fetch_add(1);
    if (!queued) LOG_DEBUG("A notification was dropped: the platform ends");
}

bool Platform::DrainNotifications(std::chrono::milliseconds bound)
{
    Sequence& sequence = mainThread_->sequence;
    if (sequence.onSequence()) return false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Whatever ran before the marker has queued its follow-ups by then; they need another round.
    for (;;) {
        const uint64_t before = mainThread_->followUps.load();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !sequence.drain(left)) return false;
        if (mainThread_->followUps.load() == before) return true;
    }
}

void Platform::BackendStartup() {}

void Platform::BackendShutdown()
{
    LOG_DEBUG("Platform shutdown");
    marker().reset();
}

bool Platform::GetActivity(bool& mouse, bool& keyboard, boost::posix_time::ptime now)
{
    LockGuard lock(mutex_);
    if (now.is_not_a_date_time()) now = Clock::Now();
    // A clock set back by more than the cache time asks again, or input would go unseen until it catches up.
    if (lastQuery_.is_not_a_date_time() || now - lastQuery_ > kActivityCacheTime ||
        lastQuery_ - now > kActivityCacheTime) {
        lastQuery_ = now;
        cachedMouse_ = false;
        cachedKeyboard_ = false;
        cachedResult_ = QueryInputActivity(cachedMouse_, cachedKeyboard_);
    }
    mouse = cachedMouse_;
    keyboard = cachedKeyboard_;
    return cachedResult_;
}

bool Platform::IsScreenSaverRunning() { return false; }

bool Platform::ProbeActiveApplication() { return false; }

int Platform::GetSupportedFeatures()
{
    int features = 0;
    static const bool applications = ProbeActiveApplication();
    if (applications) features |= FEATURE_APPLICATIONS | FEATURE_URLS;
    static const bool input = [this] {
        bool mouse = false, keyboard = false;
        return QueryInputActivity(mouse, keyboard);
    }();
    if (input) features |= FEATURE_INPUT;
    features |= FEATURE_SCREENSHOTS | FEATURE_AUTO_START_STOP;
    if (hasLocationFeature()) features |= FEATURE_LOCATION;
    return features;
}

bool Platform::IsFeatureRestricted(int feature)
{
    if (feature != FEATURE_LOCATION) return false;
    if (!hasLocationFeature()) return false;
    const auto& location = locationQueries();
    if (!(location.allPermissionsEnabled && location.allPermissionsEnabled())) return true;
    const auto& motion = motionQueries();
    bool available = motion.isAvailable && motion.isAvailable();
    bool permitted = motion.hasPermission && motion.hasPermission();
    return available && !permitted;
}

bool Platform::IsFeatureSupported(int feature) { return (feature & Instance().GetSupportedFeatures()) != 0; }

bool Platform::IsPermissionDetermined(int) { return true; }
bool Platform::RequestFeaturePermission(int) { return true; }
std::string Platform::GetMemoryInfo() { return std::string(); }
int Platform::GetClientType() { return 1; }
boost::property_tree::ptree Platform::GetLegacyConfig() { return boost::property_tree::ptree(); }

void Platform::InitializeLocal(const boost::filesystem::path& dataDir, const std::string& prefix, bool withMarker)
{
    // The data folder comes first: a marker written into a folder that does not exist yet would be lost,
    // and a crash during a first run would then pass for a clean shutdown.
    // One another user could swap for his own while the run writes into it by its path is refused.
    Kestrion::File::CreateKeptFolderOrThrow(dataDir);
    // A process that keeps a marker holds the folder: a second one would take the live run for a crash.
    if (withMarker) {
        std::shared_ptr<File::FileLock> lock = HoldDataFolder(dataDir, prefix);
        folderLock() = std::move(lock);
    }
    dataDir_ = dataDir;

    // A marker held before is dropped first, so that a new marker for the same file is not deleted with it.
    marker().reset();
    marker() = withMarker ? std::make_unique<PidFile>(dataDir, prefix) : std::make_unique<PidFile>();
    const bool unclean = marker()->existedBefore();

    Log::Initialize(dataDir, prefix);

    if (unclean) {
        // Keeping the previous run's log is worth a try, never worth failing the start-up for.
        try {
            Log::SaveErrorLog(); // logs its own failure
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e, "Could not save the error log of the previous run");
        } catch (...) {
            LOG_ERROR("Could not save the error log of the previous run");
        }
        Log::SetLevel(0);
    }

    LOG_INFO("Last shutdown was " << (unclean ? "not clean" : "clean"));
    LOG_INFO("Client Version:  " << static_cast<const char*>(ClientVersionText));
    LOG_INFO("Client Platform: "
             << "Windows x86_64");
    LOG_INFO("Client OS:       " << GetOSVersion());
    LOG_INFO("Client MEM:      " << GetMemoryInfo());
    LOG_INFO("Client Data:     " << dataDir_);
    LOG_INFO("Core Version:    " << CoreVersion);
    LOG_INFO("------------------------------------------");

    if (configurationLoader()) configurationLoader()(dataDir_);
}

bool Platform::OpenUrl(const std::string& url) { return Browser::open(url); }

boost::filesystem::path Platform::GetStoragePath(const std::string& name) { return dataDir_ / name; }

bool Platform::StorageFileExists(const std::string& name)
{
    boost::system::error_code ec;
    return boost::filesystem::exists(GetStoragePath(name), ec);
}

void Platform::OpenStorageFile(const std::string& name, std::unique_ptr<std::istream>& stream, std::streamoff& size)
{
    size = 0;
    const boost::filesystem::path path = GetStoragePath(name);
    boost::system::error_code ec;
    if (boost::filesystem::exists(path, ec) && !boost::filesystem::is_regular_file(path, ec)) {
        // A FIFO or a device would block the open or never end; a folder reads nothing.
        LOG_ERROR("Not a regular file: " << name);
        auto refused = std::make_unique<std::ifstream>();
        refused->setstate(std::ios::failbit);
        stream = std::move(refused);
        return;
    }
    auto file = std::make_unique<std::ifstream>(path.string(), std::ios::binary | std::ios::ate);
    if (!file->fail()) {
        size = static_cast<std::streamoff>(file->tellg());
        file->seekg(0, std::ios::beg);
        LOG_DEBUG(name << " contains " << size << " bytes");
    }
    stream = std::move(file);
}

void Platform::CreateStorageFile(const std::string& name, std::unique_ptr<std::ostream>& stream)
{
    auto path = GetStoragePath(name);
    if (path.has_parent_path()) File::CreateOwnerOnlyFolderOrThrow(path.parent_path());
    stream = std::make_unique<ReplacingStream>(path);
}

void Platform::DeleteStorageFile(const std::string& name)
{
    auto path = GetStoragePath(name);
    boost::system::error_code ec;
    boost::filesystem::remove(path, ec);
    if (ec && ec != boost::system::errc::no_such_file_or_directory)
        BOOST_THROW_EXCEPTION(boost::filesystem::filesystem_error("remove", path, ec));
}

void Platform::RenameStorageFile(const std::string& from, const std::string& to)
{
    boost::filesystem::rename(GetStoragePath(from), GetStoragePath(to));
}

void Platform::DeleteStorageDirectory(const boost::filesystem::path& name)
{
    boost::filesystem::remove_all(dataDir_ / name);
}

bool Platform::IsDebuggerAttached() { return false; }

void Platform::SleepUntil(const boost::posix_time::ptime& until)
{
    boost::this_thread::interruption_point();
    if (until.is_special()) return;
    // Towards the time itself, in steps of at most a second: a clock that is set back or jumps ahead while
    // this sleeps moves the end with it.
    for (boost::posix_time::ptime now = Clock::Now(); now < until; now = Clock::Now()) {
        Clock::SleepFor(std::min<boost::posix_time::time_duration>(until - now, boost::posix_time::seconds(1)));
        boost::this_thread::interruption_point();
    }
}

} // namespace Kestrion
