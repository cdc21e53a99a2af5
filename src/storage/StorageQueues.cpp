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
    for (std::size_t removed = removalLog<T>().Recover(queue.size()); removed > 0; --removed) queue.pop_front();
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
    if (log.Pending() && digest == log.digest()) {
        // The file holds these very bytes: only the removals logged against it must go, or a load would apply them.
        if (const std::error_code error = log.Clear()) {
            LOG_ERROR("Unable to clear the removal log of " << name << ": " << error.message());
            return false;
        }
        unsaved_.erase(name);
        unsavedRemovals_.erase(name);
        return true;
    }
    if (!WriteText(profileFolder() + name + IO<T>::Extension(), text)) return false;
    log.Restart(digest);
    unsavedAdds_.erase(name);
    unsaved_.erase(name);
    unsavedRemovals_.erase(name);
    return true;
}

template <class T>
void Storage::SaveRemoval(const std::list<T>& queue)
{
    const std::string name = IO<T>::Name();
    if (profileFolder().empty()) return;
    QueueRemovalLog& log = removalLog<T>();
    if (!log.Ready() || unsaved_.count(name) != 0) {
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
bool Storage::saveLeaving(const std::list<T>& queue, bool inFile)
{
    if (!inFile) {
        // Its file never held it: nothing to remove there.
        auto& adds = unsavedAdds_[IO<T>::Name()];
        if (!adds.empty()) adds.pop_front();
        return true;
    }
    try {
        SaveRemoval(queue);
        return true;
    } catch (const std::exception& e) {
        markUnsaved(IO<T>::Name());
        unsavedRemovals_.insert(IO<T>::Name());
        LOG_ERROR_EX(e, "Unable to save the removal from " << IO<T>::Name()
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
    const bool inFile = frontInFile<T>();
    queue.pop_front();
    const bool removed = saveLeaving(queue, inFile);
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
    LockGuard lock(mutex_);
    if (last) lastSaveTried_ = true;
    if (reserveMissing_ && !profileFolder().empty()) keepReserve();
    if (unsaved_.empty()) return true;
    const auto retryQueues = [this] { std::apply([this](const auto&... queue) { (retrySave(queue), ...); }, queues_); };
    retryQueues();
    if (unsaved_.count("state") != 0 && saveState(last)) {
        LOG_INFO("Saved the state with the changes its last save missed");
        // The state written over its reserve left the rest of the reserve's room free.
        if (last && reserveMissing_ && !unsaved_.empty()) retryQueues();
    }
    // Failures of this call are its own: the close does not try them again.
    if (last) lastSaveTried_ = true;
    return unsaved_.empty();
}

bool Storage::StateUnsaved()
{
    LockGuard lock(mutex_);
    return unsaved_.count("state") != 0;
}

std::size_t Storage::UnsavedRecordCount()
{
    LockGuard lock(mutex_);
    std::size_t count = 0;
    const auto add = [&](const auto& queue) {
        using T = typename std::decay_t<decltype(queue)>::value_type;
        const auto found = unsavedAdds_.find(IO<T>::Name());
        // The newest records are the ones the file lacks.
        if (found != unsavedAdds_.end()) count += std::min(found->second.size(), queue.size());
    };
    std::apply([&](const auto&... queue) { (add(queue), ...); }, queues_);
    return count;
}

template <class T>
Storage::FrontHold Storage::FrontHoldOf()
{
    LockGuard lock(mutex_);
    // A full image was queued by the upload of its thumbnail: while that one is still in its file, a crash would
    // send it and queue the full image again.
    if (std::is_same_v<T, FullScreenData> && unsavedRemovals_.count(IO<ScreenData>::Name()) != 0)
        return FrontHold::RemovalUnsaved;
    if (frontInFile<T>()) return unsavedRemovals_.count(IO<T>::Name()) == 0 ? FrontHold::None : FrontHold::RemovalUnsaved;
    // A record held in memory only is not in its file: what the file still holds does not change by its going.
    // Only the records of tracked time can come back after a crash (a restart records the time again).
    constexpr bool tracked =
        std::is_same_v<T, ActivityData> || std::is_same_v<T, ApplicationData> || std::is_same_v<T, UrlData>;
    if (!tracked) return FrontHold::None;
    const auto& adds = unsavedAdds_[IO<T>::Name()];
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
    const bool inFile = frontInFile<T>();
    queue.pop_front();
    return saveLeaving(queue, inFile) && saved;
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

bool Storage::AppendActivitiesWithState(const std::list<ActivityData>& blocks, const StateOf& values)
{
    LockGuard lock(mutex_);
    std::list<ActivityData>& queue = pending<ActivityData>();
    for (const ActivityData& block : blocks) {
        queue.push_back(block);
        saveGrown(queue); // as an Add of each
    }
    return keepStates(values(), false);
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
