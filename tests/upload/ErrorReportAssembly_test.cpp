// The assembled reports: what the general report carries signed in and out, the extended log set, and the
// reports of the helper and of an unclean end, whose crash files stay until the report was delivered.
#include "upload/ErrorReportAssembly.h"

#include "ReportFixture.h"

#include <sqlite3.h>

namespace {

using namespace report_testing;
namespace fs = boost::filesystem;
namespace assembly = Kestrion::ErrorReportAssembly;
using Kestrion::ErrorReport;
using testing_service::Reply;

std::string accountPath(const std::string& name) { return "data/server/profile/" + name; }

class ReportAssembly : public ErrorReports {
protected:
    // Sends with the general attachments, signed out.
    assembly::SendGeneral general()
    {
        return [](ErrorReport& report) { return assembly::SendGeneralReport(report, {}); };
    }
    // The attachment names, without those of the test's own live log ("kestrion.log" and its first rotation).
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const std::string& key : filenames()) {
            const std::string name = key.substr(std::string("reports/error_report/").size());
            if (name != "kestrion.log" && name != "kestrion.1") out.push_back(name);
        }
        return out;
    }
    std::string stored(const std::string& name) { return gunzip(stored_.at("reports/error_report/" + name)); }
};

TEST_F(ReportAssembly, GeneralReportSignedOutHoldsLogsAndRedactedSettings)
{
    for (const std::string log : {"audit.log", "error.log", "kestrion.2", "helper_kestrion.log", "cli_kestrion.4"})
        writeFile(dir / "logs" / log, "line of " + log + "\n");
    writeFile(dir / "settings.json", R"({"account":{"api_token":"secret-token"},"client":{"x":"1"}})");
    writeFile(dir / "account.json", "never attached");
    writeFile(dir / accountPath("Project.xml"), "projects");

    struct Case {
        ErrorReport::Classification classification;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {ErrorReport::program_error, {"audit.log", "error.log", "helper_kestrion.log", "settings.json"}},
        {ErrorReport::requested_logs,
         {"audit.log", "error.log", "kestrion.2", "helper_kestrion.log", "cli_kestrion.4", "settings.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ErrorReport::ClassificationText(c.classification));
        ErrorReport report(c.classification);
        ASSERT_TRUE(assembly::SendGeneralReport(report, {}));
        EXPECT_EQ(names(), c.expected);
    }
    EXPECT_EQ(stored("kestrion.2"), "line of kestrion.2\n");
    EXPECT_EQ(stored("settings.json").find("secret-token"), std::string::npos);
    EXPECT_NE(stored("settings.json").find("[redacted]"), std::string::npos);
}

// A queue file travels with its removal log, which says how many of its front records were uploaded already.
TEST_F(ReportAssembly, SignedInAddsRecordFilesTheirRemovalLogsAndTheDatabaseCopy)
{
    writeFile(dir / "settings.json", "{}");
    writeFile(dir / accountPath("ActivityData.xml"), "three blocks");
    writeFile(dir / accountPath("ActivityData.xml.removed"), "kestrion queue removals 00\n--");
    writeFile(dir / accountPath("NoteData.xml"), "one note");
    writeFile(dir / accountPath("Project.xml"), "projects");
    writeFile(dir / accountPath("Task.xml"), "tasks");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / accountPath("reporting.db")).string().c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE r(v); INSERT INTO r VALUES(1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    ErrorReport report;
    ASSERT_TRUE(assembly::SendGeneralReport(report, accountPath));
    EXPECT_EQ(names(), (std::vector<std::string>{"settings.json", "ActivityData.xml", "ActivityData.xml.removed",
                                                 "NoteData.xml", "Project.xml", "Task.xml", "reporting.db"}));
    EXPECT_EQ(stored("Task.xml"), "tasks");
    EXPECT_EQ(stored("ActivityData.xml.removed"), "kestrion queue removals 00\n--");
    EXPECT_EQ(stored("reporting.db").substr(0, 16), std::string("SQLite format 3\0", 16));
    // The copy is gone; so is the report's folder.
    EXPECT_TRUE(!fs::exists(dir / "Temp") || fs::is_empty(dir / "Temp"));
}

TEST_F(ReportAssembly, CrashFilesStayUntilTheReportWasDelivered)
{
    writeFile(dir / "logs/last.rpt", "crash report content\n");
    writeFile(dir / "logs/minidump.dmp", "dump");
    writeFile(dir / "logs/error.log", "first\nsecond\n");

    service.reply("POST", "/api/v1/error_reports", Reply::Json(503, "{}"));
    EXPECT_FALSE(assembly::SendTerminatedReport("", general()));
    EXPECT_TRUE(fs::exists(dir / "logs/last.rpt"));
    EXPECT_TRUE(fs::exists(dir / "logs/minidump.dmp"));

    // Posted, but the storage refused the dump: it stays for the next report (the crash report is in the text).
    service.reply("POST", "/api/v1/error_reports", Reply::Json(201, "{}"));
    failUploads_ = true;
    EXPECT_TRUE(assembly::SendTerminatedReport("", general()));
    failUploads_ = false;
    EXPECT_TRUE(fs::exists(dir / "logs/minidump.dmp"));
    EXPECT_FALSE(fs::exists(dir / "logs/last.rpt"));
    writeFile(dir / "logs/last.rpt", "crash report content\n");

    EXPECT_TRUE(assembly::SendTerminatedReport("I closed the lid", general()));
    EXPECT_FALSE(fs::exists(dir / "logs/last.rpt"));
    EXPECT_FALSE(fs::exists(dir / "logs/minidump.dmp"));
    const auto posted = postedReport();
    EXPECT_EQ(posted.get<std::string>("classification"), "unhandled_exception");
    const std::string details = posted.get<std::string>("details");
    EXPECT_EQ(details.rfind("User provided note:\nI closed the lid\n\ncrash report content\nLog file last 2 lines", 0),
              0u)
        << details;
    EXPECT_EQ(stored("minidump.dmp"), "dump");
}

TEST_F(ReportAssembly, UncleanEndWithoutCrashReport)
{
    writeFile(dir / "kestrion.state", "");
    service.reply("POST", "/api/v1/error_reports", Reply::Json(500, "{}"));
    EXPECT_FALSE(assembly::SendTerminatedReport("", general()));
    EXPECT_TRUE(fs::exists(dir / "kestrion.state"));

    service.reply("POST", "/api/v1/error_reports", Reply::Json(201, "{}"));
    EXPECT_TRUE(assembly::SendTerminatedReport("", general()));
    EXPECT_FALSE(fs::exists(dir / "kestrion.state"));
    EXPECT_EQ(postedReport().get<std::string>("classification"), "terminated_shutdown");
    EXPECT_EQ(postedReport().get<std::string>("details"), "No RPT was generated.\nNo error.log present.\n");

    EXPECT_TRUE(assembly::SendTerminatedReport("", general()));
    EXPECT_EQ(postedReport().get<std::string>("classification"), "terminated");
}

TEST_F(ReportAssembly, HelperReport)
{
    writeFile(dir / "logs/helper_last.rpt", "helper crash");
    std::string log;
    for (int i = 0; log.size() < 1000; ++i) log += "helper line " + std::to_string(i) + "\n";
    writeFile(dir / "logs/helper_kestrion.log", log);

    service.reply("POST", "/api/v1/error_reports", Reply::Json(503, "{}"));
    EXPECT_FALSE(assembly::SendHelperReport(general()));
    EXPECT_TRUE(fs::exists(dir / "logs/helper_last.rpt"));

    // Posted without its attachments (the ticket refused): the files stay.
    service.reply("POST", "/api/v1/error_reports", Reply::Json(201, "{}"));
    writeFile(dir / "logs/minidump.dmp", "dump");
    service.reply("POST", "/api/v1/upload_ticket", Reply::Json(403, "{}"));
    EXPECT_TRUE(assembly::SendHelperReport(general()));
    EXPECT_TRUE(fs::exists(dir / "logs/helper_last.rpt"));
    EXPECT_TRUE(fs::exists(dir / "logs/minidump.dmp"));
    testing_service::installServiceRoutes(service);

    EXPECT_TRUE(assembly::SendHelperReport(general()));
    EXPECT_FALSE(fs::exists(dir / "logs/minidump.dmp"));
    EXPECT_FALSE(fs::exists(dir / "logs/helper_last.rpt"));
    EXPECT_EQ(postedReport().get<std::string>("classification"), "terminated_helper");
    const std::string details = postedReport().get<std::string>("details");
    EXPECT_EQ(details.find("helper line 0\n"), std::string::npos); // the first line is dropped
    EXPECT_NE(details.find("Log file last "), std::string::npos);
    EXPECT_NE(details.find("helper line 13\n"), std::string::npos);
    EXPECT_EQ(stored("helper_last.rpt"), "helper crash");
}

} // namespace
