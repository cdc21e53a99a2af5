#include "tracker/LocationController.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/RankedMutex.h"
#include "core/TimeUtil.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/ProjectMap.h"
#include "model/Task.h"
#include "model/TaskMap.h"
#include "providers/UserMotionProvider.h"
#include "tracker/LocationProvider.h"
#include "tracker/Metrics.h"
#include "tracker/TrackingBackend.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace Kestrion {

namespace pt = boost::posix_time;

// ---- Backend proxy ----

bool BackendProxy::StartTracking(uint32_t projectId, uint32_t taskId, NotificationSource source)
{
    return TrackingBackend::Instance().StartTracking(projectId, taskId, source, pt::ptime(), pt::ptime());
}
void BackendProxy::StopTracking(NotificationSource source)
{
    TrackingBackend::Instance().stopTrackingWithSource(source, Clock::Now());
}
void BackendProxy::AddLocationData(const LocationData& data) { TrackingBackend::Instance().AddLocationData(data); }
void BackendProxy::SaveLocationState(const LocationControllerState& state)
{
    TrackingBackend::Instance().SaveLocationState(state);
}
bool BackendProxy::IsTracking() { return TrackingBackend::Instance().IsTracking(); }
Project BackendProxy::GetProject(uint32_t id) { return TrackingBackend::Instance().GetProject(id); }
TaskMap BackendProxy::GetTasks() { return TrackingBackend::Instance().GetTasks(); }
ProjectMap BackendProxy::GetProjects() { return TrackingBackend::Instance().GetProjects(); }

// ---- State lock ----

namespace {

// One recursive mutex for every controller, with the depth of its owner's nesting.
struct CountedMutex {
    RankedMutex<std::recursive_mutex> mutex{LockRank::LocationState};
    int depth = 0;
};

CountedMutex& stateMutex()
{
    static CountedMutex mutex;
    return mutex;
}

constexpr unsigned kLocationFeature = 16;

std::string localTimeText(const pt::ptime& time)
{
    try {
        return Utility::FormatTime(Utility::UtcToLocal(time), "%b %d, %Y %r");
    } catch (const std::exception&) {
        return Utility::FormatTime(time, "%b %d, %Y %r");
    }
}

} // namespace

// Saves the persistent part once, when the outermost holder lets go and something changed, and then sends the
// notifications its holders announced: a notification may wait for its turn, which no holder of the state waits
// for.
class LocationController::StateLock {
public:
    explicit StateLock(LocationController& owner) : owner_(owner), lock_(stateMutex().mutex)
    {
        if (++stateMutex().depth == 1) snapshot_ = owner_.state();
    }
    ~StateLock()
    {
        try {
            release();
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e, "Unable to save the location state");
        }
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // Early release, for the outermost holder only.
    void unlock()
    {
        assert(lock_.owns_lock());
        assert(stateMutex().depth == 1);
        release();
    }

private:
    void release()
    {
        if (!lock_.owns_lock()) return;
        std::vector<std::function<void()>> announcements;
        {
            struct Unlock {
                Kestrion::UniqueLock<RankedMutex<std::recursive_mutex>>& lock;
                ~Unlock()
                {
                    --stateMutex().depth;
                    lock.unlock();
                }
            } unlock{lock_};
            if (stateMutex().depth != 1) return;
            announcements.swap(owner_.announcements_);
            const LocationControllerState now = owner_.state();
            if (now != snapshot_) {
                snapshot_ = now;
                owner_.backend_->SaveLocationState(now);
            }
        }
        for (const auto& notification : announcements) notification();
    }

    LocationController& owner_;
    Kestrion::UniqueLock<RankedMutex<std::recursive_mutex>> lock_;
    LocationControllerState snapshot_;
};

// ---- Life cycle ----

LocationController::LocationController() : backend_(std::make_unique<BackendProxy>()) {}

LocationController::~LocationController() = default;

