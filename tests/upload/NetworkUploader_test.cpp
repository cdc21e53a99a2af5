// The upload loop against the test double: the queue order, wake-ups, back-off, discards, authentication
// recovery, stalls and stops from any thread. Records go out as real HTTP requests (HttpTransmitter).
#include "upload/NetworkUploader.h"

#include "UploadTestSupport.h"
#include "common/LogCapture.h"
#include "common/Watchdog.h"
#include "core/Clock.h"
#include "server/NetworkAccess.h"
#include "settings/Configuration.h"
#include "platform/Platform.h"
#include "storage/QueueRemovalLog.h"
#include "storage/StorageIO.h"
#include "storage/SyscallFaults.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace Kestrion;
using namespace upload_testing;
using boost::posix_time::time_from_string;
using testing_service::Reply;
using testing_support::LogCapture;
using testing_support::ScopedEnv;
using testing_support::TempDir;

const boost::posix_time::ptime kSlot = time_from_string("2026-02-02 09:00:00");

ActivityData block(uint32_t project) { return ActivityData(project, 0, kSlot, Activity::Reading{300, 10, 20, 30, 0}); }
NoteData note(uint32_t project) { return NoteData(project, 0, kSlot, kSlot, "note"); }
ScreenData screen(uint32_t project)
{
    ScreenData s;
    s.project_id = project;
    s.time_slot = kSlot;
    return s;
}
LocationFeatureState locationState(int second)
{
    LocationFeatureState state;
    state.recorded_at = kSlot + boost::posix_time::seconds(second);
    return state;
}
TrackingFeatureState trackingFeature(int second)
{
    TrackingFeatureState state;
    state.recorded_at = kSlot + boost::posix_time::seconds(second);
    return state;
}
TrackingStateData trackingState(uint32_t project)
{
    return TrackingStateData(true, project, 0, NotificationSource::USER, kSlot);
}
TaskComplete completion(uint32_t task) { return TaskComplete{task}; }

class UploaderTest : public ::testing::Test {
protected:
    UploaderTest() : keys("XDG_CONFIG_HOME", (dir / "userkeys").string()), platform(dir.path())
    {
        Configuration::Initialize(dir.path());
        openProfile(store);
        NetworkAccess::Initialize();
        acceptAll(service);
        backend.onFailure = [this] { uploader.RequestAuthRecovery(); };
        backend.onLogOut = [this] { uploader.Stop(true); };
    }
    ~UploaderTest() override
    {
        uploader.Stop(true);
        service.releaseStalls();
        storage_testing::diskFull = false;
        storage_testing::faultFolder.clear();
    }
    std::vector<std::string> sent() const { return sentIds(service); }
    bool drained() { return store.PendingCount() == 0 && store.IsEmpty<TrackingFeatureState>(); }
    void startAndWake()
    {
        uploader.Start();
        uploader.TriggerUpload();
    }

    TempDir dir;
    ScopedEnv keys;
    UploadTestPlatform platform;
    Storage store;
    testing_service::FakeService service;
    SleepRecorder sleeps;
    FakeBackend backend;
    LogCapture log;
    WorkScheduler scheduler;
    NetworkUploader uploader{scheduler, store, std::make_unique<HttpTransmitter>(service.url())};
};

TEST_F(UploaderTest, DrainsTheQueuesInTheirFixedOrderOneRequestPerRecord)
{
    store.Add(screen(12));
    store.Add(note(10));
    store.Add(completion(5));
    store.Add(block(41));
    store.Add(block(42));
    store.Add(trackingFeature(1));
    for (int second : {1, 2, 3}) store.Add(locationState(second));
    store.Add(trackingState(7));
    EXPECT_EQ(uploader.GetStatus(), NetworkStatus::Stopped);
    const uint32_t heartbeat = uploadHeartbeat.load();
    const uint64_t accepted = uploadsAccepted.load();

    startAndWake();
    ASSERT_TRUE(eventually([&] { return service.requestCount() == 9; }, std::chrono::seconds(10)));
    ASSERT_TRUE(eventually([&] { return uploader.GetStatus() == NetworkStatus::Idle; }, std::chrono::seconds(10)));
    EXPECT_EQ(
        sent(),
        (std::vector<std::string>{
            "TrackingStateData:7", "LocationFeatureState:" + std::to_string(kSlot.time_of_day().total_seconds() + 3),
            "TrackingFeatureState:" + std::to_string(kSlot.time_of_day().total_seconds() + 1), "ActivityData:41",
            "ActivityData:42", "TaskComplete:5", "NoteData:10", "ScreenData:12", "FullScreenData:12"}))
        << "only the newest location state goes; the full image follows its thumbnail in the same pass";
    EXPECT_TRUE(drained());
    EXPECT_GT(uploadHeartbeat.load(), heartbeat) << "each pass beats the heart";
    EXPECT_EQ(uploadsAccepted.load() - accepted, 9u);

    Storage reopened;
    openProfile(reopened);
    EXPECT_TRUE(reopened.IsEmpty<ActivityData>()) << "every removal is on disk";
    EXPECT_TRUE(reopened.IsEmpty<FullScreenData>());
}

