// The upload faults through the running backend and the service double, one row per fault: storage failures and
// unsendable records end a pass, never the loop; files stay until their own upload went up; empty success replies
// are deliveries; a failed record holds back every later queue; a note names the key its attachment was stored
// under; a refused ticket is renewed; every removal is on disk before the next request; a second process cannot
// open the profile; uploads wait for no "100 Continue"; reports carry no secrets and no diagnostic dumps.
#include "BackendHost.h"

#include "backend/BackendPrivate.h"
#include "common/ChildProcess.h"
#include "common/DataFolderPlatform.h"
#include "core/Exception.h"
#include "model/NotificationSource.h"
#include "model/ScreenData.h"
#include "model/TaskNoteData.h"
#include "model/TaskRequests.h"
#include "model/TrackedActivity.h"
#include "model/TrackingStateData.h"
#include "model/UserInfo.h"
#include "platform/Platform.h"
#include "server/Server.h"
#include "storage/Storage.h"
#include "storage/SyscallFaults.h"
#include "upload/ErrorReport.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

using namespace Kestrion;
using boost::posix_time::time_from_string;
using testing_service::RecordedRequest;
using testing_service::Reply;
namespace fs = boost::filesystem;

namespace {

const boost::posix_time::ptime kNow = time_from_string("2026-03-02 12:00:00");
const boost::posix_time::ptime kSlot = time_from_string("2026-03-02 10:00:00");
const char* const kChildData = "KESTRION_PROFILE_CHILD_DATA";
const char* const kChildProfile = "KESTRION_PROFILE_CHILD_PROFILE";

std::string gunzip(const std::string& compressed)
{
    std::istringstream in(compressed);
    boost::iostreams::filtering_istream unzip;
    unzip.push(boost::iostreams::gzip_decompressor());
    unzip.push(in);
    std::ostringstream out;
    boost::iostreams::copy(unzip, out);
    return out.str();
}

// The value of a part of a multipart form.
std::string formPart(const std::string& body, const std::string& name)
{
    const std::string mark = "name=\"" + name + "\"";
    const auto at = body.find(mark);
    if (at == std::string::npos) return "";
    const auto start = body.find("\r\n\r\n", at) + 4;
    return body.substr(start, body.find("\r\n--", start) - start);
}

std::atomic<int> flushes{0};
void countFlush(const char*) { ++flushes; }

class BackendUploadFaultTable;
struct Row {
    const char* name;
    void (*run)(BackendUploadFaultTable& test);
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class BackendUploadFaultTable : public backend_testing::RunningBackendTest, public ::testing::WithParamInterface<Row> {
public:
    using BackendTest::data;
    using BackendTest::log;
    using BackendTest::root;
    using RunningBackendTest::backend;
    using RunningBackendTest::host;

    void SetUp() override
    {
        RunningBackendTest::SetUp();
        clock.emplace(kNow, true);
        testing_service::installServiceRoutes(service());
        service().on("POST", "/api/v1/upload_ticket", [this](const RecordedRequest& request) {
            boost::property_tree::ptree body;
            std::istringstream in(request.body);
            boost::property_tree::read_json(in, body);
            const int n = ++tickets;
            const std::string prefix = body.get<std::string>("use", "?") + "/" + (renewPrefixes ? std::to_string(n) + "/" : "");
            return Reply::Json(200, R"({"url":")" + service().url() + R"(/storage/","prefix":")" + prefix +
                                        R"(","params":{"policy":"p"})" +
                                        (renewPrefixes ? R"(,"expires":"2000-01-01T00:00:00Z")"
                                                       : R"(,"expires":"2999-01-01T00:00:00Z")") +
                                        "}");
        });
        service().on("POST", "/storage/", [this](const RecordedRequest& request) {
            std::lock_guard<std::mutex> lock(mutex);
            if (request.hasHeader("Expect")) ++expectations;
            if (refuseStorage > 0) {
                --refuseStorage;
                return Reply::Text(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml");
            }
            stored[formPart(request.body, "key")] = formPart(request.body, "file");
            return Reply::Status(204);
        });
        host->signInAs(5);
    }
    void TearDown() override
    {
        storage_testing::syncObserver = nullptr;
        storage_testing::faultFolder.clear();
        service().releaseStalls();
        RunningBackendTest::TearDown();
        clock.reset();
    }