LocationControllerState LocationController::state() const
{
    LocationControllerState state;
    state.active_site = active_site_;
    state.previous_site = previous_site_;
    state.current_sites = current_sites_;
    state.passive_sites = passive_sites_;
    return state;
}

void LocationController::start()
{
    disconnect_all();
    if (!tracking_ && active_site_.id != 0) {
        previous_site_ = active_site_;
        active_site_ = Site();
    }
    LocationProvider& provider = LocationProvider::Instance();
    provider.onLocation.connect(this, &LocationController::moved);
    provider.onSiteEntered.connect(this, &LocationController::siteEntered);
    provider.onSiteExited.connect(this, &LocationController::siteExited);
    provider.startUpdates();
    UserMotionProvider& motion = UserMotionProvider::Instance();
    motion.activityChanged.connect(this, &LocationController::activityChanged);
    motion.start();
}

void LocationController::stop()
{
    disconnect_all();
    sites_.clear();
    current_sites_.clear();
    passive_sites_.clear();
    active_site_ = Site();
    previous_site_ = Site();
    LocationProvider& provider = LocationProvider::Instance();
    provider.monitorLocation(false);
    provider.monitorSites(sites_);
    UserMotionProvider::Instance().monitorActivity(false);
}

void LocationController::restoreState(const LocationControllerState& state)
{
    active_site_ = state.active_site;
    previous_site_ = state.previous_site;
    current_sites_ = state.current_sites;
    passive_sites_ = state.passive_sites;
}

void LocationController::setTrackedProject(uint32_t projectId, uint32_t taskId)
{
    tracked_project_id_ = projectId;
    tracked_task_id_ = taskId;
}

// ---- Switches ----

bool LocationController::setTracking(bool on)
{
    if (on == tracking_) return tracking_;
    StateLock lock(*this);
    const pt::ptime now = Clock::Now();
    if (on) {
        assert(tracked_project_id_ != 0);
        keep_location_mode_ = true;
        tracking_ = true;
        activateSiteForProject(last_location_, now);
    } else {
        if (active_site_.id != 0) postLocationEvent(LocationSiteExit, last_location_, now, 0);
        setActiveSite(Site());
        tracking_ = false;
    }
    return updateMonitoring();
}

bool LocationController::setPrimaryDevice(bool primary)
{
    if (primary == passive_tracking_) return passive_tracking_;
    const pt::ptime now = Clock::Now();
    StateLock lock(*this);
    if (primary) {
        passive_tracking_ = true;
        for (uint32_t site : current_sites_) {
            if (!rules_.isPassiveTrackingActive(site, now)) continue;
            if (passive_sites_.insert(site).second) postLocationEvent(LocationPassiveEnter, last_location_, now, site);
        }
    } else {
        for (uint32_t site : passive_sites_) postLocationEvent(LocationPassiveExit, last_location_, now, site);
        passive_sites_.clear();
        passive_tracking_ = false;
    }
    return updateMonitoring();
}

void LocationController::updatePrimaryDeviceMonitoring(bool primary)
{
    site_automation_ = primary;
    updateMonitoringMode();
}

void LocationController::updateRules(const Rules& rules)
{
    StateLock lock(*this);
    const pt::ptime now = Clock::Now();
    std::vector<uint32_t> opening;
    if (passive_tracking_) {
        for (uint32_t site : current_sites_) {
            const bool active = rules.isPassiveTrackingActive(site, now);
            const bool open = passive_sites_.count(site) != 0;
            if (!active && open) {
                postLocationEvent(LocationPassiveExit, last_location_, pt::ptime(), site); // old rules' organization
                passive_sites_.erase(site);
            } else if (active && !open) {
                opening.push_back(site);
            }
        }
    }
    rules_ = rules;
    for (uint32_t site : opening) {
        passive_sites_.insert(site);
        postLocationEvent(LocationPassiveEnter, last_location_, pt::ptime(), site);
    }
    updateMonitoringMode();
    updateMonitoring();
}

