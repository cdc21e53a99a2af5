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
#include "model/RemoteTrackingTimes.h"
#include "core/Clock.h"
#include "core/TimeUtil.h"
#include "tracker/AutoStartStopState.h"
#include "tracker/TrackingBackend.h"

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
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
    Kestrion::AutoStartStopState GetAutoStartStopRule() override
    {
        held(Call::Lookup);
        return autoStartStop;
    }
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
        held(Call::Record);
        std::lock_guard lock(mutex_);
        record(block);
    }
    bool RecordActivities(const std::list<Kestrion::TrackedActivity>& blocks, const StateOf& values) override
    {
        held(Call::Record);
        std::lock_guard lock(mutex_);
        for (const Kestrion::TrackedActivity& block : blocks) record(block);
        return keep(values(), false);
    }
    bool SetStatesKeptOf(const StateOf& values) override
    {
        held(Call::StateSave);
        if (beforeStateSave) beforeStateSave();
        std::lock_guard lock(mutex_);
        return keep(values(), false);
    }
    std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>> QueuedActivitySpans() override
    {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>> spans;
        for (const auto& block : queued)
            spans.emplace_back(block.start, block.start + boost::posix_time::seconds(block.reading.tracked));
        return spans;
    }
    // A store of its own: no state and nothing queued (under mutex_).
    void forgetStore()
    {
        state.clear();
        queued.clear();
    }
    // RecordActivity under mutex_.
    void record(const Kestrion::TrackedActivity& block)
    {
        recorded.push_back(block);
        queued.push_back(block);
        if (afterRecord) afterRecord();
        if (!diskFull) recordedOnDisk.push_back(block); // a record kept in memory only is never sent
        // The backend keeps the end of the recorded time in its state, as a recording does.
        const std::string end =
            Utility::FormatRFC3339(block.start + boost::posix_time::seconds(block.reading.tracked), false);
        const auto known = state.find(Kestrion::CountedUntilStateKey);
        if (known == state.end() || known->second < end) keep({{Kestrion::CountedUntilStateKey, end}}, false);
        if (recordedCountsIntoLimits) limits.dailyPeriod.used += boost::posix_time::seconds(block.reading.tracked);
    }
    void queueTrackingState(const Kestrion::TrackingStateData& report) override
    {
        std::lock_guard lock(mutex_);
        trackingStates.push_back(report);
        // On a full disk the report stays in memory until a save of the state carries it, as the store's does.
        (diskFull ? trackingStatesInMemory : trackingStatesOnDisk).push_back(report);
    }
    // Nothing is sent: every report queued is still queued.
    std::vector<Kestrion::TrackingStateData> QueuedTrackingStates() override
    {
        std::lock_guard lock(mutex_);
        return trackingStates;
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
        held(Call::TraceSave);
        std::lock_guard lock(mutex_);
        saved = blocks;
        if (!diskFull) savedOnDisk = blocks;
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
    // On a full disk a throwing write fails as the store's does, and a kept one stays in memory only.
    // `disk` holds what the last save that succeeded wrote (the whole state, as the store's file does); a last
    // save the disk refuses goes over the reserve, which the next save that succeeds makes again.
    void SetState(const std::string& key, const std::string& value) override
    {
        std::lock_guard lock(mutex_);
        if (diskFull) throw std::runtime_error("the disk is full");
        if (failSaves > 0) {
            --failSaves;
            throw std::runtime_error("the disk failed");
        }
        state[key] = value;
        writes.push_back(key);
        disk = state;
        reserveKept = true;
    }
    // The mark of a stop: one write of each key, as a single value's save, outside the saves counted (a disk may hold
    // it as any other save).
    bool SetStopStatesKept(const StateValues& values) override
    {
        held(Call::StateSave);
        return TrackingBackend::SetStatesKept(values, false);
    }
    bool SetStatesKept(const StateValues& values, bool last) override
    {
        held(Call::StateSave);
        if (beforeStateSave) beforeStateSave();
        std::lock_guard lock(mutex_);
        return keep(values, last);
    }
    // SetStatesKept under mutex_.
    bool keep(const StateValues& values, bool last)
    {
        if (diskFull || failSaves > 0) {
            if (failSaves > 0) --failSaves;
            for (const auto& [key, value] : values) state[key] = value;
            if (!last || !reserveKept) return false;
            disk = state;
            reserveKept = false;
            carryTrackingStates();
            return true;
        }
        reserveKept = true;
        carryTrackingStates();
        for (const auto& [key, value] : values) {
            state[key] = value;
            writes.push_back(key);
        }
        stateSaves.emplace_back(values, last);
        disk = state;
        return true;
    }

    // A save of the state takes the reports only memory holds (under mutex_).
    void carryTrackingStates()
    {
        trackingStatesOnDisk.insert(trackingStatesOnDisk.end(), trackingStatesInMemory.begin(),
                                    trackingStatesInMemory.end());
        trackingStatesInMemory.clear();
    }

    // The calls of the tracking's own work that a test may hold up, as a disk that stalls an fsync or a lock held
    // over one elsewhere would: the unsent blocks' save, the trace's keys, a record, a lookup under the backend's lock.
    enum class Call { TraceSave, StateSave, Record, Lookup };
    // The first such call at or after `from` on the clock holds its caller for `length`: the clock moves on by that
    // much before the call goes on, as time passes (the steady clock with it), or, asleep, as over a suspend of the
    // machine inside the call (the steady clock stays). `during` runs on the held thread once the time has passed,
    // before the call goes on (what changed meanwhile: a consent withdrawn, a project's update).
    void holdNext(Call call, const boost::posix_time::ptime& from, const boost::posix_time::time_duration& length,
                  bool asleep = false, std::function<void()> during = {})
    {
        std::lock_guard lock(mutex_);
        hold = Hold{call, from, length, asleep, std::move(during)};
    }
    // Whether the hold armed last has been taken.
    bool holdTaken()
    {
        std::lock_guard lock(mutex_);
        return !hold.has_value();
    }
    void dropHold()
    {
        std::lock_guard lock(mutex_);
        hold.reset();
    }
    std::mutex mutex_;
    std::atomic<bool> legacyLoop{false};
    std::atomic<bool> diskFull{false};
    int failSaves = 0; // state saves still to fail once each (under mutex_)
    bool reserveKept = true;
    std::map<std::string, std::string> disk;
    std::list<Kestrion::TrackedActivity> savedOnDisk;
    std::vector<Kestrion::TrackedActivity> recordedOnDisk;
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
    std::vector<Kestrion::TrackingStateData> trackingStatesOnDisk; // in their file, or carried by a save of the state
    std::vector<Kestrion::TrackingStateData> trackingStatesInMemory; // queued on a full disk, not carried yet
    std::vector<Kestrion::ScreenData> screens;
    std::vector<Kestrion::TrackedActivity> recorded;
    std::vector<Kestrion::TrackedActivity> queued; // recorded and not yet delivered: what a restart finds queued
    // Called under mutex_ once a block is recorded, before anything else is saved (where a kill may come).
    std::function<void()> afterRecord;
    std::function<void()> beforeStateSave; // outside mutex_, set before the tracker runs
    std::list<Kestrion::TrackedActivity> saved;
    int saves = 0;
    std::map<std::string, std::string> state;
    std::vector<std::string> writes;
    std::vector<std::pair<StateValues, bool>> stateSaves; // each save of several keys, and whether it was a last one

private:
    struct Hold {
        Call call;
        boost::posix_time::ptime from;
        boost::posix_time::time_duration length;
        bool asleep;
        std::function<void()> during;
    };
    void held(Call call)
    {
        std::optional<Hold> taken;
        {
            std::lock_guard lock(mutex_);
            if (!hold || hold->call != call || Kestrion::Clock::Now() < hold->from) return;
            taken.swap(hold);
        }
        if (taken->asleep)
            Kestrion::Clock::SetNow(Kestrion::Clock::Now() + taken->length);
        else
            Kestrion::Clock::Advance(taken->length);
        if (taken->during) taken->during();
    }

    std::optional<Hold> hold; // under mutex_
};

} // namespace tracker_testing
