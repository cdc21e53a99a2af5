// The transmission of each record type through the real server client to the test double: endpoints and
// bodies, what goes back to the backend, screenshots with their keys, hash check and recompression, and task
// note attachments through object storage.
#include "upload/RecordTransmission.h"

#include "upload/NetworkUploader.h"

#include "UploadTestSupport.h"
#include "common/LogCapture.h"
#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Exception.h"
#include "model/TrackedActivity.h"
#include "providers/ImageHandling.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "storage/StorageReport.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <atomic>
#include <map>
#include <tuple>
#include <random>
#include <regex>

namespace {

using namespace Kestrion;
using namespace upload_testing;
using boost::posix_time::time_from_string;
using testing_service::RecordedRequest;
using testing_service::Reply;
using testing_support::LogCapture;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = boost::filesystem;
using ptree = boost::property_tree::ptree;

const boost::posix_time::ptime kSlot = time_from_string("2026-02-02 09:00:00"); // week 05, Sunday first

ptree json(const std::string& text)
{
    ptree tree;
    std::istringstream in(text);
    boost::property_tree::read_json(in, tree);
    return tree;
}

// The form fields of a multipart body, by name (the file part as "file").
std::map<std::string, std::string> formFields(const std::string& body)
{
    std::map<std::string, std::string> fields;
    static const std::regex part("name=\"([^\"]+)\"[^\\r]*\\r\\n(?:[^\\r]+\\r\\n)*\\r\\n");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), part); it != std::sregex_iterator(); ++it) {
        const auto start = static_cast<std::size_t>(it->position() + it->length());
        const auto end = body.find("\r\n--", start);
        fields[(*it)[1]] = body.substr(start, end - start);
    }
    return fields;
}

// A noisy JPEG, hard to compress.
std::string noisyJpeg(const fs::path& file, int size, int quality)
{
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 3);
    std::mt19937 random(7);
    for (auto& p : pixels) p = static_cast<unsigned char>(random());
    ImageHandling::ImageData data{pixels.data(), static_cast<uint16_t>(size), static_cast<uint16_t>(size), size * 3, 0,
                                  false};
    ImageHandling::Image(data).saveJpeg(file.wstring(), quality);
    return testing_support::readFile(file);
}

class CapturedReport : public StorageReport {
public:
    CapturedReport(std::vector<std::string>& sent, const std::atomic<bool>& delivered)
        : sent_(sent), delivered_(delivered)
    {}
    void SetClassification(int classification) override { text_ += "class " + std::to_string(classification) + "\n"; }
    void AppendLine(const std::string& text) override { text_ += text + "\n"; }
    void Attach(const std::string& displayName, const std::string& storageName) override
    {
        const fs::path file = Platform::Instance().GetStoragePath(storageName);
        text_ += "attach " + displayName + " " + std::to_string(fs::exists(file) ? fs::file_size(file) : 0) + "\n";
    }
    bool Send() override
    {
        sent_.push_back(text_);
        return delivered_;
    }

private:
    std::vector<std::string>& sent_;
    const std::atomic<bool>& delivered_;
    std::string text_;
};