bool LocationController::monitorSites(SiteMap sites)
{
    StateLock lock(*this);
    sites_ = std::move(sites);
    for (auto it = current_sites_.begin(); it != current_sites_.end();) {
        if (findSite(*it)) {
            ++it;
            continue;
        }
        if (passive_sites_.count(*it)) {
            postLocationEvent(LocationPassiveExit, last_location_, pt::ptime(), *it);
            passive_sites_.erase(*it);
        }
        it = current_sites_.erase(it);
    }
    const pt::ptime now = Clock::Now();
    if (active_site_.id != 0 && !findSite(active_site_.id)) {
        LOG_DEBUG("Site (" << active_site_.id << ") has been removed. Exiting site.");
        postLocationEvent(LocationSiteExit, last_location_, now, 0);
        setActiveSite(Site());
        previous_site_ = Site();
        activateSiteForProject(last_location_, now);
    } else if (previous_site_.id != 0 && !findSite(previous_site_.id)) {
        LOG_DEBUG("Site (" << previous_site_.id << ") has been removed. It was the previous site.");
        previous_site_ = Site();
    }
    updateMonitoringMode();
    return LocationProvider::Instance().monitorSites(sites_);
}

// ---- Queries ----

bool LocationController::isTracking() { return tracking_ && tracked_project_id_ != 0 && isLocationAvailable(); }

bool LocationController::isLocationAvailable()
{
    UserMotionProvider& motion = UserMotionProvider::Instance();
    if (motion.isAvailable() && motion.isEnabled() && !motion.isMonitoring()) return false;
    return LocationProvider::Instance().isMonitoring();
}

bool LocationController::isPassiveTrackingReady() { return passive_tracking_ && isLocationAvailable(); }

bool LocationController::hasLocationFeature() { return LocationProvider::Instance().hasLocationFeature(); }

bool LocationController::isProjectStartAllowed(uint32_t projectId)
{
    for (const ProjectAssociationRule& rule : rules_.project_rules) {
        if (!rule.restrict_start || !rule.project_ids.count(projectId)) continue;
        return std::any_of(rule.site_ids.begin(), rule.site_ids.end(),
                           [&](uint32_t site) { return current_sites_.count(site) != 0; });
    }
    return true;
}

void LocationController::announce(std::function<void()> notification)
{
    announcements_.push_back(std::move(notification));
}

// ---- Monitoring ----

bool LocationController::updateMonitoring()
{
    const bool want = tracking_ || (passive_tracking_ && rules_.hasPassiveTrackingRules(0));
    bool ok = true;
    UserMotionProvider& motion = UserMotionProvider::Instance();
    LocationProvider& provider = LocationProvider::Instance();
    if (motion.isAvailable()) {
        if (want) motion.setEnabled(true);
        ok = motion.monitorActivity(want) && ok;
    }
    ok = provider.monitorLocation(want) && ok;
    if (!ok) {
        motion.monitorActivity(false);
        provider.monitorLocation(false);
    }
    updateMonitoringMode();
    return ok;
}

void LocationController::updateMonitoringMode()
{
    bool projectsWant = false;
    if (backend_) {
        if (keep_location_mode_) {
            const ProjectMap projects = backend_->GetProjects();
            projectsWant = std::any_of(projects.begin(), projects.end(),
                                       [](const Project& p) { return p.metadata.location_tracking; });
        }
        keep_location_mode_ = projectsWant;
    }
    bool rulesWant = false;
    if (passive_tracking_ && rules_.hasPassiveTrackingRules(0))
        rulesWant = true;
    else if (!sites_.empty())
        rulesWant = (site_automation_ && rules_.hasSiteRules(0)) || rules_.hasRestrictStartRule(0);
    LocationProvider& provider = LocationProvider::Instance();
    const unsigned features = rulesWant && provider.hasLocationFeature() ? kLocationFeature : 0u;
    announce([features] { LocationTrackingChanged.notify(features); });
    const bool mode = rulesWant || projectsWant;
    if (provider.getMode() != static_cast<int>(mode)) provider.setMode(mode ? 1 : 0);
    UserMotionProvider& motion = UserMotionProvider::Instance();
    if (motion.isEnabled() != mode) motion.setEnabled(mode);
}

