#include "storage/QueueRemovalLog.h"

#include "core/DataUtil.h"
#include "core/FileIO.h"
#include "core/Log.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>

namespace Kestrion {
namespace {

const std::string kHeaderStart = "kestrion queue removals ";
constexpr std::size_t kDigestLength = 64;
constexpr char kMark = '-';
// The largest queue file whose content is read for its digest (the bound of the store's loads).
constexpr uint64_t kMaxQueueFileBytes = 128ull << 20;
// A log whose segments have grown past this is written whole again when a segment starts (and the disk takes it).
constexpr uint64_t kRewriteLogAfterBytes = 16 * 1024;

bool isDigestCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The log's text read as segments: the digest of the last whole one and the removals after it; whether its end
// is a header cut short (an append that never completed). Empty problem when sound.
struct Parsed {
    std::string digest;
    std::size_t removed = 0;
    std::size_t cleanEnd = 0; // the length without a header cut short at the end
    std::string problem;
};

Parsed parse(const std::string& log)
{
    Parsed parsed;
    const std::size_t headerLength = kHeaderStart.size() + kDigestLength + 1;
    std::size_t at = 0;
    while (at < log.size()) {
        if (log[at] == kMark) {
            if (parsed.digest.empty()) {
                parsed.problem = "no header";
                return parsed;
            }
            ++parsed.removed;
            ++at;
            continue;
        }
        // A header, whole or cut short at the end of the file.
        const std::size_t length = std::min(headerLength, log.size() - at);
        bool fits = true;
        for (std::size_t i = 0; i < length && fits; ++i) {
            const char c = log[at + i];
            if (i < kHeaderStart.size())
                fits = c == kHeaderStart[i];
            else if (i < kHeaderStart.size() + kDigestLength)
                fits = isDigestCharacter(c);
            else
                fits = c == '\n';
        }
        if (!fits) {
            parsed.problem = parsed.digest.empty() && log.compare(0, kHeaderStart.size(), kHeaderStart) != 0
                ? "no header"
                : "damaged";
            return parsed;
        }
        if (length < headerLength) {
            parsed.cleanEnd = at;
            return parsed;
        }
        parsed.digest = log.substr(at + kHeaderStart.size(), kDigestLength);
        parsed.removed = 0;
        at += headerLength;
    }
    parsed.cleanEnd = log.size();
    return parsed;
}

} // namespace

QueueRemovalLog::QueueRemovalLog(const boost::filesystem::path& queueFile)
    : queueFile_(queueFile), file_(queueFile.string() + Suffix())
{}

std::string QueueRemovalLog::Digest(std::string_view content)
{
    return Utility::BytesToHex(Utility::Sha256(content.data(), content.size()));
}

std::string QueueRemovalLog::header() const { return kHeaderStart + digest_ + "\n"; }

void QueueRemovalLog::ReadContent()
{
    digest_.clear();
    removed_ = 0;
    uncertain_ = false;
    current_ = false;
    staleSameContent_ = false;
    lastDigest_.clear();
    lastMarks_ = 0;
    // A missing or empty file has no records: its content is the empty text, which removals can follow too.
    std::string content;
    const std::error_code error = File::ReadWholeFile(queueFile_, content, kMaxQueueFileBytes);
    if (!error || error == std::errc::no_such_file_or_directory) digest_ = Digest(content);
}

std::size_t QueueRemovalLog::Recover(std::size_t records)
{
    removed_ = 0;
    current_ = false;
    size_ = room_ = 0;
    // Read up to the largest log a queue file of the bound could have, so that a log written for an earlier,
    // longer content is told by its header before its length is held against this content.
    std::string log;
    const uint64_t bound = kRewriteLogAfterBytes + (kHeaderStart.size() + kDigestLength + 1) + kMaxQueueFileBytes;
    const std::error_code error = File::ReadWholeFile(file_, log, bound);
    if (error == std::errc::no_such_file_or_directory) return 0;

    Parsed parsed;
    if (error == std::errc::file_too_large)
        parsed.problem = "more removals than records";
    else if (error)
        parsed.problem = error.message();
    else
        parsed = parse(log);
    lastDigest_ = parsed.digest;
    lastMarks_ = parsed.removed;
    staleSameContent_ = false;
    const bool applies = parsed.problem.empty() && !digest_.empty() && parsed.digest == digest_;
    if (applies && parsed.removed > records) parsed.problem = "more removals than records";
    if (!parsed.problem.empty()) {
        LOG_ERROR("Ignored the removal log of " << queueFile_.filename().string() << " (" << parsed.problem
                                                << "): every record of the file stays queued");
        boost::system::error_code removeError;
        boost::filesystem::remove(file_, removeError);
        lastDigest_.clear();
        lastMarks_ = 0;
        return 0;
    }
    bool cleanEnd = true;
    if (parsed.cleanEnd < log.size()) {
        // A segment's header cut short by a crash: cut off, so that what is appended next follows a whole line.
        boost::system::error_code cutError;
        boost::filesystem::resize_file(file_, parsed.cleanEnd, cutError);
        cleanEnd = !cutError;
        if (cutError)
            LOG_ERROR("Unable to cut the end of " << file_.filename().string() << ": " << cutError.message());
        else
            LOG_INFO("Cut the end of " << file_.filename().string() << " that an interrupted write left");
    }
    std::error_code openError;
    const File::Handle handle = cleanEnd ? File::OpenForAppend(file_, openError) : File::kInvalidHandle;
    if (cleanEnd && !openError) {
        size_ = parsed.cleanEnd;
        room_ = File::RoomAfterEnd(handle);
        File::Close(handle);
    }
    if (!applies) {
        // Written for an earlier content of the file (a crash between the whole write and the new segment): it
        // counts nothing, and keeps its room for the next segment.
        LOG_DEBUG("The removal log of " << queueFile_.filename().string() << " names an earlier content of the file");
        return 0;
    }
    current_ = size_ > 0;
    uncertain_ = !current_; // removals must not follow a broken end: the queue file is written whole first
    removed_ = parsed.removed;
    if (removed_ > 0) LOG_INFO("Removed " << removed_ << " uploaded records of " << queueFile_.filename().string());
    return removed_;
}

std::error_code QueueRemovalLog::rewrite()
{
    if (const std::error_code error = File::ReplaceAtomically(file_, header())) return error;
    lastDigest_ = digest_;
    lastMarks_ = 0;
    staleSameContent_ = false;
    size_ = header().size();
    room_ = 0;
    current_ = true;
    removed_ = 0;
    std::error_code error;
    const File::Handle handle = File::OpenForAppend(file_, error);
    if (!error) {
        // The rest of the file's first block is room enough to begin with.
        room_ = File::RoomAfterEnd(handle);
        if (room_ < kLowRoomBytes) {
            if (const std::error_code kept = File::KeepRoomAfterEnd(handle, kRoomBytes))
                LOG_DEBUG("No room kept past the end of " << file_.filename().string() << ": " << kept.message());
            room_ = File::RoomAfterEnd(handle);
        }
        File::Close(handle);
    }
    return {};
}

std::error_code QueueRemovalLog::startSegment()
{
    const std::string head = header();
    const bool fitsRoom = size_ > 0 && room_ > head.size();
    if (!fitsRoom || size_ + head.size() > kRewriteLogAfterBytes) {
        const std::error_code rewritten = rewrite();
        if (!rewritten || !fitsRoom) return rewritten;
    }
    std::error_code error;
    const File::Handle handle = File::OpenForAppend(file_, error);
    if (error) return error;
    error = File::WriteAll(handle, head);
    if (!error) error = File::Flush(handle);
    File::Close(handle);
    if (error) {
        // Part of the header may be there: the next segment starts in a log written whole.
        size_ = 0;
        return error;
    }
    lastDigest_ = digest_;
    lastMarks_ = 0;
    staleSameContent_ = false;
    size_ += head.size();
    room_ -= head.size();
    current_ = true;
    removed_ = 0;
    return {};
}

std::error_code QueueRemovalLog::Prepare()
{
    if (!Ready()) return std::make_error_code(std::errc::operation_not_permitted);
    if (!current_)
        if (const std::error_code error = startSegment()) return error;
    if (room_ >= kLowRoomBytes) return {};
    std::error_code error;
    const File::Handle handle = File::OpenForAppend(file_, error);
    if (error) return error;
    error = File::KeepRoomAfterEnd(handle, kRoomBytes);
    room_ = File::RoomAfterEnd(handle);
    File::Close(handle);
    return room_ > 0 ? std::error_code() : error;
}

std::error_code QueueRemovalLog::Append()
{
    std::error_code error;
    if (!current_) error = startSegment();
    if (error) return error;
    const File::Handle handle = File::OpenForAppend(file_, error);
    if (!error) {
        error = File::WriteAll(handle, std::string_view(&kMark, 1));
        if (!error) error = File::Flush(handle);
        File::Close(handle);
    }
    if (error) {
        uncertain_ = true;
        current_ = false;
        size_ = 0;
        lastMarks_ = std::max<std::size_t>(lastMarks_, 1);
        return error;
    }
    lastMarks_ = removed_ + 1;
    ++removed_;
    ++size_;
    room_ = room_ > 0 ? room_ - 1 : 0;
    return error;
}

void QueueRemovalLog::Restart(const std::string& digest)
{
    digest_ = digest;
    removed_ = 0;
    uncertain_ = false;
    current_ = false;
    // The segment starts now, while the disk took the whole write; a segment of the earlier content that stays
    // the last one counts nothing against this content.
    if (const std::error_code error = startSegment()) {
        staleSameContent_ = lastDigest_ == digest_ && lastMarks_ > 0;
        LOG_ERROR("Unable to start the removal log of " << queueFile_.filename().string() << ": " << error.message());
    }
}

std::error_code QueueRemovalLog::Clear()
{
    current_ = false;
    const std::error_code error = startSegment();
    if (!error) uncertain_ = false;
    return error;
}

} // namespace Kestrion
