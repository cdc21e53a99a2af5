// Scheduling of the backend's named work, and the intake of records into the store's queues.
#include "backend/BackendPrivate.h"

#include "core/Log.h"
#include "model/ActivityData.h"
#include "model/ActivitySummary.h"
#include "model/ControllerStates.h"
#include "model/LocationData.h"
#include "model/NetworkStatus.h"
#include "model/ScreenData.h"
#include "model/TaskRequests.h"
#include "model/TrackedActivity.h"
#include "model/TrackingStateData.h"
#include "server/Server.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"
#include "upload/NetworkUploader.h"

namespace Kestrion {

WorkScheduler::Work BackendPrivate::Schedule(const boost::posix_time::time_duration& delay, std::function<void()> work,
                                             const std::string& name)
{
    if (IsShuttingDown()) return WorkScheduler::Work();
    WorkScheduler::Definition definition(scheduler_);
    definition.work(std::move(work)).delay(delay).name(name);
    return definition.start();
}

WorkScheduler::Work BackendPrivate::ScheduleNow(std::function<void()> work, const std::string& name)
{
    return Schedule(boost::posix_time::seconds(0), std::move(work), name);
}

WorkScheduler::Work BackendPrivate::ScheduleLoginWork(const boost::posix_time::time_duration& delay,
                                                      std::function<void()> work, const std::string& name)
{
    if (IsShuttingDown() || !IsLoggedIn()) return WorkScheduler::Work();
    WorkScheduler::Work started = Schedule(delay, std::move(work), name);
    if (started.valid()) loginWorkers_.add(started);
    return started;
}

WorkScheduler::Work BackendPrivate::ScheduleLoginWorkNow(std::function<void()> work, const std::string& name)
{
    return ScheduleLoginWork(boost::posix_time::seconds(0), std::move(work), name);
}

// ---- record intake ----

namespace {

ActivityData activityRecord(const TrackedActivity& block)
{
    return block.break_id == 0 ? ActivityData(block.project, block.task, block.start, block.reading)
                               : ActivityData(block.project, block.task, block.break_id, block.break_paid,
                                              block.break_start, block.start, block.reading);
}

} // namespace

void BackendPrivate::RecordActivity(const TrackedActivity& block)
{
    const ActivityData data = activityRecord(block);
    storage_.Add(data);
    recorded(block, data);
}

bool BackendPrivate::RecordActivities(const std::list<TrackedActivity>& blocks, const StateOf& values)
{
    std::list<ActivityData> records;
    for (const TrackedActivity& block : blocks) records.push_back(activityRecord(block));
    const bool saved = storage_.AppendActivitiesWithState(records, values);
    auto record = records.begin();
    for (const TrackedActivity& block : blocks) recorded(block, *record++);
    return saved;
}

void BackendPrivate::recorded(const TrackedActivity& block, const ActivityData& data)
{
    ApplyActivity(data, OperationStatus::Recorded);
    auto applications = ActivitySummary::applicationSummary(block);
    if (!applications.empty())
        storage_.Add(ApplicationData(block.project, block.task, block.start, std::move(applications)));
    auto urls = ActivitySummary::urlSummary(block);
    if (!urls.empty()) storage_.Add(UrlData(block.project, block.task, block.start, std::move(urls)));
}

std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>> BackendPrivate::QueuedActivitySpans()
{
    std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>> spans;
    for (const ActivityData& record : storage_.PendingActivities())
        if (!record.start.is_special() && record.reading.tracked != 0)
            spans.emplace_back(record.start, record.start + boost::posix_time::seconds(record.reading.tracked));
    return spans;
}

void BackendPrivate::AddScreenData(const ScreenData& screen) { storage_.Add(screen); }

void BackendPrivate::addTaskComplete(const TaskComplete& record) { storage_.Add(record); }

void BackendPrivate::addTaskDelete(const TaskDelete& record) { storage_.Add(record); }

bool BackendPrivate::AddLocationData(const LocationData& location)
{
    storage_.Add(location);
    return triggerUpload();
}

void BackendPrivate::queueTrackingState(const TrackingStateData& state) { storage_.Add(state); }

bool BackendPrivate::queueTrackingStateWith(const TrackingStateData& report, const StateValues& values, bool last)
{
    return storage_.AppendTrackingStateWithState(report, values, last);
}

std::vector<TrackingStateData> BackendPrivate::QueuedTrackingStates()
{
    const std::list<TrackingStateData> queued = storage_.PendingTrackingStates();
    return {queued.begin(), queued.end()};
}

bool BackendPrivate::triggerUpload() { return uploader_.TriggerUpload(); }

void BackendPrivate::notifyUploader() { triggerUpload(); }

bool BackendPrivate::WakeUploader() { return triggerUpload(); }

NetworkStatus BackendPrivate::GetNetworkStatus() { return uploader_.GetStatus(); }

uint64_t BackendPrivate::GetPendingCount() { return storage_.PendingCount(); }

Backend::UnsavedData BackendPrivate::SaveBeforeExit()
{
    UnsavedData unsaved;
    try {
        storage_.SaveUnsaved(true);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to save what is kept in memory");
    }
    unsaved.state = storage_.TraceUnsaved();
    unsaved.records = storage_.UnsavedRecordCount();
    const Storage::MemoryOnly memoryOnly = storage_.MemoryOnlyRecords();
    unsaved.lost.insert(memoryOnly.records.begin(), memoryOnly.records.end());
    unsaved.countedSeconds = static_cast<uint64_t>(memoryOnly.countedSeconds);
    unsaved.trackedOnDiskUntil = memoryOnly.trackedOnDiskUntil;
    if (unsaved.state || unsaved.records != 0)
        LOG_ERROR("Not saved at exit: " << (unsaved.state ? "the tracking's state and " : "") << unsaved.records
                                        << " queued records");
    return unsaved;
}

std::error_code BackendPrivate::StopRoomMissing() { return storage_.StateReserveMissing(); }

boost::posix_time::ptime BackendPrivate::GetRecordedUntil() { return tracker_.recordedUntil(); }

std::vector<std::string> BackendPrivate::DroppedStateRecords() { return storage_.DroppedTails(); }

// ---- persisted states of the tracking engine and the controllers ----

void BackendPrivate::SaveTrackingState(const std::list<TrackedActivity>& blocks)
{
    storage_.SaveTrackedActivities(blocks);
}

bool BackendPrivate::LoadTrackingState(std::list<TrackedActivity>& blocks)
{
    return storage_.LoadTrackedActivities(blocks);
}

void BackendPrivate::SaveLocationState(const LocationControllerState& state) { storage_.SaveLocationState(state); }

void BackendPrivate::SaveAutoStartStopState(const AutoStartStopControllerPersistentState& state)
{
    storage_.SaveAutoStartStopState(state);
}

std::string BackendPrivate::GetState(const std::string& key, const std::string& fallback)
{
    return storage_.GetState<std::string>(key, fallback);
}

void BackendPrivate::SetState(const std::string& key, const std::string& value)
{
    storage_.SetState<std::string>(key, value);
}

bool BackendPrivate::SetStateKept(const std::string& key, const std::string& value)
{
    return storage_.SetStateKept(key, value);
}

bool BackendPrivate::SetStatesKept(const StateValues& values, bool last) { return storage_.SetStatesKept(values, last); }

bool BackendPrivate::SetStopStatesKept(const StateValues& values) { return storage_.SetStopStatesKept(values); }

bool BackendPrivate::SetStatesKeptOf(const StateOf& values) { return storage_.SetStatesKeptOf(values); }

boost::posix_time::time_duration BackendPrivate::getStaggerDelay(int interval)
{
    return boost::posix_time::seconds(Server::Instance().GetStagger(static_cast<uint32_t>(interval)));
}

} // namespace Kestrion