// ---- Provider events ----

void LocationController::rememberLocation(const Location& location)
{
    if (!last_location_.isSet() || location.time > last_location_.time) last_location_ = location;
}

void LocationController::moved(const Location& location)
{
    LOG_DEBUG("Moved (" << active_site_.id << ") at lat: " << location.latitude << " long: " << location.longitude
                        << " on " << localTimeText(location.time));
    rememberLocation(location);
    if (passive_tracking_) updatePassiveShifts(location);
    postLocationEvent(LocationMoveWhileTracking, location, pt::ptime(), 0);
    postLocationEvent(LocationPassiveMove, location, pt::ptime(), 0);
}

void LocationController::siteEntered(const Location& location, unsigned int site)
{
    if (current_sites_.count(site)) return;
    LOG_DEBUG("Site (" << site << ") entered at lat: " << location.latitude << " long: " << location.longitude << " on "
                       << localTimeText(location.time));
    StateLock lock(*this);
    rememberLocation(location);
    const Site* entered = findSite(site);
    if (!entered) {
        LOG_DEBUG("Got invalid site id: " << site);
        return;
    }
    current_sites_.insert(site);
    if (active_site_.id != 0) {
        reportSiteEntered(2, site);
    } else if (tracking_) {
        reportSiteEntered(2, site);
        if (rules_.isProjectAllowedAtSite(site, tracked_project_id_)) {
            setActiveSite(*entered);
            postLocationEvent(LocationSiteEnter, location, pt::ptime(), 0);
        }
    } else if (const SiteRule rule = rules_.siteRule(site); rule.site_id != 0) {
        if (rule.enter_action == SiteRule::Notify) {
            announce([site = *entered, location] { SiteEntered.notify(site, location); });
        } else if (rule.enter_action == SiteRule::Track) {
            if (!site_automation_) {
                reportSiteEntered(1, site);
            } else if (backend_->IsTracking()) {
                reportSiteEntered(2, site);
            } else {
                previous_site_ = *entered;
                if (isJobProject(rule.start_project_id)) {
                    const Task task = scheduledTask(rule.start_project_id, location.time);
                    if (task.id != 0) backend_->StartTracking(rule.start_project_id, task.id, NotificationSource::SITE);
                } else {
                    backend_->StartTracking(rule.start_project_id, rule.start_task_id, NotificationSource::SITE);
                }
                reportSiteEntered(0, site);
            }
        }
    }
    if (passive_tracking_) {
        if (!passive_sites_.count(site) && rules_.isPassiveTrackingActive(site, location.time)) {
            passive_sites_.insert(site);
            postLocationEvent(LocationPassiveEnter, location, location.time, site);
        }
        updatePassiveShifts(location);
    }
}

