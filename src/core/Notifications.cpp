#include "core/Notifications.h"

#include "core/Exception.h"

#include <atomic>
#include <sstream>

namespace Kestrion {

namespace {
std::atomic<MainThreadExecutor> mainThreadExecutor{nullptr};
} // namespace

void SetMainThreadExecutor(MainThreadExecutor executor) { mainThreadExecutor.store(executor); }

MainThreadExecutor GetMainThreadExecutor() { return mainThreadExecutor.load(); }

void PostToMainThread(const std::function<void()>& delivery)
{
    // Looked up on every delivery: the platform may come and go while the objects live.
    const MainThreadExecutor executor = mainThreadExecutor.load();
    if (executor == nullptr) {
        BOOST_THROW_EXCEPTION(Exception::NoPlatformError());
    }
    executor(std::function<void()>(delivery));
}

template <>
std::string ToString<unsigned int>(unsigned int value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// Constructed in this order before main(), destroyed in reverse at exit.
Notification<void()> UpdateCheckRequested(&PostToMainThread);
Notification<void(const mru_list<unsigned int, 5>&)> ProjectMRUChanged(&PostToMainThread);
Notification<void(RefreshStatus)> RefreshStatusChanged(&PostToMainThread, true);
Notification<void(const ProjectMap&, const Project&)> ProjectsChanged(&PostToMainThread);
Notification<void(const TaskMap&)> TasksChanged(&PostToMainThread);
Notification<void(const Task&, bool)> TaskChanged(&PostToMainThread);
Notification<void(const Task&, const std::string&, const std::string&)> TaskActionFailed(&PostToMainThread);
Notification<void(const UserInfo&)> UserInfoChanged(&PostToMainThread, true);
Notification<void(const Project&, const LimitInfo&)> ProjectLimitsChanged(&PostToMainThread);
Notification<void(const Project&, const Task&, const LimitInfo&, const BreakInfo&)>
    ActiveProjectChanged(&PostToMainThread);
Notification<void(const Project&, const Task&, const LimitInfo&, const BreakInfo&, unsigned int)>
    TrackingUpdated(&PostToMainThread);
Notification<void(bool, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource)>
    TrackingStateChanged(&PostToMainThread, true);
Notification<void(const boost::property_tree::ptree&, ClientStatus)> ClientStatusChecked(&PostToMainThread, true);
Notification<void(ApplicationStatus)> ApplicationStatusChanging(&PostToMainThread);
Notification<void(ApplicationStatus)> ApplicationStatusChanged(&PostToMainThread, true);
Notification<void(NetworkStatus)> NetworkStatusChanged(&PostToMainThread, true);
Notification<void(const std::string&)> TrackingNotAllowedOnSlave(&PostToMainThread);
Notification<void(const Project&, const Task&, const LimitInfo&, NotificationSource)>
    TrackingStartRefused(&PostToMainThread);
Notification<void(const boost::posix_time::ptime&, const Project&, const Task&)> IdleStarted(&PostToMainThread);
Notification<void()> LoginRequired(&PostToMainThread);
Notification<void()> AccountConfirmationRequired(&PostToMainThread);
Notification<void(OrgStatus)> OrganizationStatusChanged(&PostToMainThread);
Notification<void(const boost::posix_time::ptime&, const Project&, const Task&, IdleAnswer)>
    IdlePrompt(&PostToMainThread);
Notification<void(const boost::posix_time::time_duration&, NotificationSource)> TimeDiscarded(&PostToMainThread);
Notification<void(const boost::posix_time::time_duration&, const Project&, const Task&, const LimitInfo&)>
    LimitApproaching(&PostToMainThread);
Notification<void(const Site&, const Location&)> SiteEntered(&PostToMainThread);
Notification<void(const Site&, const Location&)> SiteExited(&PostToMainThread);
Notification<void()> ScreenshotTaken(&PostToMainThread);
Notification<void(std::function<bool(const std::string&)>)> CrashNoteRequested(&PostToMainThread);
Notification<void()> ConfigurationChanged(&PostToMainThread);
Notification<void(const boost::posix_time::ptime&, const Project&, const Task&, IdleAnswer)>
    ResumePrompt(&PostToMainThread);
Notification<void(unsigned int, std::function<void(unsigned int, unsigned int)>)>
    AutoStartStopPrompt(&PostToMainThread);
Notification<void(bool)> PrimaryDeviceStatusChanged(&PostToMainThread);
Notification<void(unsigned int)> LocationTrackingChanged(&PostToMainThread);
Notification<void(unsigned int)> TrackedDataAnnounced(&PostToMainThread);
Notification<void()> BackendShuttingDown(&PostToMainThread);

} // namespace Kestrion
