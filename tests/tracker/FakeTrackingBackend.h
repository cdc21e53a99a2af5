// A backend that records what the tracker asks of it; its key-value state lives in memory.
#pragma once
#include "model/Project.h"
#include "model/ProjectMap.h"
#include "model/Task.h"
#include "model/TaskMap.h"
#include "model/BreakPolicy.h"
#include "model/LimitInfo.h"
#include "model/TrackedActivity.h"
#include "model/ActivityData.h"
#include "model/OperationStatus.h"
#include "model/ScreenData.h"
#include "model/TrackingStateData.h"
#include "model/ActivityData.h"
#include "model/OperationStatus.h"
#include "model/Organization.h"
#include "tracker/AutoStartStopState.h"
#include "tracker/TrackingBackend.h"

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tracker_testing {

class FakeTrackingBackend : public Kestrion::TrackingBackend {
public:
    FakeTrackingBackend() { Install(this); }
    ~FakeTrackingBackend() override { Uninstall(this); }

    bool started = true;
    bool shuttingDown = false;
    std::string remotePlatform;
    int staggerSeconds = 0;
    Kestrion::ProjectMap projects;
    Kestrion::AutoStartStopState autoStartStop;
    Kestrion::LimitInfo limits;
    std::map<unsigned int, Kestrion::Project> breakProjects; // work-break projects by break_project_id
    std::string dataPrefix; // the server's storage name before every data-file name
    std::atomic<int> uploaderWakes{0};
    std::atomic<int> limitRefreshes{0};
    bool recordedCountsIntoLimits = false; // recorded blocks use up the daily limit, as the backend's cache does

    bool IsStarted() override { return started; }
    bool IsShuttingDown() override { return shuttingDown; }
    Kestrion::Project GetProject(unsigned int id) override
    {
        const auto it = projects.find(id);
        return it == projects.end() ? Kestrion::Project() : *it;
    }
    const Kestrion::ProjectMap GetProjects() override { return projects; }
    Kestrion::Task GetTask(unsigned int id) override
    {
        const auto it = tasks.find(id);
        return it == tasks.end() ? Kestrion::Task() : it->second;
    }
    const Kestrion::TaskMap GetTasks() override { return {}; }
    Kestrion::LimitInfo GetLimitInfo(const Kestrion::Project&, const boost::posix_time::ptime&) override
    {
        std::lock_guard lock(mutex_);
        return limits;
    }
    Kestrion::BreakPolicy GetBreakPolicy(unsigned int id) override
    {
        const auto it = breakPolicies.find(id);
        return it == breakPolicies.end() ? Kestrion::BreakPolicy() : it->second;
    }
    Kestrion::Project GetBreakProject(unsigned int projectId) override
    {
        const auto it = breakProjects.find(projectId);
        return it == breakProjects.end() ? Kestrion::Project() : it->second;
    }
    Kestrion::Project GetLastProject() override { return {}; }
    Kestrion::Task GetLastTask() override { return {}; }
    Kestrion::AutoStartStopState GetAutoStartStopRule() override { return autoStartStop; }
    bool HasOrganizationFeature(const std::string&) override { return false; }
    std::string GetRemotePlatformName() override { return remotePlatform; }
    // Organisations run the tracking session unless legacyLoop is set.
    Kestrion::Organization GetOrganization(unsigned int id) override
    {
        Kestrion::Organization organization;
        organization.organization_id = id;
        if (!legacyLoop) organization.metadata.features.insert("new_tracking_loop");
        return organization;
    }
    Kestrion::LocationController* GetLocationController() override { return location; }
    std::string GetDataFilePath(const std::string& name) override { return dataPrefix + name; }
    bool StartTracking(unsigned int, unsigned int, Kestrion::NotificationSource, const boost::posix_time::ptime&,
                       const boost::posix_time::ptime&) override
    {
        return false;
    }
    void stopTrackingWithSource(Kestrion::NotificationSource, const boost::posix_time::ptime&) override {}
    bool IsTracking() override { return false; }
    void RecordActivity(const Kestrion::TrackedActivity& block) override
    {
        std::lock_guard lock(mutex_);
        recorded.push_back(block);
        if (recordedCountsIntoLimits) limits.dailyPeriod.used += boost::posix_time::seconds(block.reading.tracked);
    }
    void queueTrackingState(const Kestrion::TrackingStateData& report) override
    {
        std::lock_guard lock(mutex_);
        trackingStates.push_back(report);
    }
    void AddScreenData(const Kestrion::ScreenData& screen) override
    {
        std::lock_guard lock(mutex_);
        screens.push_back(screen);
    }
    bool AddLocationData(const Kestrion::LocationData&) override { return true; }
    void AddProjectToMRU(const Kestrion::Project&) override {}
    void notifyUploader() override { ++uploaderWakes; }
    boost::posix_time::time_duration getStaggerDelay(int) override
    {
        return boost::posix_time::seconds(staggerSeconds);
    }
    void refreshLimits() override { ++limitRefreshes; }
    void UpdateCurrentLimits(const boost::posix_time::ptime&) override {}
    WorkScheduler::Work ScheduleLoginWork(const boost::posix_time::time_duration&, std::function<void()>,
                                          const std::string&) override
    {
        return {};
    }
    boost::posix_time::ptime GetBreakAvailability(unsigned int) override { return {}; }
    bool IsBreakAvailable(const Kestrion::BreakPolicy&, const boost::posix_time::ptime&,
                          const boost::posix_time::time_duration&) override
    {
        return breakAvailable;
    }
    void RecordBreakTaken(const Kestrion::BreakPolicy& policy, const boost::posix_time::ptime&) override
    {
        breaksTaken.push_back(policy.break_id);
    }
    bool IsProjectStartAllowed(unsigned int) override { return startAllowedHere; }
    void ApplyActivity(const Kestrion::ActivityData& block, Kestrion::OperationStatus status) override
    {
        std::lock_guard lock(mutex_);
        applied.emplace_back(block, status);
    }
    void startServices() override { ++servicesStarted; }
    void TrackAnalyticsEvent(const std::string& event, const AnalyticsProperties& properties) override
    {
        std::lock_guard lock(mutex_);
        analytics.emplace_back(event, properties);
    }
    void SaveTrackingState(const std::list<Kestrion::TrackedActivity>& blocks) override
    {
        std::lock_guard lock(mutex_);
        saved = blocks;
        ++saves;
    }
    bool LoadTrackingState(std::list<Kestrion::TrackedActivity>& blocks) override
    {
        std::lock_guard lock(mutex_);
        blocks = saved;
        return true;
    }
    void SaveLocationState(const Kestrion::LocationControllerState&) override {}
    void SaveAutoStartStopState(const Kestrion::AutoStartStopControllerPersistentState&) override {}
    std::string GetState(const std::string& key, const std::string& fallback) override
    {
        std::lock_guard lock(mutex_);
        const auto it = state.find(key);
        return it == state.end() ? fallback : it->second;
    }
    void SetState(const std::string& key, const std::string& value) override
    {
        std::lock_guard lock(mutex_);
        state[key] = value;
        writes.push_back(key);
    }

    std::mutex mutex_;
    std::atomic<bool> legacyLoop{false};
    Kestrion::LocationController* location = nullptr;
    bool breakAvailable = true;
    bool startAllowedHere = true;
    std::vector<uint32_t> breaksTaken;
    std::map<unsigned int, Kestrion::Task> tasks;
    std::map<unsigned int, Kestrion::BreakPolicy> breakPolicies;
    std::vector<std::pair<Kestrion::ActivityData, Kestrion::OperationStatus>> applied;
    std::atomic<int> servicesStarted{0};
    std::vector<std::pair<std::string, AnalyticsProperties>> analytics;
    std::vector<Kestrion::TrackingStateData> trackingStates;
    std::vector<Kestrion::ScreenData> screens;
    std::vector<Kestrion::TrackedActivity> recorded;
    std::list<Kestrion::TrackedActivity> saved;
    int saves = 0;
    std::map<std::string, std::string> state;
    std::vector<std::string> writes;
};

} // namespace tracker_testing