void LocationController::siteExited(const Location& location, unsigned int site)
{
    if (!current_sites_.count(site)) return;
    LOG_DEBUG("Site (" << site << ") exited at lat: " << location.latitude << " long: " << location.longitude << " on "
                       << localTimeText(location.time));
    std::optional<StateLock> lock(std::in_place, *this);
    rememberLocation(location);
    current_sites_.erase(site);
    if (tracking_ && active_site_.id == site) {
        postLocationEvent(LocationSiteExit, location, pt::ptime(), 0);
        setActiveSite(Site());
        if (const SiteRule rule = rules_.siteRule(site); rule.site_id != 0) {
            if (rule.exit_action == SiteRule::Notify) {
                announce([site = previous_site_, location] { SiteExited.notify(site, location); });
            } else if (site_automation_ && rule.exit_action == SiteRule::Track) {
                const bool stop = tracked_project_id_ == rule.start_project_id &&
                    (tracked_task_id_ == rule.start_task_id || isJobProject(tracked_project_id_));
                if (stop) {
                    // Released (and saved) for the stop request, which may come back here; taken again so
                    // that what follows (a new active site, the passive visit closed) is saved too.
                    lock->unlock();
                    backend_->StopTracking(NotificationSource::SITE);
                    lock.reset();
                    lock.emplace(*this);
                    reportSiteExited(0, site);
                } else {
                    reportSiteExited(6, site);
                }
            }
        }
        activateSiteForProject(location, pt::ptime());
    } else {
        reportSiteExited(tracking_ ? 5 : 4, site);
    }
    if (passive_tracking_) {
        if (passive_sites_.count(site)) {
            postLocationEvent(LocationPassiveExit, location, location.time, site);
            passive_sites_.erase(site);
        }
        updatePassiveShifts(location);
    }
}

void LocationController::activityChanged(const ActivityChange& change)
{
    if (!isPassiveTrackingReady() && !isTracking()) return;
    if (change.stationary.value && change.stationary.changed) LocationProvider::Instance().requestPermissions();
}

// ---- Sites ----

const Site* LocationController::findSite(uint32_t id) const
{
    const auto it = std::find_if(sites_.begin(), sites_.end(), [&](const Site& s) { return s.id == id; });
    return it == sites_.end() ? nullptr : &*it;
}

void LocationController::setActiveSite(const Site& site)
{
    if (site.id == active_site_.id) return;
    StateLock lock(*this);
    if (active_site_.id != 0) {
        LOG_DEBUG("Site (" << active_site_.id << ") is no longer active.");
        previous_site_ = active_site_;
    }
    if (site.id != 0) LOG_DEBUG("Site (" << site.id << ") is now the active site.");
    active_site_ = site;
}

void LocationController::activateSiteForProject(const Location& location, const pt::ptime& time)
{
    if (active_site_.id != 0 || current_sites_.empty() || !tracking_) return;
    std::set<uint32_t> candidates;
    for (const ProjectAssociationRule& rule : rules_.project_rules) {
        if (!rule.project_ids.count(tracked_project_id_)) continue;
        for (uint32_t site : rule.site_ids)
            if (current_sites_.count(site)) candidates.insert(site);
    }
    if (candidates.empty()) return;
    StateLock lock(*this);
    if (previous_site_.id != 0 && candidates.count(previous_site_.id)) {
        const Site previous = previous_site_;
        setActiveSite(previous);
        postLocationEvent(LocationSiteEnter, location, time, 0);
    } else if (const Site* site = findSite(*candidates.begin())) {
        const Site chosen = *site;
        setActiveSite(chosen);
        postLocationEvent(LocationSiteEnter, location, time, 0);
    }
}

void LocationController::updatePassiveShifts(const Location& location)
{
    for (const PassiveTrackingRule& rule : rules_.passive_tracking_rules) {
        if (rule.type != PassiveTrackingRule::WithinShifts) continue;
        std::vector<uint32_t> sites;
        if (rule.isActive(location.time)) {
            for (uint32_t site : rule.site_ids)
                if (current_sites_.count(site)) sites.push_back(site);
            const pt::ptime start = rule.currentShiftStart(location.time);
            if (sites.empty() || start.is_special()) continue;
            for (uint32_t site : sites) {
                if (passive_sites_.insert(site).second) postLocationEvent(LocationPassiveEnter, location, start, site);
            }
        } else {
            for (uint32_t site : rule.site_ids)
                if (passive_sites_.count(site)) sites.push_back(site);
            const pt::ptime end = rule.lastShiftEnd(location.time);
            if (sites.empty() || end.is_special()) continue;
            for (uint32_t site : sites) {
                postLocationEvent(LocationPassiveExit, location, end, site);
                passive_sites_.erase(site);
            }
        }
    }
}

