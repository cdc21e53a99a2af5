// The removals from the front of one pending-upload queue file since the file was last written whole, so that
// taking a record off a queue costs one appended byte, not a rewrite of the whole queue.
//
// "NAME.xml.removed" beside the queue file: segments, each one header line naming the SHA-256 of a queue file's
// content, then one "-" per record removed from the front of the records that content begins (a queue's records
// that only the state kept follow the file's own, Storage::LoadQueue). The last whole segment is the one that
// counts; a header cut short by a crash at the end of the file is an append that never happened. The queue file
// itself keeps its format. A load drops that many records from the front; a segment naming other content (left
// by a crash between a whole write of the queue file and the new segment) counts nothing. Every change is flushed
// to disk before the call returns, so neither a killed process nor a power cut loses a record or brings back one
// that was removed: the uploader sends the next record only after its predecessor's removal is durable.
//
// The log keeps room of its own past its end (blocks allocated ahead): a new segment and the removals go into it,
// so that a full disk does not keep an uploaded record's removal from the disk. The file is written whole again
// (with fresh room) only when its segments have grown past a bound and the disk takes it.
#pragma once
#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace Kestrion {

class QueueRemovalLog {
public:
    QueueRemovalLog() = default;
    // The log of the queue file (an absolute path); touches no file.
    explicit QueueRemovalLog(const boost::filesystem::path& queueFile);
    QueueRemovalLog(QueueRemovalLog&& other) noexcept = default;
    QueueRemovalLog& operator=(QueueRemovalLog&&) = delete;
    QueueRemovalLog(const QueueRemovalLog&) = delete;
    QueueRemovalLog& operator=(const QueueRemovalLog&) = delete;

    static const char* Suffix() { return ".removed"; }
    // Lower-case hex SHA-256 of a queue file's content.
    static std::string Digest(std::string_view content);
    // The room kept past the log's end, and how much is left when more is asked for.
    static constexpr std::uint64_t kRoomBytes = 4096;
    static constexpr std::uint64_t kLowRoomBytes = 256;

    // Reads the digest of the queue file's content (a missing file's is that of the empty text; empty when the
    // file cannot be read), before Recover.
    void ReadContent();
    // Reads the log once the queue was loaded from its file: the number of front records removed already, of the
    // `records` (the file's and those that follow them) the load gave. A log of other content counts nothing; a
    // damaged one is removed and counts nothing (logged).
    std::size_t Recover(std::size_t records);
    // True when the content of the queue file is known and the log is sound, so that removals can be logged.
    bool Ready() const { return !digest_.empty() && !uncertain_; }
    // True when a log file of the current content may hold removals.
    bool Pending() const { return removed_ > 0 || uncertain_; }
    const std::string& digest() const { return digest_; }
    std::size_t removed() const { return removed_; }
    // Whether removed() counts from where a load counts for the current content: false only while the last
    // segment on disk is one of an earlier time the file held the same bytes, with removals (its new segment
    // could not start).
    bool Aligned() const { return !staleSameContent_; }

    // Makes sure the next removal can be logged without asking the disk for room: the log's last segment names
    // the current content and room is left past its end (more is kept when little is left). The error of the
    // disk when it cannot.
    std::error_code Prepare();
    // Logs one more removal, flushed to disk; counted only when it is there. After a failure the log is not Ready
    // (a removal may have reached the disk or not) until the queue file is written whole.
    std::error_code Append();
    // The queue file was written whole with content of this digest: the removals logged so far no longer apply,
    // and a segment for the new content starts (in the room kept; a failure to start it is only logged: a segment
    // of other content is never applied, and Prepare tries again).
    void Restart(const std::string& digest);
    // The removals logged so far no longer apply, and the queue file keeps its content (a whole write would give
    // the same bytes): the log is replaced by one with no removal.
    std::error_code Clear();

private:
    std::string header() const;
    // Starts a segment for the current content: appended into the room kept, or the log written whole.
    std::error_code startSegment();
    std::error_code rewrite();

    boost::filesystem::path queueFile_;
    boost::filesystem::path file_;
    std::string digest_;
    std::size_t removed_ = 0;
    bool uncertain_ = false;
    bool current_ = false; // the log's last whole segment names digest_, and its end is clean
    std::uint64_t size_ = 0; // of the log file, while current_
    std::uint64_t room_ = 0; // past its end, while current_ (an estimate: appends use it up)
    std::string lastDigest_; // what the log's last whole segment on disk names, as far as known
    std::size_t lastMarks_ = 0; // and its removals (at least 1 when one may have reached it)
    bool staleSameContent_ = false;
};

} // namespace Kestrion