    testing_service::FakeService& service() { return host->service(); }
    Storage& storage() { return host->storage(); }
    fs::path accountFolder() { return Platform::Instance().GetStoragePath(storage().ServerQualifiedName("")); }
    void startUploads()
    {
        host->uploader().Start();
        host->uploader().TriggerUpload();
    }
    bool drained()
    {
        return backend_testing::eventually([&] { return storage().PendingCount() == 0; }, std::chrono::seconds(10));
    }
    std::vector<RecordedRequest> requestsTo(const std::string& path)
    {
        std::vector<RecordedRequest> found;
        for (const auto& r : service().requests())
            if (r.path == path) found.push_back(r);
        return found;
    }
    void put(const std::string& name, const std::string& content)
    {
        fs::create_directories((data() / name).parent_path());
        testing_support::writeFile(data() / name, content);
    }
    ScreenData screen(const std::string& name, std::size_t fullSize = 1000)
    {
        ScreenData s;
        s.project_id = 7;
        s.time_slot = kSlot;
        s.recorded_at = kSlot;
        s.key = name;
        s.thumbfilename = "screens/" + name + "_thumb.jpg";
        s.filename = "screens/" + name + ".jpg";
        put(s.thumbfilename, "thumb of " + name);
        put(s.filename, std::string(fullSize, 'f'));
        return s;
    }
    void recordBlock(int minute)
    {
        TrackedActivity block;
        block.project = 7;
        block.task = 9;
        block.start = kSlot + boost::posix_time::minutes(minute);
        block.reading.tracked = 600;
        backend().RecordActivity(block);
    }
    std::string postedDetails()
    {
        const auto posts = requestsTo("/api/v1/error_reports");
        if (posts.empty()) return "";
        boost::property_tree::ptree tree;
        std::istringstream in(posts.back().body);
        boost::property_tree::read_json(in, tree);
        return tree.get<std::string>("error_report.details", "");
    }

