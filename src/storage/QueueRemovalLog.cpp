#include "storage/QueueRemovalLog.h"

#include "core/DataUtil.h"
#include "core/FileIO.h"
#include "core/Log.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>

namespace Kestrion {
namespace {

const std::string kHeaderStart = "kestrion queue removals ";
constexpr char kMark = '-';
// The largest queue file whose content is read for its digest (the bound of the store's loads).
constexpr uint64_t kMaxQueueFileBytes = 128ull << 20;

} // namespace

QueueRemovalLog::QueueRemovalLog(const boost::filesystem::path& queueFile)
    : queueFile_(queueFile), file_(queueFile.string() + Suffix())
{}

std::string QueueRemovalLog::Digest(std::string_view content)
{
    return Utility::BytesToHex(Utility::Sha256(content.data(), content.size()));
}

std::string QueueRemovalLog::header() const { return kHeaderStart + digest_ + "\n"; }

std::size_t QueueRemovalLog::Recover(std::size_t records)
{
    digest_.clear();
    removed_ = 0;
    uncertain_ = false;
    std::string content;
    if (!File::ReadWholeFile(queueFile_, content, kMaxQueueFileBytes) && !content.empty()) digest_ = Digest(content);

    // Read up to the largest log a queue file of the bound could have, so that a log written for an earlier,
    // longer content is told by its header before its length is held against this content.
    std::string log;
    const std::error_code error = File::ReadWholeFile(file_, log, kHeaderStart.size() + 64 + 1 + kMaxQueueFileBytes);
    if (error == std::errc::no_such_file_or_directory) return 0;

    const std::string expected = header();
    std::string problem;
    if (error == std::errc::file_too_large)
        problem = "more removals than records";
    else if (error)
        problem = error.message();
    else if (digest_.empty() || log.compare(0, expected.size(), expected) != 0)
        problem = log.compare(0, kHeaderStart.size(), kHeaderStart) == 0 ? "" : "no header";
    else if (!std::all_of(log.begin() + static_cast<std::ptrdiff_t>(expected.size()), log.end(),
                          [](char c) { return c == kMark; }))
        problem = "damaged";
    else if (log.size() - expected.size() > records)
        problem = "more removals than records";
    else {
        removed_ = log.size() - expected.size();
        if (removed_ > 0) LOG_INFO("Removed " << removed_ << " uploaded records of " << queueFile_.filename().string());
        return removed_;
    }

    if (problem.empty())
        LOG_INFO("Dropped the removal log of " << queueFile_.filename().string()
                                               << ": written for an earlier content of the file");
    else
        LOG_ERROR("Ignored the removal log of " << queueFile_.filename().string() << " (" << problem
                                                << "): every record of the file stays queued");
    boost::system::error_code removeError;
    boost::filesystem::remove(file_, removeError);
    return 0;
}

std::error_code QueueRemovalLog::Append()
{
    std::error_code error;
    if (removed_ == 0) {
        error = File::ReplaceAtomically(file_, header() + kMark);
    } else {
        const File::Handle handle = File::OpenForAppend(file_, error);
        if (error) return error;
        error = File::WriteAll(handle, std::string_view(&kMark, 1));
        if (!error) error = File::Flush(handle);
        File::Close(handle);
    }
    if (error) {
        uncertain_ = true;
        return error;
    }
    ++removed_;
    return error;
}

void QueueRemovalLog::Restart(const std::string& digest)
{
    digest_ = digest;
    removed_ = 0;
    uncertain_ = false;
    boost::system::error_code error;
    boost::filesystem::remove(file_, error);
    if (error) LOG_ERROR("Unable to remove " << file_.filename().string() << ": " << error.message());
}

std::error_code QueueRemovalLog::Clear()
{
    const std::error_code error = File::ReplaceAtomically(file_, header());
    if (!error) {
        removed_ = 0;
        uncertain_ = false;
    }
    return error;
}

} // namespace Kestrion
