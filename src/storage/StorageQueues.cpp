// The pending-upload queues and the steps run when a screenshot or a task note leaves its queue.
#include "core/Clock.h"
#include "core/Log.h"
#include "platform/Platform.h"
#include "storage/Storage.h"
#include "storage/StorageFiles_implementation.h"
#include "storage/StorageIO.h"
#include "storage/StoragePaths.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <sstream>
#include <type_traits>

namespace Kestrion {
namespace {

// Removals logged before a queue file is written whole at the latest; more when more records remain queued.
constexpr std::size_t kRewriteAfterRemovals = 64;

} // namespace

template <class T>
QueueRemovalLog& Storage::removalLog()
{
    const std::string name = IO<T>::Name();
    auto found = removalLogs_.find(name);
    if (found == removalLogs_.end())
        found = removalLogs_
                    .emplace(name, QueueRemovalLog(Platform::Instance().GetStoragePath(profileFolder() + name +
                                                                                     IO<T>::Extension())))
                    .first;
    return found->second;
}

template <class T>
void Storage::LoadQueue()
{
    std::list<T>& queue = pending<T>();
    LoadList(queue, IO<T>::Name());
    removalLog<T>().ReadContent();
    takeTail<T>(queue.size());
}

template <class T>
bool Storage::SaveQueue(const std::list<T>& queue)
{
    const std::string name = IO<T>::Name();
    if (profileFolder().empty()) {
        LOG_DEBUG("Save disabled: " << name);
        return false;
    }
    std::ostringstream stream;
    IO<T>::Write(queue, stream);
    const std::string text = std::move(stream).str();
    const std::string digest = QueueRemovalLog::Digest(text);
    QueueRemovalLog& log = removalLog<T>();
    TailOnDisk& tail = tailsOnDisk_[name];
    if (log.Pending() && digest == log.digest() && fileKnown<T>()) {
        if (tail.holds && tail.after == digest) {
            // The state on disk carries records that these removals took off (the file is the one they follow): the
            // log keeps them until the state lets go of those records.
            if (missedMarks_[name] != 0) return false;
            unsaved_.erase(name);
            unsavedRemovals_.erase(name);
            return true;
        }
        // The file holds these very bytes: only the removals logged against it must go, or a load would apply them.
        if (const std::error_code error = log.Clear()) {
            LOG_ERROR("Unable to clear the removal log of " << name << ": " << error.message());
            return false;
        }
        unsaved_.erase(name);
        unsavedRemovals_.erase(name);
        missedMarks_.erase(name);
        return true;
    }
    if (!WriteText(profileFolder() + name + IO<T>::Extension(), text)) {
        uncertainFiles_.insert(name); // replaced or not: read again before a removal is logged against it
        return false;
    }
    uncertainFiles_.erase(name);
    fileRecords_[name] = queue.size();
    log.Restart(digest);
    unsavedAdds_.erase(name);
    unsaved_.erase(name);
    unsavedRemovals_.erase(name);
    missedMarks_.erase(name);
    // The file holds the tail now: a state on disk that still carries it must let go before the queue moves on.
    if (tail.holds) tailsUnsaved_ = true;
    tail.carried = tail.counted = 0;
    return true;
}

template <class T>
bool Storage::fileKnown()
{
    const std::string name = IO<T>::Name();
    if (uncertainFiles_.count(name) == 0) return true;
    std::string content;
    const std::error_code error = File::ReadWholeFile(
        Platform::Instance().GetStoragePath(profileFolder() + name + IO<T>::Extension()), content,
        storage_files::kMaxRecordFileBytes);
    // A missing file reads as the empty text, as the log reads it.
    if ((error && error != std::errc::no_such_file_or_directory) ||
        QueueRemovalLog::Digest(content) != removalLog<T>().digest())
        return false;
    uncertainFiles_.erase(name); // the failed write left the file as it was
    return true;
}

template <class T>
bool Storage::removalLoggable()
{
    const std::string name = IO<T>::Name();
    if (profileFolder().empty()) return true;
    if (missedMarks_[name] != 0 || !fileKnown<T>()) return false;
    QueueRemovalLog& log = removalLog<T>();
    if (const std::error_code error = log.Prepare()) {
        LOG_DEBUG("The removal log of " << name << " takes no removal now: " << error.message());
        return false;
    }
    return true;
}

template <class T>
void Storage::SaveRemoval(const std::list<T>& queue)
{
    const std::string name = IO<T>::Name();
    if (profileFolder().empty()) return;
    QueueRemovalLog& log = removalLog<T>();
    if (!log.Ready() || missedMarks_[name] != 0 || !fileKnown<T>()) {
        RequireSaved(SaveQueue(queue), name);
        return;
    }
    if (const std::error_code error = log.Append()) {
        // The whole write puts the removal on disk instead (the log then names other content and never applies).
        LOG_ERROR("Unable to log a removal from " << name << ": " << error.message());
        RequireSaved(SaveQueue(queue), name);
        return;
    }
    if (!queue.empty() && log.removed() < std::max(kRewriteAfterRemovals, queue.size())) return;
    // The removal is on disk already; a failed rewrite only leaves the log longer.
    try {
        if (!SaveQueue(queue)) LOG_ERROR("Unable to rewrite " << name << " without its removed records");
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to rewrite " << name << " without its removed records");
    }
}

template <class T>
bool Storage::saveGrown(const std::list<T>& queue)
{
    const std::string name = IO<T>::Name();
    if (profileFolder().empty()) {
        SaveQueue(queue); // logs that saving is disabled
        return true;
    }
    bool saved = false;
    try {
        saved = SaveQueue(queue);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to write " << name);
    }
    if (saved) return true;
    markUnsaved(name);
    unsavedAdds_[name].push_back(stateSaves_);
    tailsUnsaved_ = true; // the state's next save carries it
    LOG_ERROR("Unable to save " << name << ": the new record stays queued and is saved with the next change");
    return false;
}

template <class T>
bool Storage::frontInFile()
{
    const auto found = unsavedAdds_.find(IO<T>::Name());
    return found == unsavedAdds_.end() || pending<T>().size() > found->second.size();
}

template <class T>
bool Storage::frontOnDisk()
{
    if (frontInFile<T>()) return true;
    const auto found = tailsOnDisk_.find(IO<T>::Name());
    return found != tailsOnDisk_.end() && found->second.covers();
}

template <class T>
bool Storage::saveLeaving(const std::list<T>& queue, bool onDisk)
{
    const std::string name = IO<T>::Name();
    auto& adds = unsavedAdds_[name];
    if (queue.size() < adds.size()) {
        // It was the oldest of the records the file lacks.
        adds.pop_front();
        TailOnDisk& tail = tailsOnDisk_[name];
        if (tail.carried > 0)
            --tail.carried;
        else if (tail.counted > 0)
            --tail.counted;
    }
    // Its file never held it, nor the state: nothing to remove there.
    if (!onDisk || profileFolder().empty()) return true;
    try {
        SaveRemoval(queue);
        return true;
    } catch (const std::exception& e) {
        markUnsaved(name);
        unsavedRemovals_.insert(name);
        ++missedMarks_[name];
        tailsUnsaved_ = true; // the state's next save counts the removal
        LOG_ERROR_EX(e, "Unable to save the removal from " << name
                                                           << ": the record left the queue and the removal is saved "
                                                              "with the next change");
        return false;
    }
}

template <class T>
void Storage::Append(const T& record)
{
    LockGuard lock(mutex_);
    std::list<T>& queue = pending<T>();
    queue.push_back(record);
    saveGrown(queue);
}

template <class T>
std::string Storage::SetAsideFront(bool* saved)
{
    LockGuard lock(mutex_);
    std::list<T>& queue = pending<T>();
    const std::string name = IO<T>::Name();
    std::string target;
    if (!profileFolder().empty()) {
        std::ostringstream stream;
        IO<T>::Write(std::list<T>(1, queue.front()), stream);
        const std::string stamp = boost::posix_time::to_iso_string(Clock::Now());
        const std::string start = name + ".rejected-";
        target = profileFolder() + start + stamp + IO<T>::Extension();
        for (int n = 1; Platform::Instance().StorageFileExists(target); ++n)
            target = profileFolder() + start + stamp + "-" + std::to_string(n) + IO<T>::Extension();
        RequireSaved(WriteText(target, std::move(stream).str()), name);
        storage_files::BoundUndelivered(Platform::Instance().GetStoragePath(profileFolder()), start, IO<T>::Extension(),
                                        Platform::Instance().GetStoragePath(target));
    }
    const bool onDisk = frontOnDisk<T>();
    queue.pop_front();
    const bool removed = saveLeaving(queue, onDisk);
    if (saved != nullptr) *saved = removed;
    LOG_ERROR("Set aside a " << name << " record that cannot be sent" << (target.empty() ? "" : " in ") << target);
    return target;
}

template <class T>
void Storage::retrySave(const std::list<T>& queue)
{
    if (unsaved_.count(IO<T>::Name()) == 0) return;
    try {
        if (SaveQueue(queue)) LOG_INFO("Saved " << IO<T>::Name() << " with the records its last save missed");
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to write " << IO<T>::Name());
    }
}

void Storage::markUnsaved(const std::string& name)
{
    unsaved_.insert(name);
    lastSaveTried_ = false;
}

bool Storage::SaveUnsaved(bool last)
{
    const bool saved = saveUnsaved(last);
    announceUndelivered();
    return saved;
}

bool Storage::saveUnsaved(bool last)
{
    LockGuard lock(mutex_);
    if (last) lastSaveTried_ = true;
    if (reserveMissing_ && !profileFolder().empty()) keepReserve();
    if (unsaved_.empty() && !tailsUnsaved_) return true;
    const auto retryQueues = [this] { std::apply([this](const auto&... queue) { (retrySave(queue), ...); }, queues_); };
    retryQueues();
    const bool changed = unsaved_.count("state") != 0;
    if ((changed || tailsUnsaved_) && saveState(last ? Room::Last : Room::None, changed)) {
        LOG_INFO("Saved the state with the changes its last save missed");
        // The state written over its reserve left the rest of the reserve's room free.
        if (last && reserveMissing_ && !unsaved_.empty()) {
            retryQueues();
            // The queues that took their tails from it let go of them in the state too, where the disk allows.
            if (tailsUnsaved_) saveState(Room::None, false);
        }
    }
    // Failures of this call are its own: the close does not try them again.
    if (last) lastSaveTried_ = true;
    return unsaved_.empty() && !tailsUnsaved_;
}

template <class T>
void Storage::keepRemovalRoom()
{
    QueueRemovalLog& log = removalLog<T>();
    if (!log.Ready()) return;
    if (const std::error_code error = log.Prepare())
        LOG_DEBUG("No room kept for the removals of " << IO<T>::Name() << ": " << error.message());
}

bool Storage::StateUnsaved()
{
    LockGuard lock(mutex_);
    return unsaved_.count("state") != 0;
}

bool Storage::TraceUnsaved()
{
    LockGuard lock(mutex_);
    if (profileFolder().empty()) return false;
    const Trace held = traceOf(stateTree_);
    return std::any_of(tracesOnDisk_.begin(), tracesOnDisk_.end(),
                       [&](const Trace& trace) { return !(trace == held); });
}

template <class T>
Storage::TailCounts Storage::tailCounts(const std::list<T>& queue)
{
    TailCounts counts;
    const std::string name = IO<T>::Name();
    const auto adds = unsavedAdds_.find(name);
    if (adds == unsavedAdds_.end()) return counts;
    counts.tail = std::min(adds->second.size(), queue.size());
    const auto onDisk = tailsOnDisk_.find(name);
    if (onDisk == tailsOnDisk_.end()) return counts;
    counts.carried = std::min(counts.tail, onDisk->second.carried);
    counts.counted = std::min(counts.tail - counts.carried, onDisk->second.counted);
    return counts;
}

std::size_t Storage::UnsavedRecordCount()
{
    LockGuard lock(mutex_);
    std::size_t count = 0;
    const auto add = [&](const auto& queue) {
        // The newest records are the ones the file lacks; of them, the oldest the state on disk carries are kept.
        const TailCounts counts = tailCounts(queue);
        count += counts.tail - counts.carried;
    };
    std::apply([&](const auto&... queue) { (add(queue), ...); }, queues_);
    return count;
}

Storage::MemoryOnly Storage::MemoryOnlyRecords()
{
    LockGuard lock(mutex_);
    MemoryOnly memoryOnly;
    memoryOnly.trackedOnDiskUntil = activitySentUntil_;
    const auto add = [&](const auto& queue) {
        using T = typename std::decay_t<decltype(queue)>::value_type;
        if constexpr (!std::is_same_v<T, TrackingFeatureState>) {
            const TailCounts counts = tailCounts(queue);
            const std::size_t inMemory = counts.tail - counts.carried;
            if (inMemory > 0) memoryOnly.records[IO<T>::Name()] = inMemory;
            if constexpr (std::is_same_v<T, ActivityData>) {
                // The blocks on disk come first; of those after, the state counts the seconds of the oldest.
                const std::size_t held = queue.size() - inMemory;
                std::size_t index = 0;
                for (const ActivityData& record : queue) {
                    if (index < held && !record.start.is_special()) {
                        const boost::posix_time::ptime end =
                            record.start + boost::posix_time::seconds(record.reading.tracked);
                        if (memoryOnly.trackedOnDiskUntil.is_special() || end > memoryOnly.trackedOnDiskUntil)
                            memoryOnly.trackedOnDiskUntil = end;
                    } else if (index >= held && index < held + counts.counted) {
                        memoryOnly.countedSeconds += record.reading.tracked;
                    }
                    ++index;
                }
            }
        }
    };
    std::apply([&](const auto&... queue) { (add(queue), ...); }, queues_);
    return memoryOnly;
}

template <class T>
Storage::FrontHold Storage::FrontHoldOf()
{
    LockGuard lock(mutex_);
    const std::string name = IO<T>::Name();
    // A full image was queued by the upload of its thumbnail: while that one is still in its file, a crash would
    // send it and queue the full image again.
    if (std::is_same_v<T, FullScreenData> && unsavedRemovals_.count(IO<ScreenData>::Name()) != 0)
        return FrontHold::RemovalUnsaved;
    // A stop's report waits while the state on disk may hold that stop's mark (the tracker queues the report with
    // the save that ends the mark): sent before, a crash would leave the mark, and the restart that completes the
    // stop would report it again. With no such mark on disk no restart reports the stop: the report goes.
    if constexpr (std::is_same_v<T, TrackingStateData>)
        if (!pending<T>().empty() && !pending<T>().front().tracking) {
            const boost::posix_time::ptime at = pending<T>().front().occured_at;
            if (!at.is_special() && std::any_of(tracesOnDisk_.begin(), tracesOnDisk_.end(), [&](const Trace& trace) {
                    return !trace.stopAt.is_special() && at >= trace.stopAt;
                }))
                return FrontHold::StateUnsaved;
        }
    // The state on disk carries records of the queue that its file holds now: a start would load both.
    if (const auto tail = tailsOnDisk_.find(name);
        tail != tailsOnDisk_.end() && tail->second.holds && tail->second.after != removalLog<T>().digest())
        return FrontHold::StateUnsaved;
    // Whether the state on disk carries the tail's records is not known: their removals could not be counted.
    if (tailsUncertain_ && !frontInFile<T>()) return FrontHold::StateUnsaved;
    if (frontOnDisk<T>()) {
        if (unsavedRemovals_.count(name) != 0) return FrontHold::RemovalUnsaved;
        return removalLoggable<T>() ? FrontHold::None : FrontHold::NoRoomForRemoval;
    }
    // A record held in memory only is not on disk: what the disk still holds does not change by its going.
    // Only the records of tracked time can come back after a crash (a restart records the time again).
    constexpr bool tracked =
        std::is_same_v<T, ActivityData> || std::is_same_v<T, ApplicationData> || std::is_same_v<T, UrlData>;
    if (!tracked) return FrontHold::None;
    const auto& adds = unsavedAdds_[name];
    const bool savedSince = !adds.empty() && stateSaves_ > adds.front();
    return savedSince && unsaved_.count("state") == 0 ? FrontHold::None : FrontHold::StateUnsaved;
}

template <class T>
bool Storage::IsEmpty()
{
    LockGuard lock(mutex_);
    return pending<T>().empty();
}

template <class T>
T& Storage::Front()
{
    LockGuard lock(mutex_);
    return pending<T>().front();
}

template <class T>
bool Storage::PopFront()
{
    LockGuard lock(mutex_);
    std::list<T>& queue = pending<T>();
    // The record was delivered: it leaves memory whatever fails from here on, so it is never sent again.
    bool saved = false;
    try {
        saved = OnUploaded(queue.front());
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to finish the upload of a " << IO<T>::Name() << " record");
    }
    const bool onDisk = frontOnDisk<T>();
    if constexpr (std::is_same_v<T, ActivityData>) {
        const ActivityData& sent = queue.front();
        if (!sent.start.is_special()) {
            const boost::posix_time::ptime end = sent.start + boost::posix_time::seconds(sent.reading.tracked);
            if (activitySentUntil_.is_special() || end > activitySentUntil_) activitySentUntil_ = end;
        }
    }
    queue.pop_front();
    return saveLeaving(queue, onDisk) && saved;
}

template <class T>
void Storage::KeepNewest()
{
    LockGuard lock(mutex_);
    std::list<T>& queue = pending<T>();
    if (queue.size() <= 1) return;
    std::list<T> older;
    older.splice(older.end(), queue, queue.begin(), std::prev(queue.end()));
    try {
        RequireSaved(SaveQueue(queue), IO<T>::Name());
    } catch (...) {
        // The file may hold the change all the same (only its folder's flush failed): the queue is written whole
        // again with the next change.
        queue.splice(queue.begin(), older);
        markUnsaved(IO<T>::Name());
        throw;
    }
}

namespace {

// A file the uploaded record pointed at; one that cannot be removed stays (logged).
void removeUploadedFile(const std::string& storageName, const char* what)
{
    try {
        DeleteConfinedStorageFile(storageName, what);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to remove the uploaded " << what << " " << storageName);
    }
}

} // namespace

bool Storage::OnScreenUploaded(const ScreenData& screen)
{
    // A pass after a crash between the two saves finds its copy queued already.
    std::list<FullScreenData>& full = pending<FullScreenData>();
    const bool queued = std::any_of(full.begin(), full.end(), [&](const FullScreenData& copy) {
        return copy.key == screen.key && copy.filename == screen.filename && copy.recorded_at == screen.recorded_at &&
            copy.project_id == screen.project_id;
    });
    bool saved = true;
    if (!queued) {
        full.push_back(FullScreenData(screen));
        saved = saveGrown(full);
    }
    removeUploadedFile(screen.thumbfilename, "thumbnail");
    return saved;
}

bool Storage::OnFullScreenUploaded(const FullScreenData& screen)
{
    removeUploadedFile(screen.filename, "screenshot");
    return true;
}

bool Storage::OnTaskNoteUploaded(const TaskNoteData& note)
{
    for (const TaskNoteAttachment& attachment : note.attachments) removeUploadedFile(attachment.path, "attachment");
    return true;
}

std::size_t Storage::PendingCount()
{
    LockGuard lock(mutex_);
    return pending<ActivityData>().size() + pending<ApplicationData>().size() + pending<UrlData>().size() +
        pending<TaskNoteData>().size() + pending<NoteData>().size() + pending<ScreenData>().size() +
        pending<FullScreenData>().size() + pending<TaskComplete>().size() + pending<TaskDelete>().size() +
        pending<LocationData>().size() + pending<LocationFeatureState>().size() + pending<TrackingStateData>().size();
}

boost::posix_time::time_duration Storage::PendingActivityTime(int projectId, const boost::posix_time::ptime& from,
                                                              const boost::posix_time::ptime& to)
{
    LockGuard lock(mutex_);
    long seconds = 0;
    for (const ActivityData& block : pending<ActivityData>()) {
        if (block.project_id != static_cast<uint32_t>(projectId)) continue;
        if (!from.is_not_a_date_time() && block.start <= from) continue;
        if (!to.is_not_a_date_time() && block.start > to) continue;
        if (block.break_id != 0 && !block.break_paid) continue;
        seconds += block.reading.tracked;
    }
    return boost::posix_time::seconds(seconds);
}

std::list<ActivityData> Storage::PendingActivities()
{
    LockGuard lock(mutex_);
    return pending<ActivityData>();
}

template <class T>
bool Storage::appendWithState(const std::list<T>& records, const StateValues& values, bool last)
{
    std::list<T>& queue = pending<T>();
    for (const T& record : records) {
        queue.push_back(record);
        saveGrown(queue); // as an Add of each
    }
    return keepStates(values, last ? Room::Last : Room::None);
}

bool Storage::AppendActivitiesWithState(const std::list<ActivityData>& blocks, const StateOf& values)
{
    LockGuard lock(mutex_);
    return appendWithState(blocks, values(), false);
}

bool Storage::AppendTrackingStateWithState(const TrackingStateData& report, const StateValues& values, bool last)
{
    LockGuard lock(mutex_);
    return appendWithState(std::list<TrackingStateData>{report}, values, last);
}

std::list<TrackingStateData> Storage::PendingTrackingStates()
{
    LockGuard lock(mutex_);
    return pending<TrackingStateData>();
}

std::list<TaskComplete> Storage::PendingTaskCompletions()
{
    LockGuard lock(mutex_);
    return pending<TaskComplete>();
}

std::list<TaskDelete> Storage::PendingTaskDeletions()
{
    LockGuard lock(mutex_);
    return pending<TaskDelete>();
}

#define KESTRION_QUEUE(T)                                                                                              \
    template void Storage::Append<T>(const T&);                                                                        \
    template bool Storage::IsEmpty<T>();                                                                               \
    template T& Storage::Front<T>();                                                                                   \
    template bool Storage::PopFront<T>();                                                                              \
    template void Storage::KeepNewest<T>();                                                                            \
    template Storage::FrontHold Storage::FrontHoldOf<T>();                                                             \
    template std::string Storage::SetAsideFront<T>(bool*);                                                             \
    template void Storage::LoadQueue<T>();                                                                             \
    template bool Storage::fileKnown<T>();                                                                             \
    template QueueRemovalLog& Storage::removalLog<T>();                                                                \
    template void Storage::keepRemovalRoom<T>();                                                                       \
    template bool Storage::SaveQueue<T>(const std::list<T>&);
KESTRION_QUEUE(ActivityData)
KESTRION_QUEUE(ApplicationData)
KESTRION_QUEUE(UrlData)
KESTRION_QUEUE(TaskNoteData)
KESTRION_QUEUE(NoteData)
KESTRION_QUEUE(ScreenData)
KESTRION_QUEUE(FullScreenData)
KESTRION_QUEUE(TaskComplete)
KESTRION_QUEUE(TaskDelete)
KESTRION_QUEUE(LocationData)
KESTRION_QUEUE(LocationFeatureState)
KESTRION_QUEUE(TrackingStateData)
KESTRION_QUEUE(TrackingFeatureState)
#undef KESTRION_QUEUE

} // namespace Kestrion