TEST_F(UploaderTest, OnlyAWakeUpStartsAPassAndTrackingFeatureStatesAreNotCounted)
{
    uploader.Start();
    ASSERT_TRUE(eventually([&] { return uploader.GetStatus() == NetworkStatus::Idle; }, std::chrono::seconds(10)));
    store.Add(trackingFeature(1));
    EXPECT_FALSE(uploader.TriggerUpload()) << "a tracking feature state is not a pending record";
    ASSERT_TRUE(eventually([&] { return store.IsEmpty<TrackingFeatureState>(); }, std::chrono::seconds(10)))
        << "but the wake-up still sends it";
    ASSERT_TRUE(eventually([&] { return uploader.GetStatus() == NetworkStatus::Idle; }, std::chrono::seconds(10)));
    EXPECT_EQ(service.requestCount(), 1u);

    // Appending alone starts nothing, not even the loop's 10 s time-out, which only beats the heart.
    store.Add(block(1));
    const uint32_t heartbeat = uploadHeartbeat.load();
    ASSERT_TRUE(eventually([&] { return uploadHeartbeat.load() > heartbeat; }, std::chrono::seconds(15)));
    EXPECT_EQ(service.requestCount(), 1u) << "the time-out looked at the queues";
    EXPECT_EQ(uploader.GetStatus(), NetworkStatus::Idle);
    EXPECT_TRUE(uploader.TriggerUpload());
    ASSERT_TRUE(eventually([&] { return store.IsEmpty<ActivityData>(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(eventually([&] { return uploader.GetStatus() == NetworkStatus::Idle; }, std::chrono::seconds(10)));

    uploader.Start();
    EXPECT_EQ(log.count("Skip network loop start. Status: [1]"), 1);
}

TEST_F(UploaderTest, ConsecutiveFailuresBackOffToTheCeilingAndADeliveryResetsIt)
{
    service.reply("POST", "/ActivityData", Reply::Json(500, "{}"));
    store.Add(block(1));
    startAndWake();
    ASSERT_TRUE(eventually([&] { return sleeps.pauses().size() >= 7; }, std::chrono::seconds(10)));
    sleeps.hold = true;
    const std::vector<long> pauses = sleeps.pauses();
    EXPECT_EQ(std::vector<long>(pauses.begin(), pauses.begin() + 7), (std::vector<long>{2, 8, 32, 128, 512, 512, 512}));
    EXPECT_TRUE(eventually([&] { return uploader.GetStatus() == NetworkStatus::Paused; }, std::chrono::seconds(10)))
        << "held in its pause";
    EXPECT_GE(log.count("Error uploading ActivityData"), 7);
    EXPECT_GE(log.count("Pausing network layer due to Network/Server Error. Delay : 512s"), 3);

    service.reply("POST", "/ActivityData", Reply::Json(200, "{}"));
    sleeps.hold = false;
    ASSERT_TRUE(eventually([&] { return store.IsEmpty<ActivityData>(); }, std::chrono::seconds(10)));
    service.reply("POST", "/ActivityData", Reply::Json(503, "{}"));
    const std::size_t before = sleeps.pauses().size();
    store.Add(block(2));
    uploader.TriggerUpload();
    ASSERT_TRUE(eventually([&] { return sleeps.pauses().size() > before; }, std::chrono::seconds(10)));
    EXPECT_EQ(sleeps.pauses()[before], 2) << "the delivery reset the back-off";
}

TEST_F(UploaderTest, AFailedRecordHoldsBackEveryLaterRecordAndEveryLaterQueue)
{
    struct Case {
        const char* name;
        Reply reply;
    };
    const Case cases[] = {
        {"server error", Reply::Json(422, R"({"error":"bad block"})")},
        {"network failure", Reply::Dropped()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        service.reply("POST", "/ActivityData", c.reply);
        sleeps.hold = true;
        store.Add(trackingState(1));
        store.Add(block(2));
        store.Add(block(3));
        store.Add(note(4));
        const std::size_t pausesBefore = sleeps.pauses().size();
        startAndWake();
        ASSERT_TRUE(eventually([&] { return sleeps.pauses().size() > pausesBefore; }, std::chrono::seconds(10)));
        // libcurl may ask once more on a kept-alive connection that closed without an answer.
        const auto ids = sent();
        const std::set<std::string> distinct(ids.begin(), ids.end());
        EXPECT_EQ(distinct, (std::set<std::string>{"TrackingStateData:1", "ActivityData:2"}));
        EXPECT_EQ(ids.front(), "TrackingStateData:1");
        EXPECT_EQ(store.pending<ActivityData>().size(), 2u) << "the refused block and the one behind it stay";
        EXPECT_FALSE(store.IsEmpty<NoteData>()) << "a later queue waits for the refused block";

        service.reply("POST", "/ActivityData", Reply::Json(200, "{}"));
        sleeps.hold = false;
        ASSERT_TRUE(eventually([&] { return drained(); }, std::chrono::seconds(10)));
        uploader.Stop(true);
    }
}

// A delivered record whose removal the disk refuses holds back the rest of its own queue (sending more of it could
// send them all again after a crash), and when it is tracked time the tasks' completions and deletions, which
// must follow it: the other queues go in the same pass, and the held ones once the disk takes the removal.
TEST_F(UploaderTest, ARecordWaitingForItsRemovalHoldsBackOnlyItsOwnQueue)
{
    struct Case {
        const char* name;
        const char* fullFile; // full for this queue file, its temporaries and its removal log, which goes
        std::function<void()> queue;
        std::vector<std::string> whileFull, afterwards;
    };
    const Case cases[] = {
        {"a tracking state", "TrackingStateData.xml",
         [this] {
             store.Add(trackingState(1));
             store.Add(trackingState(2));
             store.Add(block(3));
             store.Add(note(4));
         },
         {"TrackingStateData:1", "ActivityData:3", "NoteData:4"}, {"TrackingStateData:2"}},
        {"tracked time", "ActivityData.xml",
         [this] {
             store.Add(block(1));
             store.Add(block(2));
             store.Add(completion(5));
             store.Add(note(6));
         },
         {"ActivityData:1", "NoteData:6"}, {"ActivityData:2", "TaskComplete:5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        c.queue();
        // Its removal log is gone too, so the removal needs room the disk does not have.
        const boost::filesystem::path queueFile = Platform::Instance().GetStoragePath(store.ServerQualifiedName(c.fullFile));
        boost::filesystem::remove(queueFile.string() + QueueRemovalLog::Suffix());
        storage_testing::faultFolder = queueFile.string();
        storage_testing::diskFull = true;
        sleeps.hold = true;
        const std::size_t pausesBefore = sleeps.pauses().size();
        startAndWake();
        ASSERT_TRUE(eventually([&] { return sleeps.pauses().size() > pausesBefore; }, std::chrono::seconds(10)));
        EXPECT_EQ(sent(), c.whileFull);

        storage_testing::diskFull = false;
        sleeps.hold = false;
        ASSERT_TRUE(eventually([&] { return drained(); }, std::chrono::seconds(10)));
        std::vector<std::string> all = c.whileFull;
        all.insert(all.end(), c.afterwards.begin(), c.afterwards.end());
        EXPECT_EQ(sent(), all) << "each once";
        uploader.Stop(true);
        storage_testing::faultFolder.clear();
    }
}

TEST_F(UploaderTest, DiscardRepliesRemoveTheRecordButA401NeverDoes)
{
    service.reply("POST", "/ActivityData", Reply::Json(422, R"({"discard_request":true})"));
    service.reply("POST", "/ScreenData", Reply::Json(400, R"({"discard_request":true})"));
    store.Add(block(1));
    store.Add(note(2));
    store.Add(screen(3));
    const uint64_t accepted = uploadsAccepted.load();
    startAndWake();
    ASSERT_TRUE(eventually([&] { return drained(); }, std::chrono::seconds(10)));
    EXPECT_EQ(uploadsAccepted.load() - accepted, 2u) << "discarded records are not counted as accepted";
    EXPECT_EQ(sent(), (std::vector<std::string>{"ActivityData:1", "NoteData:2", "ScreenData:3", "FullScreenData:3"}))
        << "a discarded thumbnail still queues its full image";
    EXPECT_EQ(log.count("Server requested we not retry request. Discarding ActivityData"), 1);
    EXPECT_TRUE(sleeps.pauses().empty()) << "a discard is no failure";

    service.clearRequests();
    service.reply("POST", "/ActivityData", Reply::Json(401, R"({"discard_request":true})"));
    sleeps.hold = true;
    store.Add(block(4));
    uploader.TriggerUpload();
    ASSERT_TRUE(eventually([&] { return !sleeps.pauses().empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(store.pending<ActivityData>().size(), 1u);
    EXPECT_EQ(backend.calls(), std::vector<std::string>{"AuthenticationFailure"});
    EXPECT_EQ(log.count("Unauthorized: "), 1);

    service.reply("POST", "/ActivityData", Reply::Json(200, "{}"));
    sleeps.hold = false;
    ASSERT_TRUE(eventually([&] { return store.IsEmpty<ActivityData>(); }, std::chrono::seconds(10)));
    EXPECT_EQ(backend.calls(), (std::vector<std::string>{"AuthenticationFailure", "Refresh", "Validate"}))
        << "the pass after the pause recovers first";
    EXPECT_EQ(sent(), (std::vector<std::string>{"ActivityData:4", "ActivityData:4"}));
    EXPECT_EQ(uploadsAccepted.load() - accepted, 3u) << "the refused attempt is not counted, its retry is";
}

TEST_F(UploaderTest, AuthenticationRecoveryOutcomes)
{
    struct Case {
        const char* name;
        int refresh;
        int validate;
        bool expired;
        bool recovers;
        bool logsOut;
    };
    const Case cases[] = {
        {"nothing to renew, token valid", 0, 0, false, true, false},
        {"renewed", 1, 0, false, true, false},
        {"no token", 2, 0, false, true, false},
        {"renewal failed", 3, 0, false, false, false},
        {"renewal rejected", 4, 0, false, false, true},
        {"token refused", 0, 401, false, false, true},
        {"token forbidden", 0, 403, false, false, true},
        {"expired token refused", 0, 401, true, false, false},
        {"validation unreachable", 0, -1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.refreshResult = c.refresh;
        backend.validateFailure = c.validate;
        backend.expired = c.expired;
        backend.clearCalls();
        service.clearRequests();
        LogCapture::clear();
        sleeps.hold = true;
        const std::size_t pausesBefore = sleeps.pauses().size();
        uploader.Start();
        ASSERT_TRUE(eventually([&] { return uploader.GetStatus() == NetworkStatus::Idle; }, std::chrono::seconds(10)));
        uploader.RequestAuthRecovery();
        // The record is queued once the loop took the recovery: a wake the last row's loop left unspent may give
        // this loop a pass of its own before that.
        ASSERT_TRUE(eventually([&] { return !backend.calls().empty(); }, std::chrono::seconds(10)));
        store.Add(block(1));
        uploader.TriggerUpload();
        if (c.recovers) {
            ASSERT_TRUE(eventually([&] { return store.IsEmpty<ActivityData>(); }, std::chrono::seconds(10)));
        } else if (c.logsOut) {
            ASSERT_TRUE(
                eventually([&] { return uploader.GetStatus() == NetworkStatus::Stopped; }, std::chrono::seconds(10)))
                << "the log-out stops the loop from its own thread";
            // The loop logs its end just after the status goes to stopped.
            EXPECT_TRUE(eventually([&] { return log.count("Thread Stop") == 1; }, std::chrono::seconds(10)));
        } else {
            ASSERT_TRUE(eventually([&] { return sleeps.pauses().size() > pausesBefore; }, std::chrono::seconds(10)));
            EXPECT_EQ(uploader.GetStatus(), NetworkStatus::Recovering);
            EXPECT_EQ(log.count("Pausing network layer due to error during Authentication recovery. Delay : 2s"), 1);
        }
        const auto calls = backend.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "LogOut"), c.logsOut ? 1 : 0);
        if (!c.recovers) {
            EXPECT_EQ(service.requestCount(), 0u) << "no record goes before the recovery";
        }
        sleeps.hold = false;
        uploader.Stop(true);
        store.pending<ActivityData>().clear();
    }
}

TEST_F(UploaderTest, RecoveryRequestedWhileStoppedIsDropped)
{
    uploader.RequestAuthRecovery();
    store.Add(block(1));
    startAndWake();
    ASSERT_TRUE(eventually([&] { return drained(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(backend.calls().empty());
}

TEST_F(UploaderTest, StopDuringAStalledUploadKeepsTheRecordAndEndsTheLoop)
{
    service.reply("POST", "/ActivityData", Reply::Stalled());
    store.Add(block(1));
    startAndWake();
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
    EXPECT_EQ(uploader.GetStatus(), NetworkStatus::Uploading);
    std::thread stopper([&] { uploader.Stop(true); });
    stopper.join();
    EXPECT_EQ(uploader.GetStatus(), NetworkStatus::Stopped);
    EXPECT_EQ(store.pending<ActivityData>().size(), 1u);
    EXPECT_EQ(log.count("Network Error uploading ActivityData"), 1);
    EXPECT_EQ(log.count("Pausing network layer due to Network/Server Error. Delay : 2s"), 1);
    EXPECT_EQ(log.count("Thread Interrupt"), 1);
    EXPECT_EQ(log.count("Thread Stop"), 1);

    service.reply("POST", "/ActivityData", Reply::Json(200, "{}"));
    uploader.Start();
    ASSERT_TRUE(eventually([&] { return store.IsEmpty<ActivityData>(); }, std::chrono::seconds(10)))
        << "the data-pending flag or the queue makes the new loop pass at once";
    uploader.Stop(false);
    ASSERT_TRUE(eventually([&] { return uploader.GetStatus() == NetworkStatus::Stopped; }, std::chrono::seconds(10)));
}

// Start, both stops and wake-ups from several threads at once, in rounds: every call returns, one loop at most runs
// at a time (each start of the loop is followed by its stop before the next), and Stop(true) leaves it ended.
TEST_F(UploaderTest, StartAndStopFromSeveralThreadsAtOnce)
{
    store.Add(block(1));
    testing_support::withinSeconds(120, dir.path(), [&] {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::thread> callers;
            for (int t = 0; t < 4; ++t)
                callers.emplace_back([&, t] {
                    for (int i = 0; i < 12; ++i) {
                        switch ((i + t) % 4) {
                        case 0: uploader.Start(); break;
                        case 1: uploader.Stop(false); break;
                        case 2: uploader.Stop(true); break;
                        default: uploader.TriggerUpload(); break;
                        }
                    }
                });
            for (std::thread& caller : callers) caller.join();
            uploader.Stop(true);
            EXPECT_EQ(uploader.GetStatus(), NetworkStatus::Stopped) << "round " << round;
        }
    });
    std::vector<std::string> ends;
    for (const std::string& line : log.lines())
        if (line == "Thread Start" || line == "Thread Stop") ends.push_back(line);
    ASSERT_FALSE(ends.empty());
    for (std::size_t i = 0; i < ends.size(); ++i)
        ASSERT_EQ(ends[i], i % 2 == 0 ? "Thread Start" : "Thread Stop") << "line " << i << " of " << ends.size();
    EXPECT_EQ(ends.size() % 2, 0u);
}

TEST_F(UploaderTest, RecordsRemovedUnderTheTransmitLockAreNeverSentOrPoppedInTheirPlace)
{
    constexpr uint32_t kTasks = 200;
    for (uint32_t task = 1; task <= kTasks; ++task) store.Add(completion(task));
    std::set<uint32_t> removed;
    std::atomic<bool> done{false};
    std::thread remover([&] {
        while (!done.load()) {
            {
                Kestrion::LockGuard lock(uploader.transmitLock());
                if (!store.IsEmpty<TaskComplete>()) {
                    removed.insert(store.Front<TaskComplete>().task_id);
                    store.PopFront<TaskComplete>();
                }
            }
            uploader.TriggerUpload();
            std::this_thread::sleep_for(std::chrono::microseconds(300)); // paces the triggers
        }
    });
    startAndWake();
    const bool emptied = eventually([&] { return store.IsEmpty<TaskComplete>(); }, std::chrono::seconds(10));
    done = true;
    remover.join();
    ASSERT_TRUE(emptied);
    std::multiset<std::string> sentOnce;
    for (const std::string& id : sent()) sentOnce.insert(id);
    for (uint32_t task = 1; task <= kTasks; ++task) {
        const std::string id = "TaskComplete:" + std::to_string(task);
        EXPECT_EQ(sentOnce.count(id) + removed.count(task), 1u) << id << " is sent or removed, exactly once";
    }
}

// A delivered record whose leave step or removal cannot be saved leaves its queue all the same: the pass fails
// and backs off, the loop goes on, and the server never sees the record again. The full image, which only memory
// holds, does not wait for the thumbnail's queue: it goes in the same pass.
TEST_F(UploaderTest, AStorageFailureIsAFailedPassAndTheLoopGoesOn)
{
    // The full-image queue cannot be written (a folder holds its name): removing a delivered thumbnail fails.
    const boost::filesystem::path held =
        Platform::Instance().GetStoragePath(store.ServerQualifiedName("FullScreenData.xml"));
    boost::filesystem::remove(held);
    boost::filesystem::create_directories(held / "held");
    sleeps.hold = true;
    store.Add(screen(3));
    startAndWake();
    ASSERT_TRUE(eventually([&] { return !sleeps.pauses().empty(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(store.pending<ScreenData>().empty()) << "delivered: it leaves its queue";
    EXPECT_TRUE(store.pending<FullScreenData>().empty()) << "its full image, kept in memory, went in the same pass";
    EXPECT_EQ(log.count("Storage failure uploading ScreenData"), 1);
    EXPECT_EQ(log.count("Exception occurred, ignoring"), 0);
    EXPECT_NE(uploader.GetStatus(), NetworkStatus::Stopped);

    boost::filesystem::remove_all(held);
    sleeps.hold = false;
    ASSERT_TRUE(eventually([&] { return drained(); }, std::chrono::seconds(10))) << "the pass after the pause goes on";
    EXPECT_NE(uploader.GetStatus(), NetworkStatus::Stopped);
    EXPECT_EQ(sent(), (std::vector<std::string>{identity(screen(3)), identity(FullScreenData(screen(3)))}))
        << "each sent once";
}

std::atomic<int> flushes{0};
void countFlush(const char*) { ++flushes; }

TEST_F(UploaderTest, EveryRemovalIsOnDiskBeforeTheNextRequestLeaves)
{
    constexpr int kRecords = 40; // more than one flush in 32 would let through
    for (uint32_t i = 1; i <= kRecords; ++i) store.Add(completion(i));
    std::mutex mutex;
    std::vector<int> flushesAtRequest;
    service.on("POST", "/TaskComplete", [&](const testing_service::RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mutex);
        flushesAtRequest.push_back(flushes.load());
        return Reply::Json(200, "{}");
    });
    storage_testing::faultFolder = Platform::Instance().GetStoragePath(store.ServerQualifiedName("")).string();
    storage_testing::syncObserver = &countFlush;
    startAndWake();
    const bool emptied = eventually([&] { return store.IsEmpty<TaskComplete>(); }, std::chrono::seconds(10));
    uploader.Stop(true);
    storage_testing::syncObserver = nullptr;
    storage_testing::faultFolder.clear();
    ASSERT_TRUE(emptied);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(flushesAtRequest.size(), static_cast<std::size_t>(kRecords));
    for (std::size_t i = 1; i < flushesAtRequest.size(); ++i)
        EXPECT_GT(flushesAtRequest[i], flushesAtRequest[i - 1]) << "request " << i + 1 << " left before the removal "
                                                                << "of its predecessor was flushed";
}

} // namespace
