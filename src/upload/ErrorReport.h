// A diagnostic report under construction: a free text, a classification and attached files. Attaching writes a
// gzip copy of the file into the report's own folder "Temp/<unique name>" of the data folder (nothing is created
// before the first attachment); sending uploads each copy to the "error_report" storage area, removes the folder
// and posts the report to "/error_reports". A report is built and sent on one thread.
//
//   ErrorReport report(ErrorReport::send_logs);
//   report.addText("Client reported an error with message:", message);
//   report << ErrorReport::LogFile{"error.log", "logs/error.log"} << ErrorReport::StorageFile{"x.xml", path};
//   const bool delivered = report.send();
#pragma once
#include <cstdint>
#include <exception>
#include <istream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrion {

class ErrorReport {
public:
    enum Classification : int {
        program_error = 0,
        terminated = 1,
        unhandled_exception = 2,
        send_logs = 3,
        requested_logs = 4,
        terminated_shutdown = 5,
        security_error = 6,
        terminated_helper = 7,
    };
    static std::string ClassificationText(Classification classification);

    // A storage file (path relative to the data folder), reported under the name.
    struct StorageFile {
        std::string name;
        std::string path;
    };
    // A log file that the log may be writing: copied under the log's lock first.
    struct LogFile {
        std::string name;
        std::string path;
    };
    // The whole content of the stream.
    struct StreamFile {
        std::string name;
        std::istream& stream;
    };
    // The compressed copy (storage path) of one attachment.
    struct TempFile {
        std::string path;
        std::string name;
    };

    explicit ErrorReport(Classification classification = program_error);
    ~ErrorReport();
    ErrorReport(const ErrorReport&) = delete;
    ErrorReport& operator=(const ErrorReport&) = delete;

    ErrorReport& setClassification(Classification classification);
    Classification getClassification() const { return classification_; }

    template <class T>
    ErrorReport& operator<<(const T& value)
    {
        text_ << value;
        return *this;
    }
    ErrorReport& operator<<(std::ostream& (*manipulator)(std::ostream&));
    // The whole remaining content of the buffer.
    ErrorReport& operator<<(std::streambuf* buffer);
    ErrorReport& operator<<(const StorageFile& file);
    ErrorReport& operator<<(const LogFile& file);
    ErrorReport& operator<<(const StreamFile& file);

    // The title line (when not empty), the text cut at 2000 bytes (marked, made valid UTF-8), two line ends.
    ErrorReport& addText(const std::string& title, const std::string& text);
    // Drops the first (partial) line, then lists the rest with their count.
    ErrorReport& printLastLines(std::istream& input);
    // A line end, the exception's type and text (not the full diagnostic dump, which holds addresses), a line end.
    ErrorReport& printException(const std::exception& exception);

    // Uploads the attachments and posts the report; true when the post reached the service. The folder is removed
    // either way. Network and server errors of the post give false; other errors reach the caller.
    bool send();
    // After send: true when the report was posted and the attachment of that name went up with it.
    bool delivered(const std::string& name) const { return delivered_.count(name) != 0; }
    // After send: true when the report was posted and every attachment went up with it.
    bool deliveredWhole() const { return posted_ && delivered_.size() == attachmentNames().size(); }

    std::string text() const { return text_.str(); }
    const std::string& folder() const { return folder_; }
    const std::vector<TempFile>& attachments() const { return attachments_; }

private:
    void attach(const std::string& name, std::istream& input);
    std::set<std::string> attachmentNames() const;

    std::ostringstream text_;
    std::string folder_;
    std::vector<TempFile> attachments_;
    int counter_ = 0;
    Classification classification_;
    bool posted_ = false;
    std::set<std::string> delivered_;
};

} // namespace Kestrion
