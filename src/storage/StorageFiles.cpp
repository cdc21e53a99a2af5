#include "storage/StorageFiles_implementation.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <utility>

namespace Kestrion::storage_files {

} // namespace Kestrion::storage_files

namespace Kestrion {

bool Storage::WriteText(const std::string& storageName, const std::string& text)
{
    const boost::filesystem::path file = Platform::Instance().GetStoragePath(storageName);
    File::CreateOwnerOnlyFolderOrThrow(file.parent_path());
    if (const std::error_code error = File::ReplaceAtomically(file, text)) {
        LOG_ERROR("Unable to replace " << storageName << ": " << error.message());
        return false;
    }
    LOG_DEBUG(storageName << " wrote " << text.size() << " bytes");
    return true;
}

} // namespace Kestrion

namespace Kestrion::storage_files {

namespace {

// The set-aside copies of the file ("<name>.<UTC time>[-n].corrupt" beside it) by their time, oldest first.
std::vector<std::pair<boost::posix_time::ptime, boost::filesystem::path>> copiesOf(const std::string& storageName)
{
    namespace fs = boost::filesystem;
    std::vector<std::pair<boost::posix_time::ptime, fs::path>> copies;
    const fs::path file = Platform::Instance().GetStoragePath(storageName);
    const std::string start = file.filename().string() + ".";
    const std::string end = ".corrupt";
    boost::system::error_code error;
    for (fs::directory_iterator it(file.parent_path(), error), last; !error && it != last; it.increment(error)) {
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

void SetAside::Add(const std::string& storageName)
{
    Platform& platform = Platform::Instance();
    const boost::posix_time::ptime now = Clock::Now();
    const std::string stamp = boost::posix_time::to_iso_string(now);
    std::string target = storageName + "." + stamp + ".corrupt";
    for (int n = 1; platform.StorageFileExists(target); ++n)
        target = storageName + "." + stamp + "-" + std::to_string(n) + ".corrupt";
    platform.RenameStorageFile(storageName, target);
    files_.push_back(target);

    // Copies whose reports never went out are bounded: the oldest go first.
    auto copies = copiesOf(storageName);
    std::size_t left = copies.size();
    for (const auto& [time, path] : copies) {
        if (left <= 1) break; // never the copy just made
        if (left <= kMaxKept && time >= now - boost::posix_time::hours(24 * kMaxDays)) break;
        boost::system::error_code error;
        boost::filesystem::remove(path, error);
        if (error)
            LOG_ERROR("Unable to remove the undelivered copy " << path.filename().string() << ": " << error.message());
        else
            LOG_INFO("Removed the undelivered copy " << path.filename().string());
        --left;
    }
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
