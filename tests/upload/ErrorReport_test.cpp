// Error reports: their text, attachments received by the service double and decompressed, failures of the
// uploads and of the post, the redacted settings, the database copy, and the storage's reports sent through them.
#include "upload/ErrorReport.h"
#include "upload/ReportFiles.h"
#include "upload/StorageErrorReport.h"

#include "ReportFixture.h"
#include "common/LogCapture.h"
#include "core/Exception.h"
#include "storage/StorageReport.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>

namespace {

using namespace report_testing;
namespace fs = boost::filesystem;
using Kestrion::ErrorReport;
using testing_service::Reply;
using testing_support::LogCapture;

TEST(ErrorReportText, TitledTextsAndLastLines)
{
    struct Case {
        std::string title;
        std::string text;
        std::string expected;
    };
    const std::string twoThousand(2000, 'a');
    const std::string cutInCharacter = std::string(1999, 'b') + "\xC3\xA9" + "tail"; // é split at byte 2000
    const Case cases[] = {
        {"T:", "short", "T:\nshort\n\n"},
        {"", "no title", "no title\n\n"},
        {"", twoThousand, twoThousand + "\n\n"},
        {"", twoThousand + "x", "(truncated long text)\n" + twoThousand + "...\n\n"},
        {"", cutInCharacter, "(truncated long text)\n" + std::string(1999, 'b') + "\xEF\xBF\xBD" + "...\n\n"},
    };
    for (const Case& c : cases) {
        ErrorReport report;
        report.addText(c.title, c.text);
        EXPECT_EQ(report.text(), c.expected) << c.title << c.text.size();
    }

    ErrorReport lines;
    std::istringstream input("A\nB\nC\n");
    lines.printLastLines(input);
    EXPECT_EQ(lines.text(), "last 3 lines :\n\nB\nC\n\n\n");

    ErrorReport chained(ErrorReport::send_logs);
    std::istringstream rest("buffer content");
    chained << "n=" << 5 << std::endl << rest.rdbuf();
    EXPECT_EQ(chained.text(), "n=5\nbuffer content");
    EXPECT_EQ(ErrorReport::ClassificationText(chained.getClassification()), "send_logs");
    EXPECT_EQ(ErrorReport::ClassificationText(ErrorReport::terminated_helper), "terminated_helper");
}

TEST_F(ErrorReports, AttachmentsArriveCompressedAndWhole)
{
    const std::string record(10000, 'r');
    writeFile(dir / "data/Project.xml", record);
    writeFile(dir / "data/Empty.xml", "");
    writeFile(dir / "logs/error.log", "an error line\n");
    writeFile(dir / "logs/empty.log", "");
    std::istringstream memory("serialised in memory");

    LogCapture log;
    ErrorReport report(ErrorReport::security_error);
    report << "details text" << std::endl;
    report << ErrorReport::StorageFile{"Project.xml", "data/Project.xml"}
           << ErrorReport::StorageFile{"Missing.xml", "data/Missing.xml"}
           << ErrorReport::StorageFile{"Empty.xml", "data/Empty.xml"}
           << ErrorReport::LogFile{"error.log", "logs/error.log"} << ErrorReport::LogFile{"empty.log", "logs/empty.log"}
           << ErrorReport::StreamFile{"record.xml", memory};
    EXPECT_EQ(log.count("Stream not valid, skipping file data/Missing.xml"), 1);
    EXPECT_EQ(log.count("Stream not valid, skipping file data/Empty.xml"), 1);
    ASSERT_EQ(report.attachments().size(), 4u);
    EXPECT_EQ(report.attachments()[0].path, report.folder() + "/0");
    EXPECT_EQ(report.attachments()[3].path, report.folder() + "/3");
    EXPECT_EQ(report.attachments()[3].name, "record.xml");
    // gzip header: no name, modification time 0.
    std::ifstream copy((dir / report.folder() / "0").string(), std::ios::binary);
    std::string header(10, '\0');
    copy.read(header.data(), 10);
    EXPECT_EQ(header.substr(0, 3), "\x1f\x8b\x08");
    EXPECT_EQ(header.substr(3, 5), std::string(5, '\0'));

    ASSERT_TRUE(report.send());
    EXPECT_FALSE(fs::exists(dir / report.folder()));
    EXPECT_EQ(filenames(),
              (std::vector<std::string>{"reports/error_report/Project.xml", "reports/error_report/error.log",
                                        "reports/error_report/empty.log", "reports/error_report/record.xml"}));
    EXPECT_EQ(gunzip(stored_.at("reports/error_report/Project.xml")), record);
    EXPECT_EQ(gunzip(stored_.at("reports/error_report/error.log")), "an error line\n");
    EXPECT_EQ(gunzip(stored_.at("reports/error_report/empty.log")), "");
    EXPECT_EQ(gunzip(stored_.at("reports/error_report/record.xml")), "serialised in memory");
    EXPECT_EQ(fields_.at("policy"), "p1");

    const auto posted = postedReport();
    EXPECT_EQ(posted.get<std::string>("classification"), "security_error");
    EXPECT_EQ(posted.get<std::string>("details"), "details text\n");
    EXPECT_EQ(posted.get<std::string>("os_type"), "Windows");
    EXPECT_EQ(posted.get<std::string>("os_version"), "Test OS");
    EXPECT_FALSE(posted.get_optional<std::string>("user_id"));
    EXPECT_EQ(posted.get<std::string>("occurred_at").size(), 20u);
    const auto ticket = service.requests().front();
    EXPECT_EQ(ticket.path, "/api/v1/upload_ticket");
    EXPECT_NE(ticket.body.find("\"content_encoding\": \"gzip\""), std::string::npos);
}

TEST_F(ErrorReports, FailedUploadsAreNotedAndTheReportStillGoesOut)
{
    writeFile(dir / "data/A.xml", "a");
    writeFile(dir / "data/B.xml", "b");
    Kestrion::Configuration::Set<unsigned int>("account.user_id", 42);
    Kestrion::Configuration::Set<std::string>("client.client_id", "client-7");
    failUploads_ = true;
    LogCapture log;
    ErrorReport report;
    report << ErrorReport::StorageFile{"A.xml", "data/A.xml"} << ErrorReport::StorageFile{"B.xml", "data/B.xml"};
    ASSERT_TRUE(report.send());
    EXPECT_TRUE(filenames().empty());
    EXPECT_FALSE(postedReport().get_child_optional("filenames"));
    const std::string details = postedReport().get<std::string>("details");
    EXPECT_NE(details.find(" ----- \nCould not upload file : A.xml\n"), std::string::npos);
    EXPECT_NE(details.find(" ----- \nCould not upload file : B.xml\n"), std::string::npos);
    EXPECT_EQ(log.count("Unable to attach file to error report : "), 2);
    EXPECT_EQ(postedReport().get<std::string>("user_id"), "42");
    EXPECT_EQ(postedReport().get<std::string>("client_id"), "client-7");
}

TEST_F(ErrorReports, FailedPostReturnsFalseAndRemovesTheFolder)
{
    writeFile(dir / "data/A.xml", "a");
    service.reply("POST", "/api/v1/error_reports", Reply::Json(503, R"({"error":"busy"})"));
    LogCapture log;
    ErrorReport report;
    report << ErrorReport::StorageFile{"A.xml", "data/A.xml"};
    EXPECT_FALSE(report.send());
    EXPECT_EQ(log.count("Unexpected Server error while sending logs"), 1);
    EXPECT_FALSE(fs::exists(dir / report.folder()));

    // A copy that went missing before the send is noted in the text.
    ErrorReport gone;
    gone << ErrorReport::StorageFile{"A.xml", "data/A.xml"};
    fs::remove(dir / gone.attachments()[0].path);
    service.reply("POST", "/api/v1/error_reports", Reply::Json(201, "{}"));
    EXPECT_TRUE(gone.send());
    EXPECT_NE(postedReport().get<std::string>("details").find("Could not attach missing or empty file : A.xml"),
              std::string::npos);

    service.stop();
    ErrorReport offline;
    EXPECT_FALSE(offline.send());
    EXPECT_EQ(log.count("Network unavailable when sending logs"), 1);
}

TEST_F(ErrorReports, SettingsAreAttachedWithoutTheirSecrets)
{
    writeFile(dir / "settings.json", R"({"account":{"api_token":"tok-123","refresh_token":"ref-456","email":"e@x"},
        "security":{"proxy_password":"pw-789","ProxyPassword":"pw-000","client_secret":"cs-1","SigningKey":"sk-2",
        "authorization":"au-3","Credentials":{"user":"cr-4"}},"analytics":{"write_key":"wk-5"},
        "list":[{"token":"t-1"}],"token":null})");
    const std::string redacted = Kestrion::RedactedSettings();
    for (const std::string secret : {"tok-123", "ref-456", "pw-789", "pw-000", "t-1", "cs-1", "sk-2", "au-3", "cr-4",
                                     "wk-5"})
        EXPECT_EQ(redacted.find(secret), std::string::npos) << secret;
    const auto settings = nlohmann::json::parse(redacted);
    EXPECT_EQ(settings["account"]["email"], "e@x");
    EXPECT_EQ(settings["account"]["api_token"], "[redacted]");
    EXPECT_TRUE(settings["token"].is_null());