    std::optional<backend_testing::FixedClock> clock;
    std::mutex mutex;
    std::map<std::string, std::string> stored; // object key -> content
    std::atomic<int> tickets{0};
    std::atomic<int> refuseStorage{0};
    std::atomic<int> expectations{0};
    std::atomic<bool> renewPrefixes{false};
};

// 1. A queue file that cannot be written and a record that cannot become a request: the pass fails or the record
//    goes aside; the loop never ends, and the screenshot the server accepted is posted once.
void storageFailures(BackendUploadFaultTable& t)
{
    const fs::path held = t.accountFolder() / "FullScreenData.xml";
    fs::remove(held);
    fs::create_directories(held / "held");
    ScreenData unsendable = t.screen("broken");
    unsendable.time_slot = boost::posix_time::ptime();
    t.backend().AddScreenData(unsendable);
    t.backend().AddScreenData(t.screen("a"));
    t.startUploads();
    ASSERT_TRUE(backend_testing::eventually([&] { return t.log.count("Storage failure uploading ScreenData") > 0; }));
    // The full image goes from memory, where it is held while the folder holds the name.
    ASSERT_TRUE(t.drained());
    // The pause follows its log line.
    EXPECT_TRUE(backend_testing::eventually([&] { return !t.clock->uploadPauses().empty(); })) << "the pass paused";
    EXPECT_NE(t.host->uploader().GetStatus(), NetworkStatus::Stopped) << "the loop lives on";
    fs::remove_all(held);
    EXPECT_EQ(t.log.count("Exception occurred, ignoring"), 0);
    EXPECT_EQ(t.requestsTo("/api/v1/screens").size(), 1u) << "the accepted screenshot is never posted again";
    int images = 0;
    for (const auto& [key, content] : t.stored) images += key.rfind("screens/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(images, 2) << "its thumbnail and full image, once each";
    EXPECT_EQ(t.requestsTo("/api/v1/error_reports").size(), 1u) << "the unsendable record is reported";
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(t.accountFolder()))
        if (entry.path().filename().string().rfind("ScreenData.rejected-", 0) == 0) ++aside;
    EXPECT_EQ(aside, 0) << "its report went up with it";
}

// 2. A report posted while its attachment was refused keeps the file for the next report.
void refusedAttachmentsKeepTheirFiles(BackendUploadFaultTable& t)
{
    t.put("logs/helper_last.rpt", "helper crash");
    t.put("logs/minidump.dmp", "dump");
    t.refuseStorage = 1000;
    EXPECT_TRUE(t.backend().SendHelperErrorReport());
    EXPECT_TRUE(fs::exists(t.data() / "logs/helper_last.rpt"));
    EXPECT_TRUE(fs::exists(t.data() / "logs/minidump.dmp"));
    t.refuseStorage = 0;
    EXPECT_TRUE(t.backend().SendHelperErrorReport());
    EXPECT_FALSE(fs::exists(t.data() / "logs/helper_last.rpt"));
    EXPECT_FALSE(fs::exists(t.data() / "logs/minidump.dmp"));
}

// 3. A 204, or a 200 without a body, marked JSON is a delivery.
void emptySuccessReplies(BackendUploadFaultTable& t)
{
    t.service().reply("POST", "/api/v1/activities", Reply::Json(204, ""));
    t.service().reply("POST", "/api/v1/client/tracking_state", Reply::Json(200, ""));
    t.recordBlock(0);
    t.backend().queueTrackingState(TrackingStateData(true, 7, 9, NotificationSource::USER, kSlot));
    t.startUploads();
    ASSERT_TRUE(t.drained());
    EXPECT_EQ(t.requestsTo("/api/v1/activities").size(), 1u) << "posted once";
    EXPECT_EQ(t.requestsTo("/api/v1/client/tracking_state").size(), 1u);
    EXPECT_TRUE(t.clock->uploadPauses().empty());
}

// 4. A refused block holds back the task's completion: the server sees the tracked time first.
void failedRecordHoldsBackLaterQueues(BackendUploadFaultTable& t)
{
    std::atomic<int> attempts{0};
    t.service().on("POST", "/api/v1/activities", [&attempts](const RecordedRequest&) {
        return ++attempts == 1 ? Reply::Json(422, R"({"error":"later"})") : Reply::Json(201, "{}");
    });
    t.recordBlock(0);
    t.backend().addTaskComplete(TaskComplete{7});
    t.startUploads();
    ASSERT_TRUE(t.drained());
    std::vector<std::string> order;
    for (const auto& r : t.service().requests())
        if (r.path == "/api/v1/activities" || r.path == "/api/v1/tasks/7/complete") order.push_back(r.path);
    EXPECT_EQ(order, (std::vector<std::string>{"/api/v1/activities", "/api/v1/activities", "/api/v1/tasks/7/complete"}));
}

// 5. The retry of a note names the key its attachment went up under, though the ticket was renewed.
void noteAttachmentKeepsItsKey(BackendUploadFaultTable& t)
{
    t.renewPrefixes = true;
    t.put("attachments/photo.jpg", "photo");
    std::atomic<int> posts{0};
    t.service().on("POST", "/api/v1/tasks/7/notes", [&posts](const RecordedRequest&) {
        return ++posts == 1 ? Reply::Json(500, "{}") : Reply::Json(201, "{}");
    });
    t.storage().Add(TaskNoteData(7, kSlot, "see photo",
                                 {TaskNoteAttachment{"attachments/missing.jpg", "missing.jpg", ""},
                                  TaskNoteAttachment{"attachments/photo.jpg", "photo.jpg", ""}}));
    t.startUploads();
    ASSERT_TRUE(t.drained());
    ASSERT_EQ(t.stored.size(), 1u);
    const std::string storedKey = t.stored.begin()->first;
    boost::property_tree::ptree note;
    std::istringstream in(t.requestsTo("/api/v1/tasks/7/notes").back().body);
    boost::property_tree::read_json(in, note);
    std::string named;
    for (const auto& [key, attachment] : note.get_child("task_note.attachments"))
        if (attachment.get<std::string>("filename", "") == "photo.jpg") named = attachment.get<std::string>("path", "");
    EXPECT_EQ(named, storedKey);
}

// 6. A storage refusal drops the ticket, though it has not expired: the retry asks for a new one.
void refusedTicketIsRenewed(BackendUploadFaultTable& t)
{
    t.refuseStorage = 1;
    t.backend().AddScreenData(t.screen("a"));
    t.startUploads();
    ASSERT_TRUE(t.drained());
    EXPECT_EQ(t.tickets.load(), 2);
    EXPECT_EQ(t.stored.size(), 2u);
}

// 7. Every removal is flushed before the next request leaves, so a power cut repeats at most the record in flight.
void removalsAreDurableBeforeTheNextRequest(BackendUploadFaultTable& t)
{
    std::mutex mutex;
    std::vector<int> flushesAtRequest;
    t.service().on("POST", "/api/v1/activities", [&](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mutex);
        flushesAtRequest.push_back(flushes.load());
        return Reply::Json(201, "{}");
    });
    for (int i = 0; i < 6; ++i) t.recordBlock(10 * i);
    storage_testing::faultFolder = t.accountFolder().string();
    storage_testing::syncObserver = &countFlush;
    t.startUploads();
    ASSERT_TRUE(t.drained());
    t.host->uploader().Stop(true);
    storage_testing::syncObserver = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(flushesAtRequest.size(), 6u);
    for (std::size_t i = 1; i < flushesAtRequest.size(); ++i)
        EXPECT_GT(flushesAtRequest[i], flushesAtRequest[i - 1]) << "request " << i + 1;
}

