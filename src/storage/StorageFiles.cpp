#include "storage/StorageFiles_implementation.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

namespace Kestrion::storage_files {

} // namespace Kestrion::storage_files

namespace Kestrion {

namespace {

RankedMutex<> failureMutex{LockRank::StorageWriteFailure};
std::optional<Storage::WriteFailure> lastFailure; // under failureMutex

void noteWrite(const boost::filesystem::path& file, const std::error_code& error)
{
    LockGuard lock(failureMutex);
    if (error)
        lastFailure = Storage::WriteFailure{file.parent_path().string(), error};
    else
        lastFailure.reset();
}

} // namespace

bool Storage::WriteText(const std::string& storageName, const std::string& text, bool* replaced)
{
    const boost::filesystem::path file = Platform::Instance().GetStoragePath(storageName);
    if (replaced) *replaced = false;
    File::CreateOwnerOnlyFolderOrThrow(file.parent_path());
    File::ReplaceOptions options;
    options.replaced = replaced;
    const std::error_code error = File::ReplaceAtomically(file, text, options);
    noteWrite(file, error);
    if (error) {
        LOG_ERROR("Unable to replace " << storageName << ": " << error.message());
        return false;
    }
    LOG_DEBUG(storageName << " wrote " << text.size() << " bytes");
    return true;
}

std::optional<Storage::WriteFailure> Storage::LastWriteFailure()
{
    LockGuard lock(failureMutex);
    return lastFailure;
}

} // namespace Kestrion

namespace Kestrion::storage_files {

void removeStaleTemporaries(const std::string& storageName)
{
    std::error_code error;
    if (const size_t removed = File::RemoveStaleTemporaries(Platform::Instance().GetStoragePath(storageName), error))
        LOG_INFO("Removed " << removed << " temporary files of interrupted saves of " << storageName);
    if (error)
        LOG_ERROR("Unable to remove the temporary files of interrupted saves of " << storageName << ": "
                                                                                  << error.message());
}

namespace {

// The files "<start><UTC time>...<end>" in the folder by their time, oldest first.
std::vector<std::pair<boost::posix_time::ptime, boost::filesystem::path>> copiesIn(const boost::filesystem::path& folder,
                                                                                  const std::string& start,
                                                                                  const std::string& end)
{
    namespace fs = boost::filesystem;
    std::vector<std::pair<boost::posix_time::ptime, fs::path>> copies;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), last; !error && it != last; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= start.size() + end.size() || name.compare(0, start.size(), start) != 0 ||
            name.compare(name.size() - end.size(), end.size(), end) != 0)
            continue;
        // "YYYYMMDDTHHMMSS", then the fraction and the number that made the name free.
        const std::string stamp = name.substr(start.size(), 15);
        boost::posix_time::ptime time;
        try {
            time = boost::posix_time::from_iso_string(stamp);
        } catch (const std::exception&) {
            continue; // not one of ours
        }
        copies.emplace_back(time, it->path());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

} // namespace

void BoundUndelivered(const boost::filesystem::path& folder, const std::string& start, const std::string& end,
                      const boost::filesystem::path& newest)
{
    const boost::posix_time::ptime now = Clock::Now();
    auto copies = copiesIn(folder, start, end);
    std::size_t left = copies.size();
    for (const auto& [time, path] : copies) {
        if (path.filename() == newest.filename()) continue;
        if (left <= SetAside::kMaxKept && time >= now - boost::posix_time::hours(24 * SetAside::kMaxDays)) break;
        boost::system::error_code error;
        boost::filesystem::remove(path, error);
        if (error)
            LOG_ERROR("Unable to remove the undelivered copy " << path.filename().string() << ": " << error.message());
        else
            LOG_INFO("Removed the undelivered copy " << path.filename().string());
        boost::system::error_code ignored; // the lock file of the copy's write, when it was written
        boost::filesystem::remove(path.string() + ".lock", ignored);
        --left;
    }
}

void SetAside::Add(const std::string& storageName)
{
    Platform& platform = Platform::Instance();
    const std::string stamp = boost::posix_time::to_iso_string(Clock::Now());
    std::string target = storageName + "." + stamp + ".corrupt";
    for (int n = 1; platform.StorageFileExists(target); ++n)
        target = storageName + "." + stamp + "-" + std::to_string(n) + ".corrupt";
    platform.RenameStorageFile(storageName, target);
    files_.push_back(target);

    // Copies whose reports never went out are bounded: the oldest go first.
    const boost::filesystem::path file = platform.GetStoragePath(storageName);
    BoundUndelivered(file.parent_path(), file.filename().string() + ".", ".corrupt", platform.GetStoragePath(target));
}

void SetAside::Settle(bool delivered)
{
    Platform& platform = Platform::Instance();
    for (const std::string& file : files_) {
        if (!delivered) {
            LOG_INFO("Kept " << file << " until a report about it is delivered");
            continue;
        }
        try {
            platform.DeleteStorageFile(file);
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e, "Unable to remove " << file);
        }
    }
    files_.clear();
}

} // namespace Kestrion::storage_files
