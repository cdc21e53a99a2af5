// A full disk under the signed-in profile, through the running backend and the service double, one row per
// operation: a stop stops and closes its block, a quit ends cleanly, uploads go on in the room the removal logs
// keep, pause while a removal is unsaved so nothing acknowledged goes out again after the process ends, and once
// space is back every record arrives once.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/FileIO.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "model/ScreenData.h"
#include "model/TrackedActivity.h"
#include "model/TrackingStateData.h"
#include "core/Notifications.h"
#include "platform/Platform.h"
#include "storage/Storage.h"
#include "storage/SyscallFaults.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::time_from_string;
using testing_service::RecordedRequest;
using testing_service::Reply;
namespace fs = boost::filesystem;

namespace {

const boost::posix_time::ptime kNow = time_from_string("2026-03-02 12:00:00");

class BackendFullDisk;
struct Row {
    const char* name;
    void (*run)(BackendFullDisk& test);
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class BackendFullDisk : public backend_testing::RunningBackendTest, public ::testing::WithParamInterface<Row> {
public:
    using BackendTest::data;
    using BackendTest::log;
    using RunningBackendTest::backend;
    using RunningBackendTest::host;

    void SetUp() override
    {
        RunningBackendTest::SetUp();
        clock.emplace(kNow, true);
        testing_service::installServiceRoutes(host->service());
        host->service().on("POST", "/api/v1/upload_ticket", [this](const RecordedRequest&) {
            return Reply::Json(200, R"({"url":")" + host->service().url() +
                                        R"(/storage/","prefix":"p/","params":{"policy":"p"},"expires":"2999-01-01T00:00:00Z"})");
        });
        host->service().on("POST", "/storage/", [this](const RecordedRequest&) {
            ++stored;
            return Reply::Status(204);
        });
        signIn();
    }
    void TearDown() override
    {
        storage_testing::diskFull = false;
        RunningBackendTest::TearDown();
        storage_testing::faultFolder.clear(); // once no thread of the backend writes
        clock.reset();
    }
    void signIn()
    {
        host->signInAs(5);
        backend_testing::cacheOrganizationWithProject(backend());
    }

    Storage& storage() { return host->storage(); }
    fs::path accountFolder() { return Platform::Instance().GetStoragePath(storage().ServerQualifiedName("")); }
    void fillDisk()
    {
        storage_testing::faultFolder = accountFolder().string();
        storage_testing::diskFull = true;
    }
    void freeDisk() { storage_testing::diskFull = false; }
    // Tracks project 7 for the minutes given.
    void track(int minutesTracked)
    {
        ASSERT_TRUE(backend().StartTrackingProject(7)) << testing_support::LogCapture::find("(");
        ASSERT_TRUE(backend_testing::passTime(Clock::Now() + minutes(minutesTracked)));
    }
    void recordBlock(int minute)
    {
        TrackedActivity block;
        block.project = 7;
        block.start = kNow - boost::posix_time::hours(1) + minutes(minute);
        block.reading.tracked = 600;
        backend().RecordActivity(block);
    }
    void startUploads()
    {
        host->uploader().Start();
        host->uploader().TriggerUpload();
    }
    // Posts of each block, by its start.
    std::map<std::string, int> blockPosts()
    {
        std::map<std::string, int> posts;
        for (const RecordedRequest& request : host->service().requests())
            if (request.path == "/api/v1/activities") ++posts[request.body];
        return posts;
    }
    int totalPosts()
    {
        int total = 0;
        for (const auto& [body, count] : blockPosts()) total += count;
        return total;
    }
    std::string stateOnDisk()
    {
        std::string text;
        File::ReadWholeFile(accountFolder() / "state.json", text);
        return text;
    }

    std::optional<backend_testing::FixedClock> clock;
    std::atomic<int> stored{0};
};