class TransmissionTest : public ::testing::Test {
protected:
    TransmissionTest() : keys("XDG_CONFIG_HOME", (dir / "userkeys").string()), platform(dir.path())
    {
        Configuration::Initialize(dir.path());
        NetworkAccess::Initialize();
        testing_service::installServiceRoutes(service);
        server.SetEndpoint(service.apiUrl());
        server.setApiToken(ApiToken("user-token"));
        service.on("POST", "/api/v1/upload_ticket", [this](const RecordedRequest& request) {
            ++tickets;
            if (malformedTickets > 0) {
                --malformedTickets;
                return Reply::Json(200, R"({"url":")" + service.url() + R"(/storage/","prefix":"p/"})"); // no params
            }
            const std::string use = json(request.body).get<std::string>("use");
            return Reply::Json(200,
                               R"({"url":")" + service.url() + "/storage/" + use + R"(/","prefix":")" + use + "/" +
                                   renewedPrefix + R"(","max_size":")" + std::to_string(maxSize) +
                                   R"(","params":{"policy":"p"})" +
                                   (expires.empty() ? "" : R"(,"expires":")" + expires + "\"") + "}");
        });
        for (const char* area : {"/storage/screens/", "/storage/task_attachments/"})
            service.on("POST", area, [this](const RecordedRequest& request) {
                const auto fields = formFields(request.body);
                if (request.hasHeader("Expect")) ++expectations;
                if (refuseStorage > 0) {
                    --refuseStorage;
                    return Reply::Text(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml");
                }
                stored[fields.count("key") ? fields.at("key") : "?"] = fields.count("file") ? fields.at("file") : "";
                return storageReply;
            });
        StorageReport::SetMaker([this] { return std::make_unique<CapturedReport>(reports, reportsDelivered); });
    }
    ~TransmissionTest() override { StorageReport::SetMaker(nullptr); }

    std::vector<RecordedRequest> requestsTo(const std::string& path) const
    {
        std::vector<RecordedRequest> found;
        for (const auto& r : service.requests())
            if (r.path == path) found.push_back(r);
        return found;
    }
    void put(const std::string& name, const std::string& content)
    {
        fs::create_directories((dir / name).parent_path());
        writeFile(dir / name, content);
    }
    ScreenData screenRecord(const std::string& thumbContent, const std::string& fullContent)
    {
        ScreenData s;
        s.project_id = 123;
        s.time_slot = kSlot;
        s.recorded_at = kSlot + boost::posix_time::seconds(42);
        s.screen = ScreenInfo{1, 1920, 1080, -1920, 0};
        s.key = "k-1";
        s.thumbfilename = "screens/a_thumb.jpg";
        s.filename = "screens/a.jpg";
        put(s.thumbfilename, thumbContent);
        put(s.filename, fullContent);
        s.sha1_thumb = Utility::Sha1Hex(thumbContent);
        s.sha1_origin = Utility::Sha1Hex(fullContent);
        return s;
    }
    std::string baseKey(const ScreenData& s) const
    {
        const std::string directory = "2026/05/123";
        return directory + "/" + Utility::Sha1Hex(directory + "2026-02-02T09:00:00Z" + s.key) + "/1";
    }

    TempDir dir;
    ScopedEnv keys;
    UploadTestPlatform platform;
    testing_service::FakeService service;
    Server server;
    FakeBackend backend;
    LogCapture log;
    int tickets = 0;
    int64_t maxSize = 0;
    std::string renewedPrefix; // after the area's prefix in the tickets handed out
    std::string expires; // of the tickets handed out; none: renewed before every use
    int refuseStorage = 0; // uploads the storage refuses with 403 first
    int expectations = 0; // uploads that asked for "100 Continue"
    Reply storageReply = Reply::Status(204);
    std::map<std::string, std::string> stored; // object key -> content
    std::vector<std::string> reports;
    std::atomic<bool> reportsDelivered{true};
    std::atomic<int> malformedTickets{0}; // ticket replies without their "params" first
    int asideFiles(Storage& store, const std::string& queue) const
    {
        int files = 0;
        for (const auto& entry : fs::directory_iterator(dir / store.ServerQualifiedName("")))
            if (entry.path().filename().string().rfind(queue + ".rejected-", 0) == 0 &&
                entry.path().extension() == ".xml")
                ++files;
        return files;
    }
};