// 8. A second process on the signed-in profile is refused, and the first loses nothing.
void secondProcessIsRefused(BackendUploadFaultTable& t)
{
    for (int i = 0; i < 3; ++i) t.recordBlock(10 * i);
    testing_support::ChildProcess child(
        {testing_support::selfExecutable().string(), "--gtest_filter=BackendProfileChild.Open"}, t.root / "child.out",
        {std::string(kChildData) + "=" + t.data().string(),
         std::string(kChildProfile) + "=" + t.storage().ServerQualifiedName("")});
    EXPECT_EQ(child.waitExit(std::chrono::seconds(60)), 10) << testing_support::readFile(t.root / "child.out");
    t.startUploads();
    ASSERT_TRUE(t.drained());
    EXPECT_EQ(t.requestsTo("/api/v1/activities").size(), 3u) << "every block of the first process went";
}

// 9. Uploads send no "Expect: 100-continue", so none waits a second for an answer that never comes.
void uploadsExpectNothing(BackendUploadFaultTable& t)
{
    t.backend().AddScreenData(t.screen("large", 2 << 20));
    t.startUploads();
    ASSERT_TRUE(t.drained());
    EXPECT_EQ(t.stored.size(), 2u);
    EXPECT_EQ(t.expectations.load(), 0);
}

// 10. Reports carry no secret of the settings and no diagnostic dump; stale report folders go at start-up.
void reportHygiene(BackendUploadFaultTable& t)
{
    t.put("settings.json", R"({"client":{"client_secret":"cs-1","SigningKey":"sk-2"},"auth":"au-3"})");
    ErrorReport report(ErrorReport::send_logs);
    EXPECT_TRUE(t.backend().SendErrorReport(report));
    std::string settings;
    for (const auto& [key, content] : t.stored)
        if (key.size() >= 13 && key.compare(key.size() - 13, 13, "settings.json") == 0) settings = gunzip(content);
    ASSERT_FALSE(settings.empty());
    for (const char* secret : {"cs-1", "sk-2", "au-3"}) EXPECT_EQ(settings.find(secret), std::string::npos) << secret;

    t.put("logs/helper_last.rpt", "helper crash");
    t.refuseStorage = 1000;
    EXPECT_TRUE(t.backend().SendHelperErrorReport());
    t.refuseStorage = 0;
    const std::string details = t.postedDetails();
    EXPECT_NE(details.find("Could not upload file : helper_last.rpt"), std::string::npos) << details;
    EXPECT_EQ(details.find("Throw location"), std::string::npos) << details;
    EXPECT_EQ(details.find("0x"), std::string::npos) << details;

    t.host->shutdown();
    t.put("Temp/left-behind/0", "a report never sent");
    fs::last_write_time(t.data() / "Temp/left-behind", std::time(nullptr) - 2 * 24 * 60 * 60);
    t.host->start();
    EXPECT_FALSE(fs::exists(t.data() / "Temp/left-behind"));
}

const Row kRows[] = {
    {"StorageFailuresEndAPassNotTheLoop", &storageFailures},
    {"RefusedAttachmentsKeepTheirFiles", &refusedAttachmentsKeepTheirFiles},
    {"EmptySuccessRepliesAreDeliveries", &emptySuccessReplies},
    {"AFailedRecordHoldsBackLaterQueues", &failedRecordHoldsBackLaterQueues},
    {"ANoteAttachmentKeepsTheKeyItWasStoredUnder", &noteAttachmentKeepsItsKey},
    {"ARefusedTicketIsRenewed", &refusedTicketIsRenewed},
    {"RemovalsAreDurableBeforeTheNextRequest", &removalsAreDurableBeforeTheNextRequest},
    {"ASecondProcessOnTheProfileIsRefused", &secondProcessIsRefused},
    {"UploadsExpectNoInterimAnswer", &uploadsExpectNothing},
    {"ReportsCarryNoSecretsDumpsOrStaleFolders", &reportHygiene},
};

TEST_P(BackendUploadFaultTable, Mended) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Faults, BackendUploadFaultTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// The second process of row 8: opens the profile folder the first one holds.
TEST(BackendProfileChild, Open)
{
    const char* data = std::getenv(kChildData);
    const char* profile = std::getenv(kChildProfile);
    if (data == nullptr || profile == nullptr) GTEST_SKIP() << "run by the fault table";
    testing_support::DataFolderPlatform platform(data);
    // "data/<server>/<profile>/"
    const std::string folder = profile;
    const std::string server = folder.substr(5, folder.find('/', 5) - 5);
    Storage store;
    store.selectServerFolder(server);
    UserInfo user;
    user.user_id = 5;
    try {
        store.InitializeForUser(user);
    } catch (const std::exception&) { // the profile is in use
        std::_Exit(10);
    }
    std::_Exit(0);
}

} // namespace
