// The backend's error reports: the general report that every report goes out as, the client's and the helper's
// reports, the logs the server asks for and the report after an unclean end of the previous run.
#include "backend/BackendPrivate.h"

#include "model/UserInfo.h"
#include "upload/ErrorReport.h"
#include "upload/ErrorReportAssembly.h"

namespace Kestrion {

bool BackendPrivate::SendErrorReport(ErrorReport& report)
{
    // The account's files only while someone is signed in.
    return ErrorReportAssembly::SendGeneralReport(
        report, [this](const std::string& name) { return IsLoggedIn() ? GetDataFilePath(name) : std::string(); });
}

uint32_t BackendPrivate::SignedInUserId() { return GetUserInfo().user_id; }

bool BackendPrivate::ReportClientError(const std::string& message)
{
    ErrorReport report(ErrorReport::send_logs);
    report.addText("Client reported an error with message:", message);
    return Backend::Instance().SendErrorReport(report);
}

bool BackendPrivate::SendLogs()
{
    ErrorReport report(ErrorReport::requested_logs);
    return Backend::Instance().SendErrorReport(report);
}

bool BackendPrivate::SendHelperErrorReport()
{
    return ErrorReportAssembly::SendHelperReport(
        [](ErrorReport& report) { return Backend::Instance().SendErrorReport(report); });
}

bool BackendPrivate::SendTerminatedErrorReport(const std::string& note)
{
    return ErrorReportAssembly::SendTerminatedReport(
        note, [](ErrorReport& report) { return Backend::Instance().SendErrorReport(report); });
}

} // namespace Kestrion