// A block as the Windows grabber fills it (no id; the program file and the product name): notepad 30 s, the
// browser 20 s, notepad 10 s. Its summary, as the backend queues it, goes out as two applications.
TEST_F(TransmissionTest, TheApplicationsOfAWindowsBlockGoOutPerProgramFile)
{
    TrackedActivity block;
    block.project = 5;
    block.start = kSlot;
    block.reading.tracked = 60;
    const auto run = [](const char* name, const char* binary, uint16_t activation, uint16_t tracked) {
        Activity::Application a;
        a.name = name;
        a.binary = binary;
        a.activation = activation;
        a.tracked = tracked;
        return a;
    };
    block.applications = {run("Notepad", "C:\\Windows\\notepad.exe", 0, 30),
                          run("Browser", "C:\\Browser\\browser.exe", 30, 20),
                          run("Notepad", "C:\\Windows\\notepad.exe", 50, 10)};
    RecordTransmission t(server);
    service.clearRequests();
    ASSERT_NO_THROW(t.Transmit(ApplicationData(5, 0, kSlot, block.applicationSummary())));
    ASSERT_EQ(service.requestCount(), 1u);
    EXPECT_EQ(service.last().path, "/api/v1/activities/applications");
    std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> sent;
    const ptree body = json(service.last().body);
    for (const auto& [key, entry] : body.get_child("activity.applications"))
        sent.emplace_back(entry.get<std::string>("id", "<none>"), entry.get<std::string>("name", ""),
                          entry.get<std::string>("binary", ""), entry.get<std::string>("tracked", ""),
                          entry.get<std::string>("activations", ""));
    using E = std::tuple<std::string, std::string, std::string, std::string, std::string>;
    EXPECT_EQ(sent, (std::vector<E>{{"<none>", "Browser", "C:\\Browser\\browser.exe", "20", "1"},
                                    {"<none>", "Notepad", "C:\\Windows\\notepad.exe", "40", "2"}}));
}

