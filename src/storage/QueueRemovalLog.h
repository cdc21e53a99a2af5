// The removals from the front of one pending-upload queue file since the file was last written whole, so that
// taking a record off a queue costs one appended byte, not a rewrite of the whole queue.
//
// "NAME.xml.removed" beside the queue file: one header line naming the SHA-256 of the queue file's content it
// applies to, then one "-" per record removed from its front. The queue file itself keeps its format. A load
// drops that many records from the front of the file it read; a log naming other content (left by a crash
// between a whole write of the queue file and the log's removal) no longer applies and goes. Every change is
// flushed to disk before the call returns, so neither a killed process nor a power cut loses a record or brings
// back one that was removed: the uploader sends the next record only after its predecessor's removal is durable.
#pragma once
#include <boost/filesystem/path.hpp>

#include <cstddef>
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

    // Reads the queue file and its log once the queue was loaded from it: the number of front records (of the
    // `records` the load gave) removed already. A log of other content, or a damaged one, is removed and counts
    // nothing (logged).
    std::size_t Recover(std::size_t records);
    // True when the content of the queue file is known and its log is sound, so that removals can be logged.
    bool Ready() const { return !digest_.empty() && !uncertain_; }
    // True when a log file of the current content may hold removals.
    bool Pending() const { return removed_ > 0 || uncertain_; }
    const std::string& digest() const { return digest_; }
    std::size_t removed() const { return removed_; }

    // Logs one more removal, flushed to disk; counted only when it is there. After a failure the log is not Ready
    // (a removal may have reached the disk or not) until the queue file is written whole.
    std::error_code Append();
    // The queue file was written whole with content of this digest: the removals logged so far no longer apply
    // and the log file goes (a failure to remove it is only logged: a log of other content is never applied).
    void Restart(const std::string& digest);
    // The removals logged so far no longer apply, and the queue file keeps its content (a whole write would give
    // the same bytes): the log is replaced by one with no removal.
    std::error_code Clear();

private:
    std::string header() const;

    boost::filesystem::path queueFile_;
    boost::filesystem::path file_;
    std::string digest_;
    std::size_t removed_ = 0;
    bool uncertain_ = false;
};

} // namespace Kestrion
