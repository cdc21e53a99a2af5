// The reports the backend puts together: the general attachments that every report carries (logs, the settings
// without their secrets, the account's record files and a copy of its reporting database), and the reports of
// the helper process and of an unclean end of the previous run. The crash reports, dumps and the shutdown marker
// that go into a report are deleted only once it was delivered, so a failed send keeps them for the next try.
#pragma once
#include "upload/ErrorReport.h"

#include <functional>
#include <string>

namespace Kestrion::ErrorReportAssembly {

// The storage path of an account data file, given its name; empty when nobody is signed in.
using DataFilePath = std::function<std::string(const std::string& name)>;
// Sends a report with the general attachments (the backend's SendErrorReport).
using SendGeneral = std::function<bool(ErrorReport& report)>;

// Attaches the general files; the rotated logs up to ".4" for "send_logs" and "requested_logs", up to ".1"
// otherwise. Never the account file.
void AttachGeneral(ErrorReport& report, const DataFilePath& dataFilePath);
// AttachGeneral, then send.
bool SendGeneralReport(ErrorReport& report, const DataFilePath& dataFilePath);

bool SendHelperReport(const SendGeneral& send);
// The user note may be empty.
bool SendTerminatedReport(const std::string& note, const SendGeneral& send);

} // namespace Kestrion::ErrorReportAssembly