    std::istringstream stream(redacted);
    ErrorReport report;
    report << ErrorReport::StreamFile{"settings.json", stream};
    ASSERT_TRUE(report.send());
    EXPECT_EQ(gunzip(stored_.at("reports/error_report/settings.json")), redacted);

    // Unreadable or hostile settings are left out, not sent as they are.
    writeFile(dir / "settings.json", std::string(100, '[') + std::string(100, ']'));
    EXPECT_EQ(Kestrion::RedactedSettings(), "");
    writeFile(dir / "settings.json", R"({"password":)");
    EXPECT_EQ(Kestrion::RedactedSettings(), "");
}

TEST_F(ErrorReports, DatabaseIsCopiedOnlineFromAReadOnlySource)
{
    const fs::path db = dir / "data/reporting.db";
    fs::create_directories(db.parent_path());
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.string().c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(handle, "CREATE TABLE t(v TEXT); INSERT INTO t VALUES('one'),('two');", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(handle);
    chmod(db.string().c_str(), 0400); // opened read-write this would fail
    const auto before = fs::last_write_time(db);

    LogCapture log;
    const std::string copy = Kestrion::copy_database("data/reporting.db");
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.rfind("Temp/", 0), 0u);
    ASSERT_EQ(sqlite3_open_v2((dir / copy).string().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    int rows = 0;
    sqlite3_exec(
        handle, "SELECT count(*) FROM t",
        [](void* n, int, char** v, char**) {
            *static_cast<int*>(n) = std::atoi(v[0]);
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(handle);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(fs::last_write_time(db), before);

    EXPECT_EQ(Kestrion::copy_database("data/none.db"), "");
    writeFile(dir / "data/broken.db", "this is not a database file, it only looks like one by name");
    EXPECT_EQ(Kestrion::copy_database("data/broken.db"), "");
    EXPECT_EQ(log.count("failed to perform backup backup: "), 1);
    EXPECT_EQ(log.count("failed to open db file: "), 0);
}

TEST_F(ErrorReports, StorageReportsGoOutAsErrorReports)
{
    writeFile(dir / "data/State.xml", "damaged content");
    Kestrion::InstallStorageErrorReports();
    auto report = Kestrion::StorageReport::Create();
    report->SetClassification(Kestrion::StorageReport::SecurityError);
    report->AppendLine("The file State.xml was damaged");
    report->Attach("State.xml", "data/State.xml");
    EXPECT_TRUE(report->Send());
    Kestrion::UninstallStorageErrorReports();

    const auto posted = postedReport();
    EXPECT_EQ(posted.get<std::string>("classification"), "security_error");
    EXPECT_EQ(posted.get<std::string>("details"), "The file State.xml was damaged\n");
    EXPECT_EQ(gunzip(stored_.at("reports/error_report/State.xml")), "damaged content");

    // Not delivered: the storage keeps the file aside for the next report. That is so when the post fails, and
    // when the post went out but the file did not (the storage refused it, or the ticket was refused).
    struct Case {
        const char* name;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"post refused", [&] { service.reply("POST", "/api/v1/error_reports", Reply::Json(500, "{}")); }},
        {"storage refused", [&] { failUploads_ = true; }},
        {"ticket refused", [&] { service.reply("POST", "/api/v1/upload_ticket", Reply::Json(403, "{}")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        Kestrion::InstallStorageErrorReports();
        auto refused = Kestrion::StorageReport::Create();
        refused->Attach("State.xml", "data/State.xml");
        EXPECT_FALSE(refused->Send());
        Kestrion::UninstallStorageErrorReports();
        failUploads_ = false;
        testing_service::installServiceRoutes(service);
    }
}

TEST_F(ErrorReports, ExceptionsAreTextWithoutTheDiagnosticDump)
{
    ErrorReport report;
    try {
        BOOST_THROW_EXCEPTION(Exception::NetworkError() << Exception::tag_curl_error_message("refused"));
    } catch (const std::exception& e) {
        report.printException(e);
    }
    const std::string text = report.text();
    EXPECT_NE(text.find("Exception::NetworkError"), std::string::npos) << text;
    EXPECT_EQ(text.find("0x"), std::string::npos) << "no address of the process: " << text;
    EXPECT_EQ(text.find("Throw location"), std::string::npos) << text;
    EXPECT_EQ(text.find(".cpp("), std::string::npos) << text;
}

TEST_F(ErrorReports, StaleReportFilesAreRemovedAtStartUp)
{
    writeFile(dir / "Temp/old-report/0", "left by a report never sent");
    writeFile(dir / "Temp/old-copy", "a database copy");
    writeFile(dir / "Temp/new-report/0", "a report under way");
    const std::time_t twoDaysAgo = std::time(nullptr) - 2 * 24 * 60 * 60;
    fs::last_write_time(dir / "Temp/old-report", twoDaysAgo);
    fs::last_write_time(dir / "Temp/old-copy", twoDaysAgo);
    Kestrion::RemoveStaleReportFiles();
    EXPECT_FALSE(fs::exists(dir / "Temp/old-report"));
    EXPECT_FALSE(fs::exists(dir / "Temp/old-copy"));
    EXPECT_TRUE(fs::exists(dir / "Temp/new-report/0"));
}

} // namespace