// A stop on a full disk ends the session and closes its block; the end of the tracking reaches the disk at once,
// over the room the store keeps for it.
void stopStops(BackendFullDisk& t)
{
    t.track(5);
    t.fillDisk();
    EXPECT_TRUE(t.backend().StopTracking());
    EXPECT_FALSE(t.backend().IsTracking());
    const std::list<ActivityData> blocks = t.storage().PendingActivities();
    ASSERT_EQ(blocks.size(), 1u) << "the block is closed and queued in memory";
    EXPECT_EQ(blocks.front().reading.tracked, 300);
    EXPECT_NE(t.stateOnDisk().find("\"tracking_since\": \"\""), std::string::npos) << t.stateOnDisk();
    EXPECT_NE(t.stateOnDisk().find("\"counted_until\": \"2026-03-02T12:05:00"), std::string::npos) << t.stateOnDisk();
    t.freeDisk();
    EXPECT_TRUE(t.storage().SaveUnsaved());
    EXPECT_TRUE(fs::exists(t.accountFolder() / Storage::StateReserveName)) << "the room is kept again";
}

// A quit while tracking on a full disk ends the backend's threads without an escaped error.
void quitEndsCleanly(BackendFullDisk& t)
{
    t.track(5);
    t.fillDisk();
    t.host->shutdown();
    EXPECT_TRUE(testing_support::LogCapture::has("Stop tracking project: P7"));
    EXPECT_TRUE(testing_support::LogCapture::has("Backend Thread Exit"));
    t.freeDisk();
}

// The removal log keeps room of its own: uploads go on while the disk is full, each block once, and none comes
// back with the next process.
void uploadsGoOnOnAFullDisk(BackendFullDisk& t)
{
    for (int i = 0; i < 5; ++i) t.recordBlock(10 * i);
    t.fillDisk();
    t.startUploads();
    ASSERT_TRUE(backend_testing::eventually([&] { return t.storage().PendingCount() == 0; }));
    t.host->shutdown();
    t.freeDisk();
    t.host->start();
    t.signIn();
    EXPECT_EQ(t.storage().PendingCount(), 0u) << "every removal reached the disk";
    const std::map<std::string, int> posts = t.blockPosts();
    EXPECT_EQ(posts.size(), 5u);
    for (const auto& [body, count] : posts) EXPECT_EQ(count, 1) << body;
}

// While a record's removal cannot be saved (its log gone, and no room for a new one) nothing more of its queue is
// sent. The process then ends with the disk still full (what a kill leaves); the next one sends each block once,
// but for the one whose removal never reached the disk.
void uploadsPauseWhileARemovalIsUnsaved(BackendFullDisk& t)
{
    for (int i = 0; i < 5; ++i) t.recordBlock(10 * i);
    fs::remove(t.accountFolder() / "ActivityData.xml.removed");
    t.fillDisk();
    t.startUploads();
    ASSERT_TRUE(backend_testing::eventually([&] { return t.clock->uploadPauses().size() >= 3; }));
    EXPECT_EQ(t.totalPosts(), 1) << "only the record in flight when the disk filled";
    t.host->shutdown();
    t.freeDisk();
    t.host->start();
    t.signIn();
    t.startUploads();
    ASSERT_TRUE(backend_testing::eventually([&] { return t.storage().PendingCount() == 0; }));
    const std::map<std::string, int> posts = t.blockPosts();
    EXPECT_EQ(posts.size(), 5u) << "every block arrived";
    EXPECT_LE(t.totalPosts(), 6) << "at most the record in flight came back";
}

// Uploads paused by a removal the full disk refuses; once space is back every queued record arrives once.
void uploadsResumeOnceSpaceIsBack(BackendFullDisk& t)
{
    for (int i = 0; i < 4; ++i) t.recordBlock(10 * i);
    fs::remove(t.accountFolder() / "ActivityData.xml.removed");
    t.fillDisk();
    t.startUploads();
    ASSERT_TRUE(backend_testing::eventually([&] { return t.clock->uploadPauses().size() >= 2; }));
    t.freeDisk();
    ASSERT_TRUE(backend_testing::eventually([&] { return t.storage().PendingCount() == 0; }));
    const std::map<std::string, int> posts = t.blockPosts();
    EXPECT_EQ(posts.size(), 4u);
    for (const auto& [body, count] : posts) EXPECT_EQ(count, 1) << body;
}

