// The application's global notifications: one object per event, the backend's announcements to its host.
// All of them deliver through Kestrion::PostToMainThread; the ones marked "remembers" replay their last
// notification to each new subscriber. The objects live from before main() until the process exits.
//
// Deliveries go to Kestrion::Platform::RunOnMainThread. The platform library sits above core, so core only keeps
// a hook: the platform installs its executor with SetMainThreadExecutor when it starts, e.g.
//     Kestrion::SetMainThreadExecutor([](std::function<void()> call) {
//         Kestrion::Platform::Instance().RunOnMainThread(std::move(call));
//     });
// Without an executor, a delivery throws Exception::NoPlatformError, which leaves notify() or subscribe().
//
// The record and enumeration types live in model/ (include model/Project.h etc. to notify or subscribe).
#pragma once
#include "core/Notification.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

template <class T, std::size_t N>
class mru_list;

namespace Kestrion {

struct Project;
struct Task;
class ProjectMap;
class TaskMap;
struct UserInfo;
struct LimitInfo;
struct BreakInfo;
struct Site;
struct Location;
enum class NotificationSource : int32_t;
enum class RefreshStatus : int32_t;
enum class ApplicationStatus : int32_t;
enum class NetworkStatus : int32_t;
enum class ClientStatus : int32_t;
enum class OrgStatus : int32_t;

using MainThreadExecutor = void (*)(std::function<void()> call);

// Installs (or, with nullptr, removes) the executor behind PostToMainThread.
void SetMainThreadExecutor(MainThreadExecutor executor);
MainThreadExecutor GetMainThreadExecutor();

// The dispatcher of every global notification: hands a copy of the delivery to the installed executor.
void PostToMainThread(const std::function<void()>& delivery);

// Decimal text of an unsigned integer (user ids passed on as text).
template <class T>
std::string ToString(T value);
template <>
std::string ToString<unsigned int>(unsigned int value);

using IdleAnswer = std::function<void(bool, bool, unsigned int, unsigned int)>;

// In definition order (#1 .. #36).
extern Notification<void()> UpdateCheckRequested; // #1
extern Notification<void(const mru_list<unsigned int, 5>&)> ProjectMRUChanged; // #2
extern Notification<void(RefreshStatus)> RefreshStatusChanged; // #3 remembers
extern Notification<void(const ProjectMap&, const Project&)> ProjectsChanged; // #4
extern Notification<void(const TaskMap&)> TasksChanged; // #5
extern Notification<void(const Task&, bool)> TaskChanged; // #6 created
extern Notification<void(const Task&, const std::string&, const std::string&)> TaskActionFailed; // #7 message, URL
extern Notification<void(const UserInfo&)> UserInfoChanged; // #8 remembers
extern Notification<void(const Project&, const LimitInfo&)> ProjectLimitsChanged; // #9
extern Notification<void(const Project&, const Task&, const LimitInfo&, const BreakInfo&)> ActiveProjectChanged; // #10
extern Notification<void(const Project&, const Task&, const LimitInfo&, const BreakInfo&, unsigned int)>
    TrackingUpdated; // #11
extern Notification<void(bool, const Project&, const Task&, const LimitInfo&, const BreakInfo&,
                         NotificationSource)>
    TrackingStateChanged; // #12 remembers
extern Notification<void(const boost::property_tree::ptree&, ClientStatus)> ClientStatusChecked; // #13 remembers
extern Notification<void(ApplicationStatus)> ApplicationStatusChanging; // #14
extern Notification<void(ApplicationStatus)> ApplicationStatusChanged; // #15 remembers
extern Notification<void(NetworkStatus)> NetworkStatusChanged; // #16 remembers
extern Notification<void(const std::string&)> TrackingNotAllowedOnSlave; // #17
extern Notification<void(const Project&, const Task&, const LimitInfo&, NotificationSource)>
    TrackingStartRefused; // #18
extern Notification<void(const boost::posix_time::ptime&, const Project&, const Task&)> IdleStarted; // #19
extern Notification<void()> LoginRequired; // #20
extern Notification<void()> AccountConfirmationRequired; // #21
extern Notification<void(OrgStatus)> OrganizationStatusChanged; // #22
extern Notification<void(const boost::posix_time::ptime&, const Project&, const Task&, IdleAnswer)> IdlePrompt; // #23
extern Notification<void(const boost::posix_time::time_duration&, NotificationSource)> TimeDiscarded; // #24
extern Notification<void(const boost::posix_time::time_duration&, const Project&, const Task&, const LimitInfo&)>
    LimitApproaching; // #25
extern Notification<void(const Site&, const Location&)> SiteEntered; // #26
extern Notification<void(const Site&, const Location&)> SiteExited; // #27
extern Notification<void()> ScreenshotTaken; // #28
extern Notification<void(std::function<bool(const std::string&)>)> CrashNoteRequested; // #29
extern Notification<void()> ConfigurationChanged; // #30
extern Notification<void(const boost::posix_time::ptime&, const Project&, const Task&, IdleAnswer)> ResumePrompt; // #31
extern Notification<void(unsigned int, std::function<void(unsigned int, unsigned int)>)> AutoStartStopPrompt; // #32
extern Notification<void(bool)> PrimaryDeviceStatusChanged; // #33
extern Notification<void(unsigned int)> LocationTrackingChanged; // #34 data kinds
extern Notification<void(unsigned int)> TrackedDataAnnounced; // #35 data kinds
extern Notification<void()> BackendShuttingDown; // #36

} // namespace Kestrion
