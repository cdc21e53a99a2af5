#include "storage/Storage.h"

#include "core/Clock.h"
#include "core/Exception.h"
#include "core/DataUtil.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/NotificationSource.h"
#include "platform/Platform.h"
#include "settings/Configuration.h"
#include "storage/StorageIO.h"

#include <boost/exception/errinfo_file_name.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace Kestrion {
namespace {

const UserInfo& defaultUser()
{
    static const UserInfo user;
    return user;
}

// Leftovers of the file seam beside a store file: "NAME.lock" and "NAME.XXXXXX.tmp" of a crashed replace.
// Read from the end: NAME is one line ending in ".xml" or ".json", with ".new" or ".removed" after it or not.
bool isSeamLeftover(std::string_view name)
{
    const auto cut = [&name](std::string_view suffix) {
        if (!name.ends_with(suffix)) return false;
        name.remove_suffix(suffix.size());
        return true;
    };
    if (!cut(".lock")) {
        if (!cut(".tmp") || name.size() < 7 || name[name.size() - 7] != '.') return false;
        for (const char c : name.substr(name.size() - 6))
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
        name.remove_suffix(7);
    }
    if (!cut(".new")) cut(".removed");
    if (!cut(".xml") && !cut(".json")) return false;
    return !name.empty() && name.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

Storage::Storage() = default;
Storage::~Storage()
{
    try {
        {
            // After the last save of an exit, what it left unsaved has been told as lost: it stays so.
            LockGuard lock(mutex_);
            if (lastSaveTried_) return;
        }
        if (!SaveUnsaved()) LOG_ERROR("Records queued since a failed save are lost with the closing store");
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to save the queues of the closing store");
    }
}

bool Storage::IsValidServerKey(const std::string& key)
{
    if (key.empty() || key == "." || key == "..") return false;
    for (const char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

bool Storage::IsValidProfileId(const std::string& profile)
{
    if (profile.size() != 40) return false;
    for (const char c : profile)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

Storage::ProfileKey Storage::ProfileKey::FromUser(const std::string& server, const UserInfo& user)
{
    return ProfileKey(server, Utility::Sha1Hex(server + "-" + std::to_string(user.user_id)));
}

std::string Storage::ProfileKey::Directory() const { return ServerDirectory(server) + profile + "/"; }

void Storage::selectServerFolder(const std::string& key)
{
    if (!IsValidServerKey(key)) {
        LOG_ERROR("Refused the server key '" << key << "': not a folder name");
        return;
    }
    serverKey_ = key;
    serverFolder_ = ServerDirectory(key);
}

std::string Storage::ServerDirectory(const std::string& server) { return "data/" + server + "/"; }
std::string Storage::ServerFilePathFor(const std::string& server, const std::string& name)
{
    return "data/" + server + "/" + name;
}
std::string Storage::WellKnownPathFor(const std::string& server, const std::string& name)
{
    return ServerFilePathFor(server, "well-known/" + name);
}
void Storage::RequireSaved(bool saved, const std::string& name) const
{
    if (saved || profileFolder().empty()) return;
    BOOST_THROW_EXCEPTION(Exception::StorageNotSavedError() << boost::errinfo_file_name(profileFolder() + name));
}

std::string Storage::ServerQualifiedName(const std::string& name) const { return profileFolder() + name; }
std::string Storage::ServerFilePath(const std::string& name) const { return serverFolder_ + name; }
std::string Storage::WellKnownPath(const std::string& name) const { return ServerFilePath("well-known/" + name); }

unsigned int Storage::SecondsSince2000(const boost::posix_time::ptime& t)
{
    if (t.is_special()) return 0;
    static const boost::posix_time::ptime epoch(boost::gregorian::date(2000, 1, 1));
    const auto seconds = (t - epoch).ticks() / boost::posix_time::time_duration::ticks_per_second();
    return static_cast<unsigned int>(seconds);
}

std::string Storage::profileFolder() const
{
    LockGuard lock(folderMutex_);
    return profileFolder_;
}

bool Storage::LoadUser(UserInfo& user, const std::string& name) { return Load(profileFolder(), user, name); }
bool Storage::SaveTree(const boost::property_tree::ptree& tree, const std::string& name)
{
    return Save(profileFolder(), tree, name);
}
bool Storage::LoadTree(boost::property_tree::ptree& tree, const std::string& name)
{
    return Load(profileFolder(), tree, name);
}

void Storage::SweepLeftovers()
{
    namespace fs = boost::filesystem;
    const fs::path folder = Platform::Instance().GetStoragePath(profileFolder());
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isSeamLeftover(name) || !fs::is_regular_file(it->status())) continue;
        boost::system::error_code removeError;
        fs::remove(it->path(), removeError);
        if (removeError)
            LOG_ERROR("Unable to remove the leftover " << name << ": " << removeError.message());
        else
            LOG_DEBUG("Removed the leftover " << name);
    }
}

void Storage::InternalInitialize(const std::string& profile)
{
    const std::string folder = serverFolder_ + profile + "/";
    std::shared_ptr<File::FileLock> held;
    {
        LockGuard lock(mutex_);
        if (folder == profileFolder()) held = std::move(profileLock_);
    }
    if (!held) {
        // Two processes on one profile would overwrite each other's queues.
        const boost::filesystem::path path = Platform::Instance().GetStoragePath(folder);
        try {
            File::CreateOwnerOnlyFolderOrThrow(path);
        } catch (const boost::filesystem::filesystem_error& e) {
            LOG_ERROR("Unable to make the profile folder " << folder << ": " << File::FolderErrorText(e));
            throw;
        }
        held = File::HoldProcessWide(path / "profile"); // stores of one process share it (tests open a profile twice)
        if (const std::error_code error = held->error()) {
            if (error == std::errc::resource_unavailable_try_again) {
                LOG_ERROR("Refused to open the profile " << profile << ": it is open in another process");
                BOOST_THROW_EXCEPTION(Exception::ProfileInUseError() << boost::errinfo_file_name(folder));
            }
            // The disk refused the lock file: its name and the cause, as for the folder.
            const boost::filesystem::path lock = path / "profile.lock";
            LOG_ERROR("Unable to lock the profile " << profile << ": " << lock.string() << ": " << error.message());
            throw boost::filesystem::filesystem_error(
                "lock", lock, boost::system::error_code(error.value(), boost::system::generic_category()));
        }
    }
    if (!SaveUnsaved()) LOG_ERROR("Records queued since a failed save stay behind in the profile that closes");
    openProfile(folder, std::move(held));
    announceUndelivered();
}

void Storage::announceUndelivered()
{
    long undelivered = 0;
    {
        LockGuard lock(mutex_);
        if (!undeliveredSaved_) return;
        undelivered = std::exchange(undeliveredAtOpen_, 0);
        undeliveredSaved_ = false;
    }
    // Without the store's lock: the notification may wait for its turn.
    try {
        TimeDiscarded.notify(boost::posix_time::seconds(undelivered), NotificationSource::SHUTDOWN);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to announce the tracked time the last run did not deliver");
    }
}

void Storage::openProfile(const std::string& folder, std::shared_ptr<File::FileLock> held)
{
    LockGuard lock(mutex_);
    profileLock_ = std::move(held);
    {
        LockGuard folderLock(folderMutex_);
        profileFolder_ = folder;
    }
    unsaved_.clear();
    lastSaveTried_ = false;
    unsavedRemovals_.clear();
    unsavedAdds_.clear();
    tailsOnDisk_.clear();
    tailsUnsaved_ = tailsUncertain_ = false;
    missedMarks_.clear();
    fileRecords_.clear();
    uncertainFiles_.clear();
    undeliveredAtOpen_ = 0;
    undeliveredSaved_ = false;
    droppedTails_.clear();
    activitySentUntil_ = boost::posix_time::ptime();
    SweepLeftovers();
    removalLogs_.clear();
    // The state first: it may carry records of the queues that their files lack.
    LoadTree(stateTree_, "state");
    noteStateOnDisk(true);
    keepReserve();
    LoadQueue<ActivityData>();
    LoadQueue<TaskNoteData>();
    LoadQueue<NoteData>();
    LoadQueue<ScreenData>();
    LoadQueue<FullScreenData>();
    LoadQueue<ApplicationData>();
    LoadQueue<UrlData>();
    LoadQueue<LocationData>();
    LoadQueue<LocationFeatureState>();
    LoadQueue<TaskComplete>();
    LoadQueue<TaskDelete>();
    LoadQueue<TrackingStateData>();
    // Feature-state reports are sent fresh after each sign-in; what the old profile queued goes.
    pending<TrackingFeatureState>().clear();
    SaveQueue(pending<ScreenData>());
    // The tracked time's removal logs, with their room, while the disk takes them: a disk that fills later then
    // still takes the removals of uploaded blocks (the other queues' logs start with their first whole write).
    keepRemovalRoom<ActivityData>();
    keepRemovalRoom<ApplicationData>();
    keepRemovalRoom<UrlData>();
    // Seconds announced not delivered are announced once: after the state without them reached the disk.
    if (undeliveredAtOpen_ > 0) saveState(Room::None, false);
    LOG_INFO("Activities : " << pending<ActivityData>().size() << " Task Notes :" << pending<TaskNoteData>().size()
                             << " Notes :" << pending<NoteData>().size()
                             << " Screens :" << pending<ScreenData>().size());
}

std::string Storage::InitializeForUser(const UserInfo& user)
{
    const ProfileKey key = ProfileKey::FromUser(serverKey_, user);
    InternalInitialize(key.profile);
    return key.profile;
}

UserInfo Storage::Initialize(const std::string& profile)
{
    if (profile.empty()) return defaultUser();
    if (!IsValidProfileId(profile)) {
        LOG_ERROR("Refused the profile id '" << profile << "': not 40 lower-case hex digits");
        return defaultUser();
    }
    try {
        InternalInitialize(profile);
    } catch (const Exception::ProfileInUseError&) {
        return defaultUser();
    }
    const int maxDays = Configuration::Get<int>("offline.max_days", 0);
    const boost::posix_time::ptime now = Clock::NowSeconds();
    const unsigned int cutoff = SecondsSince2000(now - boost::posix_time::hours(24 * maxDays));
    const unsigned int last = GetState<unsigned int>("last-update", 0);
    if (last < cutoff) {
        LOG_INFO("More than " << maxDays << " days since last real login / update, forcing interactive login");
        return defaultUser();
    }
    UserInfo user;
    if (LoadUser(user, "user")) return user;
    return defaultUser();
}

} // namespace Kestrion