// ---- Records ----

void LocationController::postLocationEvent(LocationEventType kind, const Location& location, pt::ptime time,
                                           uint32_t site)
{
    if (time.is_not_a_date_time()) time = location.time;
    if (time.is_special()) return; // no time to record
    const pt::ptime slot = Utility::FloorToInterval(time, 600);
    switch (kind) {
    case LocationSiteEnter:
    case LocationSiteExit:
    case LocationMoveWhileTracking:
        if (!tracking_ || tracked_project_id_ == 0) return;
        backend_->AddLocationData(LocationData(tracked_project_id_, tracked_task_id_, slot, time, location.latitude,
                                               location.longitude, location.accuracy,
                                               site != 0 ? site : active_site_.id, kind));
        return;
    case LocationPassiveEnter:
    case LocationPassiveExit: {
        if (!passive_tracking_) return;
        LocationData data(rules_.passiveTrackingOrganization(site), slot, time, location.latitude, location.longitude,
                          location.accuracy, kind);
        data.site_ids = {site};
        backend_->AddLocationData(data);
        return;
    }
    case LocationPassiveMove: {
        if (!passive_tracking_) return;
        std::map<uint32_t, std::set<uint32_t>> byOrganization;
        for (const PassiveTrackingRule& rule : rules_.passive_tracking_rules) {
            if (!rule.isActive(time)) continue;
            std::set<uint32_t>& sites = byOrganization[rule.org_id];
            for (uint32_t current : current_sites_)
                if (rule.site_ids.count(current)) sites.insert(current);
        }
        if (byOrganization.empty()) {
            LOG_DEBUG("No valid organization for passive move event");
            return;
        }
        for (const auto& [organization, sites] : byOrganization) {
            LocationData data(organization, slot, time, location.latitude, location.longitude, location.accuracy, kind);
            data.site_ids = sites;
            backend_->AddLocationData(data);
        }
        return;
    }
    }
}

// ---- Job projects ----

bool LocationController::isJobProject(uint32_t projectId)
{
    return backend_->GetProject(projectId).metadata.integration.name == "job";
}

Task LocationController::scheduledTask(uint32_t projectId, const pt::ptime& time)
{
    const TaskMap tasks = backend_->GetTasks();
    const pt::ptime dayStart = Utility::StartOfLocalDay(time);
    const pt::ptime dayEnd = Utility::StartOfLocalDay(dayStart + pt::hours(30));
    pt::time_duration best = pt::hours(24);
    Task result;
    const auto when = [](const Task& task, const char* key) {
        const auto it = task.attributes.find(key);
        return it == task.attributes.end() ? pt::ptime() : Utility::ParseRFC3339(it->second);
    };
    for (const Task& task : tasks) {
        if (task.project != projectId || !task.isActive()) continue;
        const pt::ptime starts = when(task, "starts_at");
        const pt::ptime stops = when(task, "stops_at");
        if (starts.is_special() || stops.is_special() || stops <= dayStart || starts >= dayEnd) continue;
        if (starts <= time && time < stops) return task;
        const pt::time_duration distance = stops < time ? time - stops : starts - time;
        if (distance < best) {
            best = distance;
            result = task;
        }
    }
    return result;
}

// ---- Metrics ----

void LocationController::reportSiteEntered(unsigned code, uint32_t site)
{
    const SiteRule rule = rules_.siteRule(site);
    if (rule.enter_action == SiteRule::Track)
        core::metrics::location.siteEntered(code, site, rule.start_project_id, rule.start_task_id);
}

void LocationController::reportSiteExited(unsigned code, uint32_t site)
{
    const SiteRule rule = rules_.siteRule(site);
    if (rule.enter_action == SiteRule::Track)
        core::metrics::location.siteExited(code, site, rule.start_project_id, rule.start_task_id);
}

} // namespace Kestrion
