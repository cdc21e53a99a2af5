#include "upload/ErrorReportAssembly.h"

#include "core/Log.h"
#include "platform/Platform.h"
#include "storage/QueueRemovalLog.h"
#include "upload/ReportFiles.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

namespace Kestrion::ErrorReportAssembly {
namespace {

constexpr std::streamoff kLogTail = 3048;

const char* const kRecordFiles[] = {
    "ActivityData.xml", "History.xml",           "NoteData.xml",    "ScreenData.xml", "Project.xml",
    "Task.xml",         "LimitGroup.xml",        "LimitPeriod.xml", "ProjectMRU.xml", "ApplicationData.xml",
    "UrlData.xml",      "LocationData.xml",      "Site.xml",        "Rules.xml",      "BreakPolicy.xml",
    "Organization.xml", "TrackingStateData.xml",
};

void attachLogFamily(ErrorReport& report, const std::string& family, bool extended)
{
    report << ErrorReport::LogFile{family + ".log", "logs/" + family + ".log"};
    const int last = extended ? 4 : 1;
    for (int i = 1; i <= last; ++i) {
        const std::string name = family + "." + std::to_string(i);
        report << ErrorReport::LogFile{name, "logs/" + name};
    }
}

// "Log file " and the last lines of the log, or the absent line.
void appendLogTail(ErrorReport& report, const std::string& path, const char* absent)
{
    std::unique_ptr<std::istream> stream;
    std::streamoff size = 0;
    Platform::Instance().OpenStorageFile(path, stream, size);
    if (!stream || !*stream || size == 0) {
        report << absent << std::endl;
        return;
    }
    report << "Log file ";
    stream->seekg(std::max<std::streamoff>(size - kLogTail, 0), std::ios::beg);
    report.printLastLines(*stream);
}

// A file to delete once the report went out: an attachment (by its name) once it went up with the report, a
// file that is only told of in the text (no name) once the report was posted.
struct Delivered {
    std::string name;
    std::string path;
};

// Attaches the storage file when it exists and marks it for deletion after its delivery.
void attachAndMark(ErrorReport& report, const std::string& name, const std::string& path,
                   std::vector<Delivered>& deleteAfter)
{
    if (!Platform::Instance().StorageFileExists(path)) return;
    report << ErrorReport::StorageFile{name, path};
    deleteAfter.push_back(Delivered{name, path});
}

bool sendThenDelete(ErrorReport& report, const SendGeneral& send, const std::vector<Delivered>& deleteAfter)
{
    const bool posted = send(report);
    if (!posted) return false;
    for (const Delivered& file : deleteAfter) {
        if (!file.name.empty() && !report.delivered(file.name)) {
            LOG_INFO("Kept " << file.path << " for the next report: its upload failed");
            continue;
        }
        Platform::Instance().DeleteStorageFile(file.path);
    }
    return posted;
}

} // namespace

void AttachGeneral(ErrorReport& report, const DataFilePath& dataFilePath)
{
    const bool extended = report.getClassification() == ErrorReport::send_logs ||
        report.getClassification() == ErrorReport::requested_logs;
    report << ErrorReport::LogFile{"audit.log", "logs/audit.log"}
           << ErrorReport::LogFile{"error.log", "logs/error.log"};
    attachLogFamily(report, "kestrion", extended);
    attachLogFamily(report, "helper_kestrion", extended);
    attachLogFamily(report, "cli_kestrion", extended);

    const std::string settings = RedactedSettings("settings.json");
    if (!settings.empty()) {
        std::istringstream stream(settings);
        report << ErrorReport::StreamFile{"settings.json", stream};
    } else {
        LOG_INFO("Stream not valid, skipping file settings.json");
    }

    if (!dataFilePath) return;
    Platform& platform = Platform::Instance();
    for (const char* name : kRecordFiles) {
        const std::string path = dataFilePath(name);
        report << ErrorReport::StorageFile{name, path};
        // A queue file's removal log tells which of its front records left the queue already.
        const std::string removals = path + QueueRemovalLog::Suffix();
        if (platform.StorageFileExists(removals))
            report << ErrorReport::StorageFile{name + std::string(QueueRemovalLog::Suffix()), removals};
    }
    const std::string copy = copy_database(dataFilePath("reporting.db"));
    if (!copy.empty()) {
        report << ErrorReport::StorageFile{"reporting.db", copy};
        platform.DeleteStorageFile(copy);
    }
}

bool SendGeneralReport(ErrorReport& report, const DataFilePath& dataFilePath)
{
    AttachGeneral(report, dataFilePath);
    return report.send();
}

bool SendHelperReport(const SendGeneral& send)
{
    ErrorReport report(ErrorReport::terminated_helper);
    std::vector<Delivered> deleteAfter;
    attachAndMark(report, "helper_last.rpt", "logs/helper_last.rpt", deleteAfter);
    appendLogTail(report, "logs/helper_kestrion.log", "No helper_kestrion.log present.");
    attachAndMark(report, "minidump.dmp", "logs/minidump.dmp", deleteAfter);
    return sendThenDelete(report, send, deleteAfter);
}

bool SendTerminatedReport(const std::string& note, const SendGeneral& send)
{
    Platform& platform = Platform::Instance();
    ErrorReport report;
    std::vector<Delivered> deleteAfter;
    if (!note.empty()) report.addText("User provided note:", note);

    LOG_DEBUG("Read : "
              << "logs/last.rpt");
    std::unique_ptr<std::istream> crash;
    std::streamoff size = 0;
    platform.OpenStorageFile("logs/last.rpt", crash, size);
    if (!crash || !*crash || size == 0) {
        report << "No RPT was generated." << std::endl;
        report.setClassification(ErrorReport::terminated);
        if (platform.StorageFileExists("kestrion.state")) {
            LOG_DEBUG("Terminated in shutdown process");
            report.setClassification(ErrorReport::terminated_shutdown);
            deleteAfter.push_back(Delivered{"", "kestrion.state"});
        }
    } else {
        report << crash->rdbuf();
        report.setClassification(ErrorReport::unhandled_exception);
        deleteAfter.push_back(Delivered{"", "logs/last.rpt"}); // its content is in the text
    }
    crash.reset();

    appendLogTail(report, "logs/error.log", "No error.log present.");
    attachAndMark(report, "minidump.dmp", "logs/minidump.dmp", deleteAfter);
    return sendThenDelete(report, send, deleteAfter);
}

} // namespace Kestrion::ErrorReportAssembly
