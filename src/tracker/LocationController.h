// Follows the device through the geofenced job sites of the account: which sites it is inside, which is the
// site of the tracked project, which have an open passive visit. Records location events for upload, starts and
// stops tracking by the site rules, decides whether the providers must monitor, and answers the tracker's site
// questions. The persistent part is saved whenever an operation under the state lock changed it.
#pragma once
#include "core/sigslot.h"
#include "model/ControllerStates.h"
#include "model/Location.h"
#include "model/LocationData.h"
#include "model/Rules.h"
#include "model/SiteMap.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace Kestrion {

struct Project;
struct Task;
class ProjectMap;
class TaskMap;
struct ActivityChange;
enum class NotificationSource : int32_t;

// The controller's only way to the backend: forwards to the installed TrackingBackend at each call.
class BackendProxy {
public:
    virtual ~BackendProxy() = default;
    virtual bool StartTracking(uint32_t projectId, uint32_t taskId, NotificationSource source);
    virtual void StopTracking(NotificationSource source);
    virtual void AddLocationData(const LocationData& data);
    virtual void SaveLocationState(const LocationControllerState& state);
    virtual bool IsTracking();
    virtual Project GetProject(uint32_t id);
    virtual TaskMap GetTasks();
    virtual ProjectMap GetProjects();
};

class LocationController : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    LocationController();
    ~LocationController() override;
    LocationController(const LocationController&) = delete;
    LocationController& operator=(const LocationController&) = delete;

    // Connects to the location and motion providers and starts their updates.
    void start();
    // Disconnects, forgets sites and visits in memory (nothing saved) and stops the providers.
    void stop();
    void restoreState(const LocationControllerState& state);
    // True when the provider accepted the sites.
    bool monitorSites(SiteMap sites);
    void updateRules(const Rules& rules);
    // Passive tracking on this device (the primary device); returns whether monitoring runs.
    bool setPrimaryDevice(bool primary);
    // Site rules may start and stop tracking on this device.
    void updatePrimaryDeviceMonitoring(bool primary);
    void setTrackedProject(uint32_t projectId, uint32_t taskId);
    // Location tracking for the tracked project (set first); returns whether monitoring runs.
    bool setTracking(bool on);
    // Locations can be delivered for the tracked project.
    bool isTracking();
    bool hasLocationFeature();
    // A project that a restricting rule lists may start only inside one of that rule's sites.
    bool isProjectStartAllowed(uint32_t projectId);

    // Provider slots, called on the emitting thread.
    void moved(const Location& location);
    void siteEntered(const Location& location, unsigned int site);
    void siteExited(const Location& location, unsigned int site);
    void activityChanged(const ActivityChange& change);

    // The persistent part as it stands.
    LocationControllerState state() const;

private:
    class StateLock;

    void setActiveSite(const Site& site);
    void activateSiteForProject(const Location& location, const boost::posix_time::ptime& time);
    void updatePassiveShifts(const Location& location);
    void postLocationEvent(LocationEventType kind, const Location& location, boost::posix_time::ptime time,
                           uint32_t site);
    void rememberLocation(const Location& location);
    bool updateMonitoring();
    void updateMonitoringMode();
    bool isLocationAvailable();
    bool isPassiveTrackingReady();
    bool isJobProject(uint32_t projectId);
    Task scheduledTask(uint32_t projectId, const boost::posix_time::ptime& time);
    void reportSiteEntered(unsigned code, uint32_t site);
    void reportSiteExited(unsigned code, uint32_t site);
    const Site* findSite(uint32_t id) const;
    // Called under the state's lock: the notification goes out once its outermost holder has let go.
    void announce(std::function<void()> notification);

    Rules rules_;
    SiteMap sites_;
    Site active_site_;
    Site previous_site_;
    std::set<uint32_t> current_sites_;
    std::set<uint32_t> passive_sites_;
    Location last_location_;
    bool tracking_ = false;
    bool passive_tracking_ = false;
    bool site_automation_ = false;
    bool keep_location_mode_ = false;
    uint32_t tracked_project_id_ = 0;
    uint32_t tracked_task_id_ = 0;
    std::unique_ptr<BackendProxy> backend_;
    std::vector<std::function<void()>> announcements_; // under the state's lock
};

} // namespace Kestrion