TEST_F(TransmissionTest, EachRecordGoesToItsEndpoint)
{
    RecordTransmission t(server);
    LocationData enter(5, 9, kSlot, kSlot, 1.5f, 2.5f, 10.f, 3, LocationSiteEnter);
    LocationData passive(77, kSlot, kSlot, 1.5f, 2.5f, 10.f, LocationPassiveExit);
    ActivityData work(5, 9, kSlot, Activity::Reading{300, 10, 20, 30, 4});
    ActivityData rest(5, 0, 11, true, kSlot, kSlot, Activity::Reading{120, 10, 20, 30, 0});
    TrackingFeatureState feature;
    feature.feature = Platform::FEATURE_SCREENSHOTS;
    struct Case {
        const char* name;
        std::function<void()> transmit;
        const char* path;
        const char* member; // one member of the body and its value
        const char* value;
    };
    const Case cases[] = {
        {"work block", [&] { t.Transmit(work); }, "/api/v1/activities", "activity.keyboard", "20"},
        {"break block", [&] { t.Transmit(rest); }, "/api/v1/activities", "activity.work_break_policy_id", "11"},
        {"break counters", [&] { t.Transmit(rest); }, "/api/v1/activities", "activity.keyboard", "0"},
        {"activity source", [&] { t.Transmit(work); }, "/api/v1/activities", "activity.source", "desktop"},
        {"applications", [&] { t.Transmit(ApplicationData(5, 0, kSlot, {})); }, "/api/v1/activities/applications",
         "activity.platform", "Windows"},
        {"note", [&] { t.Transmit(NoteData(5, 0, kSlot, kSlot, "hello")); }, "/api/v1/notes", "note.description",
         "hello"},
        {"location", [&] { t.Transmit(enter); }, "/api/v1/locations", "location.event", "enter"},
        {"passive location", [&] { t.Transmit(passive); }, "/api/v1/locations/passive", "location.event", "exit"},
        {"tracking state", [&] { t.Transmit(TrackingStateData(true, 5, 0, NotificationSource::USER, kSlot)); },
         "/api/v1/client/tracking_state", "project_id", "5"},
        {"tracking feature", [&] { t.Transmit(feature); }, "/api/v1/client/settings", "screenshots.enabled", "false"},
        {"location feature", [&] { t.Transmit(LocationFeatureState()); }, "/api/v1/client/settings",
         "location.precise_enabled", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        ASSERT_NO_THROW(c.transmit());
        ASSERT_EQ(service.requestCount(), 1u);
        EXPECT_EQ(service.last().path, c.path);
        EXPECT_EQ(json(service.last().body).get<std::string>(c.member, "<absent>"), c.value);
    }
    EXPECT_EQ(backend.calls(),
              (std::vector<std::string>{"ApplyActivity(ActivityData:5,1)", "ApplyActivity(ActivityData:5,1)",
                                        "ApplyActivity(ActivityData:5,1)", "ApplyActivity(ActivityData:5,1)"}))
        << "every accepted block goes back to the totals";
}

TEST_F(TransmissionTest, RefusedActivityIsTakenOffTheTotalsOnlyWhenTheLoopDropsIt)
{
    RecordTransmission t(server);
    struct Case {
        Reply reply;
        bool rejected;
    };
    const Case cases[] = {
        {Reply::Json(422, R"({"discard_request":true})"), true},
        {Reply::Json(401, R"({"discard_request":true})"), false},
        {Reply::Json(500, "{}"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.status);
        backend.clearCalls();
        service.reply("POST", "/api/v1/activities", c.reply);
        EXPECT_THROW(t.Transmit(ActivityData(5, 0, kSlot, Activity::Reading{60, 0, 0, 0, 0})), Exception::ServerError);
        EXPECT_EQ(backend.calls(),
                  c.rejected ? std::vector<std::string>{"ApplyActivity(ActivityData:5,2)"}
                             : std::vector<std::string>{});
    }
}

TEST_F(TransmissionTest, TaskChangesSettleTheTaskAndA400DiscardEndsThem)
{
    RecordTransmission t(server);
    t.Transmit(TaskComplete{7});
    t.Transmit(TaskDelete{7});
    EXPECT_EQ(backend.calls(), (std::vector<std::string>{"TaskCompleted(7,7)", "TaskDeleted(7,0)"}));

    backend.clearCalls();
    service.reply("POST", "/api/v1/tasks/7/complete", Reply::Json(400, R"({"discard_request":true})"));
    EXPECT_NO_THROW(t.Transmit(TaskComplete{7})) << "the loop removes the record without a discard line";
    service.reply("DELETE", "/api/v1/tasks/7", Reply::Json(400, R"({"discard_request":true})"));
    EXPECT_NO_THROW(t.Transmit(TaskDelete{7}));
    EXPECT_EQ(backend.calls(), (std::vector<std::string>{"TaskCompleted(7,0,error)", "TaskDeleted(7,0,error)"}));

    backend.clearCalls();
    service.reply("POST", "/api/v1/tasks/7/complete", Reply::Json(400, "{}"));
    EXPECT_THROW(t.Transmit(TaskComplete{7}), Exception::BadRequestError) << "kept and retried";
    service.reply("POST", "/api/v1/tasks/7/complete", Reply::Json(409, R"({"discard_request":true})"));
    EXPECT_THROW(t.Transmit(TaskComplete{7}), Exception::ConflictError) << "the loop discards it alone";
    EXPECT_TRUE(backend.calls().empty());
}

TEST_F(TransmissionTest, ScreenshotGoesUpUnderItsKeyAndTheThumbnailPostsTheScreen)
{
    RecordTransmission t(server);
    const ScreenData s = screenRecord("thumb-bytes", "full-bytes");
    t.Transmit(s);
    const std::string key = baseKey(s);
    EXPECT_TRUE(std::regex_match(key, std::regex("2026/05/123/[0-9a-f]{40}/1")));
    ASSERT_EQ(stored.count("screens/" + key + "_thumb.jpg"), 1u);
    EXPECT_EQ(stored["screens/" + key + "_thumb.jpg"], "thumb-bytes");
    const auto screens = requestsTo("/api/v1/screens");
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(json(screens[0].body).get<std::string>("screen.base_name"), "screens/" + key);
    EXPECT_EQ(json(screens[0].body).get<std::string>("screen.offset_x"), "-1920");

    t.Transmit(FullScreenData(s));
    EXPECT_EQ(stored["screens/" + key + ".jpg"], "full-bytes");
    EXPECT_EQ(requestsTo("/api/v1/screens").size(), 1u) << "the full image posts no screen record";
    EXPECT_EQ(tickets, 1) << "one ticket for both";

    // Objects already in storage are not sent again; the thumbnail's screen record still is.
    stored.clear();
    service.reply("HEAD", "/storage/screens/screens/" + key + "_thumb.jpg", Reply::Text(200, ""));
    service.reply("HEAD", "/storage/screens/screens/" + key + ".jpg", Reply::Text(200, ""));
    t.Transmit(s);
    t.Transmit(FullScreenData(s));
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(requestsTo("/api/v1/screens").size(), 2u);
    EXPECT_EQ(log.count("Already uploaded : " + key + "_thumb.jpg"), 1);
}

TEST_F(TransmissionTest, ScreenshotsThatCannotGoUpAreGivenUp)
{
    RecordTransmission t(server);
    struct Case {
        const char* name;
        std::function<void(ScreenData&)> spoil;
        const char* line;
    };
    const Case cases[] = {
        {"missing file", [](ScreenData& s) { s.thumbfilename = "screens/none.jpg"; },
         "Dropped the screenshot whose file is missing : screens/none.jpg"},
        {"empty file", [&](ScreenData& s) { put(s.thumbfilename, ""); },
         "Dropped the screenshot whose file is empty : screens/a_thumb.jpg"},
        {"altered file", [&](ScreenData& s) { put(s.thumbfilename, "changed"); },
         "(ALTERED_SCREENSHOT) Incorrect hash for image: screens/a_thumb.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenData s = screenRecord("thumb-bytes", "full-bytes");
        c.spoil(s);
        service.clearRequests();
        EXPECT_NO_THROW(t.Transmit(s)) << "given up: the loop removes the record";
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_TRUE(requestsTo("/api/v1/screens").empty());
        EXPECT_TRUE(stored.empty());
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports[0],
                                 std::regex("class 6\nattach ScreenData\\.xml [1-9][0-9]*\n"
                                            "attach thumb\\.jpg 7\nScreenshot hash mismatch \\(modified\\)\n")))
        << reports[0];

    // The full image passes its own test; records without hashes pass whenever the file reads.
    ScreenData s = screenRecord("thumb-bytes", "full-bytes");
    s.sha1_thumb.clear();
    s.sha1_origin.clear();
    t.Transmit(s);
    t.Transmit(FullScreenData(s));
    EXPECT_EQ(stored.size(), 2u);
}

TEST_F(TransmissionTest, ScreenshotsOverTheLimitAreRecompressedOrDiscarded)
{
    RecordTransmission t(server);
    const std::string image = noisyJpeg(dir / "source.jpg", 64, 100);
    ScreenData s = screenRecord(image, image);

    maxSize = static_cast<int64_t>(image.size());
    t.Transmit(s);
    EXPECT_EQ(stored["screens/" + baseKey(s) + "_thumb.jpg"], image) << "a file of exactly the limit goes as it is";

    RecordTransmission limited(server);
    maxSize = static_cast<int64_t>(image.size()) / 2;
    stored.clear();
    limited.Transmit(FullScreenData(s));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_LT(static_cast<int64_t>(stored.begin()->second.size()), maxSize);
    EXPECT_EQ(log.count("(SCREENSHOT_RECOMPRESSED) Reduced screenshot quality to "), 1);

    RecordTransmission tiny(server);
    maxSize = 100;
    stored.clear();
    service.clearRequests();
    tiny.Transmit(s);
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(requestsTo("/api/v1/screens").empty());
    EXPECT_EQ(log.count("(SCREENSHOT_DISCARDED) Could not upload screenshot file due to size limit: "
                        "screens/a_thumb.jpg(" +
                        std::to_string(image.size()) + ")"),
              1);
    EXPECT_TRUE(fs::is_empty(dir / "Temp")) << "no temporary file remains";
}

TEST_F(TransmissionTest, NoteAttachmentsGoUpOnceAndFailuresTravelAsErrorCodes)
{
    RecordTransmission t(server);
    put("attachments/photo.jpg", "photo");
    put("attachments/large.jpg", std::string(200, 'x'));
    maxSize = 100;
    expires = "2000-01-01T00:00:00Z"; // every use renews the ticket
    TaskNoteData note(7, kSlot, "see photo",
                      {TaskNoteAttachment{"attachments/missing.jpg", "missing.jpg", ""},
                       TaskNoteAttachment{"attachments/photo.jpg", "photo.jpg", ""},
                       TaskNoteAttachment{"attachments/large.jpg", "large.jpg", ""}});
    service.reply("POST", "/api/v1/tasks/7/notes", Reply::Json(500, "{}"));
    EXPECT_THROW(t.Transmit(note), Exception::InternalServerError);
    ASSERT_EQ(stored.size(), 1u);
    const std::string key = stored.begin()->first;
    EXPECT_TRUE(std::regex_match(key, std::regex("task_attachments/[0-9a-f]{40}/photo\\.jpg"))) << key;

    // The retry runs on a renewed ticket with another prefix: the note still names where the photo was stored.
    renewedPrefix = "renewed/";
    service.reply("POST", "/api/v1/tasks/7/notes", Reply::Json(201, "{}"));
    stored.clear();
    t.Transmit(note);
    EXPECT_TRUE(stored.empty()) << "the retry does not upload the attachment again";
    const auto posted = json(requestsTo("/api/v1/tasks/7/notes").back().body);
    std::vector<std::tuple<std::string, std::string, std::string>> attachments;
    for (const auto& [name, a] : posted.get_child("task_note.attachments"))
        attachments.emplace_back(a.get<std::string>("path", ""), a.get<std::string>("error", ""),
                                 a.get<std::string>("filename", ""));
    EXPECT_EQ(attachments,
              (std::vector<std::tuple<std::string, std::string, std::string>>{
                  {"", "cant_open", "missing.jpg"}, {key, "", "photo.jpg"}, {"", "size_limit", "large.jpg"}}));
    EXPECT_EQ(log.count("Could not open attachment file : attachments/missing.jpg"), 2);
}

TEST_F(TransmissionTest, AStorageRefusalDropsTheTicketAndTheRetryAsksForANewOne)
{
    RecordTransmission t(server);
    put("attachments/photo.jpg", "photo");
    expires = "2999-01-01T00:00:00Z";
    TaskNoteData note(7, kSlot, "see photo", {TaskNoteAttachment{"attachments/photo.jpg", "photo.jpg", ""}});
    refuseStorage = 1;
    EXPECT_THROW(t.Transmit(note), Exception::ConflictError);
    EXPECT_EQ(tickets, 1);
    t.Transmit(note);
    EXPECT_EQ(tickets, 2) << "the refused ticket is not used again, though it has not expired";
    EXPECT_EQ(stored.size(), 1u);
    t.Transmit(TaskNoteData(7, kSlot, "another", {}));
    EXPECT_EQ(tickets, 2) << "a ticket that works serves until its expiry";
}

TEST_F(TransmissionTest, EmptySuccessRepliesAreDeliveriesWhateverTheirMediaType)
{
    Storage store;
    openProfile(store);
    // The storage answers 204 with a JSON media type and refuses HEAD; the API answers 204 and 200 without bodies.
    storageReply = Reply::Json(204, "");
    const ScreenData shot = screenRecord("thumb-bytes", "full-bytes");
    for (const std::string& key : {baseKey(shot) + "_thumb.jpg", baseKey(shot) + ".jpg"})
        service.reply("HEAD", "/storage/screens/screens/" + key, Reply::Status(403));
    service.reply("POST", "/api/v1/screens", Reply::Json(204, ""));
    service.reply("POST", "/api/v1/activities", Reply::Json(200, ""));
    store.Add(ActivityData(5, 0, kSlot, Activity::Reading{300, 1, 2, 3, 0}));
    store.Add(shot);

    WorkScheduler scheduler;
    SleepRecorder sleeps;
    NetworkUploader uploader(scheduler, store, std::make_unique<RecordTransmission>(server));
    uploader.Start();
    uploader.TriggerUpload();
    ASSERT_TRUE(eventually([&] { return store.PendingCount() == 0; }, std::chrono::seconds(5)));
    uploader.Stop(true);
    EXPECT_EQ(requestsTo("/api/v1/activities").size(), 1u) << "the accepted block is posted once";
    EXPECT_EQ(requestsTo("/storage/screens/").size(), 2u) << "each image is stored once";
    EXPECT_TRUE(sleeps.pauses().empty());
}

TEST_F(TransmissionTest, UploadsSendNoExpectationAndWaitForNone)
{
    RecordTransmission t(server);
    const ScreenData shot = screenRecord(std::string(64 << 10, 't'), std::string(2 << 20, 'f'));
    t.Transmit(shot);
    t.Transmit(FullScreenData(shot));
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(expectations, 0);
    for (const auto& request : service.requests()) EXPECT_FALSE(request.hasHeader("Expect")) << request.path;
}

// A record that cannot become a request (here a screenshot without a time slot, which names no storage week)
// is set aside and reported; the loop goes on with the next record and the next pass. Its file stays until a
// report about it is delivered.
TEST_F(TransmissionTest, ARecordThatCannotBecomeARequestIsSetAsideAndTheLoopGoesOn)
{
    Storage store;
    openProfile(store);
    ScreenData broken = screenRecord("thumb-bytes", "full-bytes");
    broken.time_slot = boost::posix_time::ptime();
    store.Add(broken);
    store.Add(screenRecord("thumb-bytes", "full-bytes"));
    store.Add(NoteData(5, 0, kSlot, kSlot, "after"));

    reportsDelivered = false;
    WorkScheduler scheduler;
    NetworkUploader uploader(scheduler, store, std::make_unique<RecordTransmission>(server));
    uploader.Start();
    uploader.TriggerUpload();
    ASSERT_TRUE(eventually([&] { return store.PendingCount() == 0; }, std::chrono::seconds(5)));
    EXPECT_NE(uploader.GetStatus(), NetworkStatus::Stopped);
    EXPECT_EQ(requestsTo("/api/v1/screens").size(), 1u) << "the good screenshot went";
    EXPECT_EQ(log.count("Exception occurred, ignoring"), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("could not be sent and was set aside"), std::string::npos) << reports[0];
    EXPECT_EQ(asideFiles(store, "ScreenData"), 1) << "undelivered: the record is kept beside its queue";

    // A later pass is not stopped by another one either; a delivered report takes its file away.
    reportsDelivered = true;
    store.Add(broken);
    store.Add(NoteData(5, 0, kSlot, kSlot, "later"));
    uploader.TriggerUpload();
    ASSERT_TRUE(eventually([&] { return store.PendingCount() == 0; }, std::chrono::seconds(5)));
    uploader.Stop(true);
    EXPECT_EQ(requestsTo("/api/v1/notes").size(), 2u);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(asideFiles(store, "ScreenData"), 1) << "only the undelivered one stays";
}

// A ticket reply the client cannot read is the server's fault, not the records': nothing is set aside, the
// pass fails and the next one delivers both.
TEST_F(TransmissionTest, AnUnreadableTicketReplyFailsThePassAndSetsNothingAside)
{
    Storage store;
    openProfile(store);
    put("attachments/photo.jpg", "photo");
    store.Add(TaskNoteData(7, kSlot, "see photo", {TaskNoteAttachment{"attachments/photo.jpg", "photo.jpg", ""}}));
    store.Add(screenRecord("thumb-bytes", "full-bytes"));
    malformedTickets = 1000;

    WorkScheduler scheduler;
    SleepRecorder sleeps;
    sleeps.hold = true;
    NetworkUploader uploader(scheduler, store, std::make_unique<RecordTransmission>(server));
    uploader.Start();
    uploader.TriggerUpload();
    ASSERT_TRUE(
        eventually([&] { return !sleeps.pauses().empty() || store.PendingCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(store.pending<TaskNoteData>().size(), 1u) << "the note stays queued";
    EXPECT_EQ(store.pending<ScreenData>().size(), 1u);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(asideFiles(store, "TaskNoteData") + asideFiles(store, "ScreenData"), 0);

    malformedTickets = 0;
    sleeps.hold = false;
    ASSERT_TRUE(eventually([&] { return store.PendingCount() == 0; }, std::chrono::seconds(10)));
    uploader.Stop(true);
    EXPECT_EQ(requestsTo("/api/v1/tasks/7/notes").size(), 1u);
    EXPECT_EQ(requestsTo("/api/v1/screens").size(), 1u);
    EXPECT_TRUE(reports.empty());
}

// Every record type through the loop and the real client, in the queues' fixed order.
TEST_F(TransmissionTest, EveryRecordTypeTravelsThroughTheLoopInItsQueueOrder)
{
    Storage store;
    openProfile(store);
    const ScreenData shot = screenRecord("thumb-bytes", "full-bytes");
    store.Add(shot);
    store.Add(LocationData(5, 0, kSlot, kSlot, 1.f, 2.f, 3.f, 0, LocationMoveWhileTracking));
    store.Append(NoteData(5, 0, kSlot, kSlot, "note"));
    store.Append(TaskNoteData(7, kSlot, "task note", {}));
    store.Add(UrlData(5, 0, kSlot, {}));
    store.Add(ApplicationData(5, 0, kSlot, {}));
    store.Add(TaskDelete{7});
    store.Add(TaskComplete{7});
    store.Add(ActivityData(5, 0, kSlot, Activity::Reading{300, 1, 2, 3, 0}));
    TrackingFeatureState feature;
    feature.feature = Platform::FEATURE_INPUT;
    store.Add(feature);
    store.Add(LocationFeatureState());
    store.Add(TrackingStateData(true, 5, 0, NotificationSource::USER, kSlot));

    WorkScheduler scheduler;
    NetworkUploader uploader(scheduler, store, std::make_unique<RecordTransmission>(server));
    uploader.Start();
    uploader.TriggerUpload();
    ASSERT_TRUE(eventually([&] { return store.PendingCount() == 0 && store.IsEmpty<TrackingFeatureState>(); },
                           std::chrono::seconds(10)));
    uploader.Stop(true);

    std::vector<std::string> order;
    for (const auto& r : service.requests())
        if (r.method != "HEAD" && r.path != "/api/v1/upload_ticket") order.push_back(r.method + " " + r.path);
    EXPECT_EQ(order,
              (std::vector<std::string>{"POST /api/v1/client/tracking_state", "POST /api/v1/client/settings",
                                        "POST /api/v1/client/settings", "POST /api/v1/activities",
                                        "POST /api/v1/tasks/7/complete", "DELETE /api/v1/tasks/7",
                                        "POST /api/v1/activities/applications", "POST /api/v1/activities/urls",
                                        "POST /api/v1/tasks/7/notes", "POST /api/v1/notes", "POST /api/v1/locations",
                                        "POST /storage/screens/", "POST /api/v1/screens", "POST /storage/screens/"}));
    EXPECT_FALSE(fs::exists(dir / shot.filename)) << "the uploaded image leaves the data folder";
    EXPECT_FALSE(fs::exists(dir / shot.thumbfilename));
}

} // namespace