// A start whose state the disk refuses tracks on in memory (stopping would lose paid time); its stop stops, and
// the end of the tracking reaches the disk.
void startOnAFullDisk(BackendFullDisk& t)
{
    t.fillDisk();
    EXPECT_TRUE(t.backend().StartTrackingProject(7));
    EXPECT_TRUE(t.backend().IsTracking());
    EXPECT_TRUE(t.backend().StopTracking());
    EXPECT_FALSE(t.backend().IsTracking());
    EXPECT_NE(t.stateOnDisk().find("\"tracking_since\": \"\""), std::string::npos) << t.stateOnDisk();
}

// A screenshot sent on a full disk: its full image's record cannot be saved, and goes from memory; the thumbnail
// and the full image went up once each, the screenshot was posted once, and nothing of it comes back once space
// is back.
void screenshotOnAFullDisk(BackendFullDisk& t)
{
    ScreenData screen;
    screen.project_id = 7;
    screen.time_slot = screen.recorded_at = kNow - minutes(10);
    screen.key = "shot";
    screen.thumbfilename = "screens/shot-thumb.jpg";
    screen.filename = "screens/shot.jpg";
    for (const std::string& name : {screen.thumbfilename, screen.filename}) {
        fs::create_directories((t.data() / name).parent_path());
        testing_support::writeFile(t.data() / name, "image " + name);
    }
    t.backend().AddScreenData(screen);
    t.fillDisk();
    t.startUploads();
    ASSERT_TRUE(backend_testing::eventually([&] { return t.storage().PendingCount() == 0; }));
    EXPECT_EQ(t.stored.load(), 2);
    t.freeDisk();
    EXPECT_TRUE(t.storage().SaveUnsaved());
    t.host->shutdown();
    t.host->start();
    t.signIn();
    EXPECT_EQ(t.storage().PendingCount(), 0u);
    int posts = 0;
    for (const RecordedRequest& request : t.host->service().requests()) posts += request.path == "/api/v1/screens";
    EXPECT_EQ(posts, 1);
}

// What the host and the service are told of the ends of trackings.
struct Ends {
    Ends()
    {
        unsubscribe = TrackingStateChanged.subscribe(
            [this](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource) {
                if (!tracking) ++announced;
            });
        testing_support::drainNotifications(); // the last value replayed to a new subscriber is not counted
        announced = 0;
    }
    ~Ends() { unsubscribe(); }
    int told()
    {
        testing_support::drainNotifications();
        return announced;
    }
    std::function<void()> unsubscribe;
    std::atomic<int> announced{0};
};

// The stopped state queued for the service last, if any.
std::optional<TrackingStateData> lastQueuedState(Storage& storage)
{
    const std::list<TrackingStateData>& queued = storage.pending<TrackingStateData>();
    if (queued.empty()) return std::nullopt;
    return queued.back();
}

// A user's stop on a full disk ends the tracking as on a healthy one: announced to the host, its stopped state
// queued for the service and its audit line written.
void userStopIsAnnounced(BackendFullDisk& t)
{
    t.track(5);
    Ends ends;
    t.fillDisk();
    EXPECT_TRUE(t.backend().StopTracking());
    EXPECT_EQ(ends.told(), 1);
    const std::optional<TrackingStateData> queued = lastQueuedState(t.storage());
    ASSERT_TRUE(queued);
    EXPECT_FALSE(queued->tracking);
    EXPECT_EQ(queued->source, NotificationSource::USER);
    EXPECT_TRUE(testing_support::LogCapture::has("(STOP_TRACKING) Tracking Stopped: [P7:0] by [USER]"));
}

const Row kRows[] = {
    {"AUserStopIsAnnouncedQueuedAndAudited", &userStopIsAnnounced},
    {"AStartOnAFullDiskTracksInMemory", &startOnAFullDisk},
    {"AScreenshotOnAFullDiskGoesUpOnce", &screenshotOnAFullDisk},
    {"AStopStopsAndClosesItsBlock", &stopStops},
    {"AQuitWhileTrackingEndsCleanly", &quitEndsCleanly},
    {"UploadsGoOnOnAFullDisk", &uploadsGoOnOnAFullDisk},
    {"UploadsPauseWhileARemovalIsUnsaved", &uploadsPauseWhileARemovalIsUnsaved},
    {"UploadsResumeOnceSpaceIsBack", &uploadsResumeOnceSpaceIsBack},
};

TEST_P(BackendFullDisk, Holds) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Operations, BackendFullDisk, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
