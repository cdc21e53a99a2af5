// Recorded time across a restart through the running backend, its store and the service double, both loops: the
// process killed inside the record of a stop (the block's queue saved, the state not yet), or while tracking behind
// a clock set back, and a clock set back after it ran ahead, with a restart between. After the restart's resume and
// the uploads, the service has received every second tracked once, and the seconds lived again at labels received
// already are announced as discarded.
#include "RestartingBackendTest.h"
#include "common/LogCapture.h"

#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notification.h"
#include "core/Notifications.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/Task.h"
#include "model/TrackedActivity.h"
#include "platform/Platform.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"
#include "storage/SyscallFaults.h"
#include "tracker/ActivityTracker.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
namespace fs = boost::filesystem;

namespace {
namespace recorded_time {

const ptime noon = time_from_string("2026-03-02 12:00:00");

// What a kill at the first save of the state after a save of the activity queue leaves: the profile's files as
// they are then (the state's new file not yet in place).
struct KillPoint {
    std::mutex mutex;
    fs::path profile, copy;
    bool queueSaved = false;
    bool taken = false;
};
KillPoint killPoint;

void takeAtStateSave(const char* path)
{
    const std::string name = fs::path(path).filename().string();
    std::lock_guard lock(killPoint.mutex);
    if (killPoint.taken) return;
    if (name.rfind("ActivityData", 0) == 0) killPoint.queueSaved = true;
    if (!killPoint.queueSaved || name.rfind("state.json.", 0) != 0) return;
    killPoint.taken = true;
    fs::create_directories(killPoint.copy);
    for (fs::directory_iterator it(killPoint.profile), end; it != end; ++it) {
        const std::string file = it->path().filename().string();
        if (!fs::is_regular_file(it->status()) || it->path().extension() == ".lock" || it->path().extension() == ".tmp")
            continue;
        fs::copy_file(it->path(), killPoint.copy / file);
    }
}

class BackendRecordedTime : public backend_testing::RestartingBackendTest, public ::testing::WithParamInterface<bool> {
public:
    using BackendTest::data;
    using RestartingBackendTest::backend;
    using RestartingBackendTest::host;
    using RestartingBackendTest::restart;
    using RestartingBackendTest::savedAsUnsent;
    using RestartingBackendTest::expectReceivedOnce;
    using RestartingBackendTest::uploadAll;

    BackendRecordedTime() : RestartingBackendTest(noon) {}
    bool legacyLoop() const override { return GetParam(); }
    void SetUp() override
    {
        RestartingBackendTest::SetUp();
        unsubscribe = TimeDiscarded.subscribe([this](const boost::posix_time::time_duration& d, NotificationSource) {
            std::lock_guard lock(mutex);
            if (!killing) discarded += d.total_seconds();
        });
    }
    void TearDown() override
    {
        unsubscribe();
        storage_testing::syncObserver = nullptr;
        RestartingBackendTest::TearDown();
    }

    // The seconds announced as discarded reach the figure (the announcements go through the main thread's queue).
    void expectAnnounced(long seconds)
    {
        EXPECT_TRUE(backend_testing::eventually([&] { return announced() == seconds; }, std::chrono::seconds(5)))
            << announced() << " s announced";
    }
    long announced()
    {
        std::lock_guard lock(mutex);
        return discarded;
    }
    // Tracks the project from the clock's time to `to`, once the tracking has run a tick there (its blocks up to the
    // last slot's end are queued), and stops.
    void trackTo(const ptime& to)
    {
        ASSERT_TRUE(backend().StartTrackingProject(7));
        ASSERT_TRUE(backend_testing::passTime(to));
        ASSERT_TRUE(backend().StopTracking());
    }
    // Starts tracking the project and waits until its loop has begun on the clock as it stands (its start notice
    // comes once it has read the clock), so that the clock may move.
    void startOnTheClock()
    {
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto armed = std::make_shared<std::atomic<bool>>(false);
        UnsubscribeList subscriptions;
        subscriptions.add(TrackingStateChanged.subscribe(
            [started, armed](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&,
                             NotificationSource) {
                if (tracking && *armed) *started = true;
            }));
        *armed = true;
        ASSERT_TRUE(backend().StartTrackingProject(7));
        ASSERT_TRUE(backend_testing::eventually([&] { return started->load(); })) << "the tracking has begun";
    }
    // The profile as the disk holds it now, taken aside; after a shutdown it replaces what the run wrote since, as
    // a kill at this moment would have left it.
    // The files are copied one by one while the tracker may still write: in the order that it moves a block
    // (unsent, then the state, then the queues), so that a block is in a later copy whenever it left an earlier one
    // (at most in two, which the restart takes once), as a kill would have left it.
    void takeDisk()
    {
        const fs::path copy = data() / "disk";
        fs::remove_all(copy);
        fs::create_directories(copy);
        std::vector<fs::path> files;
        for (fs::directory_iterator it(profileFolder()), end; it != end; ++it)
            if (fs::is_regular_file(it->status()) && it->path().extension() != ".lock" &&
                it->path().extension() != ".tmp")
                files.push_back(it->path());
        const auto order = [](const fs::path& file) {
            const std::string name = file.filename().string();
            return name.rfind("TrackedActivity", 0) == 0 ? 0 : name.rfind("state.json", 0) == 0 ? 1 : 2;
        };
        std::stable_sort(files.begin(), files.end(),
                         [&](const fs::path& a, const fs::path& b) { return order(a) < order(b); });
        for (const fs::path& file : files) fs::copy_file(file, copy / file.filename());
    }
    void killAtTakenDisk()
    {
        const fs::path profile = profileFolder();
        {
            // What the shutdown announces a kill would not have announced.
            std::lock_guard lock(mutex);
            killing = true;
        }
        host->shutdown();
        {
            std::lock_guard lock(mutex);
            killing = false;
        }
        for (fs::directory_iterator it(profile), end; it != end; ++it)
            if (fs::is_regular_file(it->status()) && it->path().extension() != ".lock") fs::remove(it->path());
        for (fs::directory_iterator it(data() / "disk"), end; it != end; ++it)
            fs::copy_file(it->path(), profile / it->path().filename());
    }
    // Tracks the project from the clock's time and kills the process once its last save of the blocks unsent is that
    // of `lastSave`.
    void trackAndKillAtTheLastSave(const ptime& lastSave)
    {
        startOnTheClock();
        ASSERT_TRUE(backend_testing::passTime(lastSave));
        ASSERT_TRUE(backend_testing::eventually([&] { return savedAsUnsent(lastSave); })) << "saved as unsent";
        takeDisk();
        killAtTakenDisk();
    }
    // The tracker has seen the clock's step back: a pass after the first is saved, from the label it begins at.
    bool stepSeen() { return !stepFrom().is_special(); }
    // Sets the clock back to `to`. The fixed clock moves only by the test: its seconds pass until the first tick (or
    // look of the prompts' watch) after the step has seen it (a second since the one before), wherever its wait
    // found it. Where the pass after the step begins.
    ptime setBackUntilSeen(const ptime& to)
    {
        Clock::SetNow(to);
        for (int second = 1; second < 30 && !stepSeen(); ++second) {
            Clock::SetNow(to + seconds(second));
            backend_testing::eventually([&] { return stepSeen(); }, std::chrono::milliseconds(1500));
        }
        return stepFrom();
    }
    // The latest reading the tracker saw in the pass of the clock before the step: the first pass's third field.
    ptime latestBeforeStep()
    {
        const std::string passes = host->storage().GetState<std::string>(RecordedPassesStateKey, "");
        const std::size_t from = passes.find('/', passes.find('/') + 1);
        const std::size_t end = passes.find(' ');
        if (from == std::string::npos || end == std::string::npos || end <= from + 1) return ptime();
        std::string latest = passes.substr(from + 1, end - from - 1);
        if (latest == "-") return ptime();
        std::replace(latest.begin(), latest.end(), 'T', ' ');
        latest.erase(std::remove(latest.begin(), latest.end(), 'Z'), latest.end());
        return time_from_string(latest);
    }
    ptime stepFrom()
    {
        const std::string passes = host->storage().GetState<std::string>(RecordedPassesStateKey, "");
        const std::size_t second = passes.find(" 1/");
        if (second == std::string::npos) return ptime();
        std::string from = passes.substr(second + 3, 20);
        std::replace(from.begin(), from.end(), 'T', ' ');
        from.erase(std::remove(from.begin(), from.end(), 'Z'), from.end());
        return time_from_string(from);
    }

    std::function<void()> unsubscribe;
    std::mutex mutex;
    long discarded = 0;
    bool killing = false;
};

TEST_P(BackendRecordedTime, AKillInsideTheRecordOfAStopRecordsNoSecondAgain)
{
    ASSERT_TRUE(backend().StartTrackingProject(7));
    ASSERT_TRUE(backend_testing::passTime(noon + minutes(5)));
    {
        std::lock_guard lock(killPoint.mutex);
        killPoint.profile = profileFolder();
        killPoint.copy = data() / "killed";
        killPoint.queueSaved = killPoint.taken = false;
    }
    storage_testing::faultFolder = profileFolder().string();
    storage_testing::syncObserver = &takeAtStateSave;
    ASSERT_TRUE(backend().StopTracking());
    storage_testing::syncObserver = nullptr;
    {
        std::lock_guard lock(killPoint.mutex);
        ASSERT_TRUE(killPoint.taken) << "the stop saved its record and then the state";
    }
    const fs::path profile = profileFolder();
    host->shutdown();
    for (fs::directory_iterator it(profile), end; it != end; ++it)
        if (fs::is_regular_file(it->status()) && it->path().extension() != ".lock") fs::remove(it->path());
    for (fs::directory_iterator it(data() / "killed"), end; it != end; ++it)
        fs::copy_file(it->path(), profile / it->path().filename());

    Clock::SetNow(noon + minutes(10));
    restart();
    uploadAll();
    expectReceivedOnce(300);
}

TEST_P(BackendRecordedTime, AClockSetRightAfterARestartRecordsTheSecondsNotRecordedYet)
{
    // Ten minutes tracked on a clock twenty minutes ahead; then the clock is set right and the next run tracks
    // fifteen minutes, of which the last five were recorded already.
    ASSERT_TRUE(backend().StartTrackingProject(7));
    ASSERT_TRUE(backend_testing::passTime(noon + minutes(10)));
    ASSERT_TRUE(backend().StopTracking());
    host->shutdown();
    Clock::SetNow(noon - minutes(10));
    restart();
    ASSERT_TRUE(backend().StartTrackingProject(7));
    ASSERT_TRUE(backend_testing::passTime(noon + minutes(5)));
    ASSERT_TRUE(backend().StopTracking());
    uploadAll();
    expectReceivedOnce(1200);
    // The five minutes lived again at the labels received already.
    expectAnnounced(300);
}

TEST_P(BackendRecordedTime, SecondsLivedAgainAtLabelsRecordedDaysAheadAreAnnouncedAcrossARestart)
{
    // Ten minutes on a clock 72 hours ahead; the clock set right and a restart; ten minutes; then the true clock
    // reaches the labels of the first ten minutes and ten minutes more are tracked, five of them over those labels.
    Clock::SetNow(noon + hours(72));
    trackTo(noon + hours(72) + minutes(10));
    host->shutdown();
    Clock::SetNow(noon);
    restart();
    trackTo(noon + minutes(10));
    Clock::SetNow(noon + hours(72) + minutes(5));
    trackTo(noon + hours(72) + minutes(15));
    uploadAll();
    expectReceivedOnce(600 + 600 + 300);
    expectAnnounced(300);
}

TEST_P(BackendRecordedTime, AKillWhileTrackingBehindTheClockAnnouncesTheSecondsLivedAgainAndThoseAfterTheLastSave)
{
    // Twenty minutes tracked and stopped, and tracking again; the clock set back fifteen minutes while tracking,
    // four minutes over the labels received; the process killed; a restart at 12:40 resumes: the four minutes saved
    // as unsent were lived again, the rest after the last save no run is known to have tracked. Five minutes more,
    // then the uploads.
    trackTo(noon + minutes(20));
    startOnTheClock();
    const ptime from = setBackUntilSeen(noon + minutes(5));
    ASSERT_FALSE(from.is_special()) << "the step back is seen";
    // Likewise until a tick after the move has saved the blocks up to it as unsent (a tick that read the clock
    // before the move saves them up to that reading, and the next waits for a second to pass). The figures below
    // are of the time up to the restart, wherever the kill finds the last save.
    ASSERT_TRUE(backend_testing::passTime(noon + minutes(9)));
    for (int second = 1; second < 30 && !backend_testing::eventually([&] { return savedAsUnsent(noon + minutes(9)); },
                                                                     std::chrono::milliseconds(1500));
         ++second)
        Clock::SetNow(noon + minutes(9) + seconds(second));
    ASSERT_TRUE(savedAsUnsent(noon + minutes(9))) << "saved as unsent";
    takeDisk();
    killAtTakenDisk();
    Clock::SetNow(noon + minutes(40));
    restart();
    ASSERT_TRUE(backend().IsTracking()) << "resumed";
    ASSERT_TRUE(backend_testing::passTime(noon + minutes(45)));
    ASSERT_TRUE(backend().StopTracking());
    uploadAll();
    expectReceivedOnce(1200 + 300);
    expectAnnounced((noon + minutes(9) - from).total_seconds() + 1860);
}

TEST_P(BackendRecordedTime, AResumeAnsweredOnAClockSetBackSettlesTheTimeUpToTheLatestReading)
{
    // Twenty minutes and twenty seconds tracked, the process killed at the last save; the restart five minutes later
    // asks whether to resume; the prompt is out a minute, the clock is set back half an hour, a minute more, "keep"
    // and resume. The time after the last save is announced: up to the latest reading the tracker saw before the
    // step (the state's first pass names it) and from the step to the answer. The resumed tracking records its
    // labels up to noon, which are free.
    Configuration::Set<boost::posix_time::time_duration>("activity.resume_threshold.keep", minutes(2));
    Configuration::Set<boost::posix_time::time_duration>("activity.resume_threshold.discard", hours(6));
    IdleAnswer resume;
    // Ended before the answer it keeps, also when an assertion leaves early.
    UnsubscribeList subscriptions;
    subscriptions.add(
        ResumePrompt.subscribe([this, &resume](const ptime&, const Project&, const Task&, IdleAnswer given) {
            std::lock_guard lock(mutex);
            resume = std::move(given);
        }));
    const auto promptAsked = [this, &resume] {
        std::lock_guard lock(mutex);
        return resume != nullptr;
    };
    const ptime lastSave = noon + minutes(20) + seconds(20);
    ASSERT_NO_FATAL_FAILURE(trackAndKillAtTheLastSave(lastSave));
    const ptime restartAt = lastSave + minutes(5);
    Clock::SetNow(restartAt);
    restart();
    ASSERT_TRUE(backend_testing::eventually(promptAsked)) << "the resume is asked";
    // The prompts' watch looks at the clock a second after each look: once its sequence sleeps again on the minute
    // later, it has seen it. The sleeps are those of the fixture's clock, in real time, the uploads' short.
    struct Sleeps {
        std::mutex mutex;
        std::vector<ptime> tracker; // the clock when the tracker's sequence began each sleep
    };
    const auto sleeps = std::make_shared<Sleeps>();
    Clock::SetSleepHook([sleeps](const boost::posix_time::time_duration& d) {
        if (Log::CurrentThreadName() == "work[network]") {
            boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
            return;
        }
        if (Log::CurrentThreadName() == "work[tracker]") {
            std::lock_guard lock(sleeps->mutex);
            sleeps->tracker.push_back(Clock::Now());
        }
        boost::this_thread::sleep_for(boost::chrono::microseconds(d.is_special() ? 0 : d.total_microseconds()));
    });
    Clock::SetNow(restartAt + minutes(1));
    ASSERT_TRUE(backend_testing::eventually([&] {
        std::lock_guard lock(sleeps->mutex);
        return std::find(sleeps->tracker.begin(), sleeps->tracker.end(), restartAt + minutes(1)) !=
            sleeps->tracker.end();
    })) << "the prompts' watch sees the minute the prompt is out";
    const ptime back = restartAt + minutes(1) - minutes(30);
    const ptime from = setBackUntilSeen(back);
    ASSERT_FALSE(from.is_special()) << "the step back is seen";
    const ptime latest = latestBeforeStep();
    EXPECT_EQ(latest, restartAt + minutes(1));
    const ptime answered = back + minutes(1);
    Clock::SetNow(answered);
    IdleAnswer given;
    {
        std::lock_guard lock(mutex);
        given = std::move(resume);
    }
    given(true, true, 7, 0);
    ASSERT_TRUE(backend_testing::eventually([&] { return backend().IsTracking(); })) << "resumed";
    ASSERT_TRUE(backend_testing::passTime(noon));
    ASSERT_TRUE(backend().StopTracking());
    uploadAll();
    expectReceivedOnce((lastSave - noon).total_seconds() + (noon - answered).total_seconds());
    expectAnnounced((latest - lastSave).total_seconds() + (answered - from).total_seconds());
}

TEST_P(BackendRecordedTime, WorkAfterTheClockIsSetRightOverTimeNotCountedReachesTheService)
{
    // Five minutes tracked, the process killed at the last save; the next run starts on a clock ten minutes ahead
    // and resumes: the ten minutes since the last save are not counted. About twenty seconds later the clock is set
    // right while tracking, and two minutes are worked at labels of those ten minutes: no block was recorded there,
    // so the service receives them.
    const ptime lastSave = noon + minutes(5);
    ASSERT_NO_FATAL_FAILURE(trackAndKillAtTheLastSave(lastSave));
    const ptime ahead = lastSave + minutes(10);
    Clock::SetNow(ahead);
    restart();
    ASSERT_TRUE(backend().IsTracking()) << "resumed";
    // The fixed clock moves only by the test: its seconds pass until a tick has saved the blocks up to it.
    ptime ticked = ahead + seconds(20);
    Clock::SetNow(ticked);
    for (int second = 1; second < 30 &&
         !backend_testing::eventually([&] { return savedAsUnsent(ticked); }, std::chrono::milliseconds(1500));
         ++second)
        Clock::SetNow(ticked += seconds(1));
    ASSERT_TRUE(savedAsUnsent(ticked)) << "saved as unsent";
    const ptime right = ticked - minutes(10);
    const ptime from = setBackUntilSeen(right);
    ASSERT_FALSE(from.is_special()) << "the step back is seen";
    ASSERT_GT(from, lastSave);
    ASSERT_TRUE(backend_testing::passTime(right + minutes(2)));
    ASSERT_TRUE(backend().StopTracking());
    uploadAll();
    expectReceivedOnce(300 + (ticked - ahead).total_seconds() + (right + minutes(2) - from).total_seconds());
    expectAnnounced(600);
}

// Thirty minutes tracked, the last save at 12:30:00, the process killed five seconds later and five minutes down:
// the restart at `restartAt` resumes (asked at the prompt and answered at once "keep and resume", when atThePrompt),
// and its tracking is stopped at once. The notices of discarded time the restart gave (the subscription ends with
// the call).
int killAfterTheLastSaveAndRestartAt(BackendRecordedTime& test, const ptime& restartAt, bool atThePrompt = false)
{
    std::atomic<int> notices{0};
    std::mutex mutex;
    IdleAnswer resume;
    UnsubscribeList subscriptions;
    subscriptions.add(TimeDiscarded.subscribe(
        [&notices](const boost::posix_time::time_duration&, NotificationSource) { ++notices; }));
    subscriptions.add(ResumePrompt.subscribe([&](const ptime&, const Project&, const Task&, IdleAnswer given) {
        std::lock_guard lock(mutex);
        resume = std::move(given);
    }));
    if (atThePrompt) {
        // Every resume below the discard threshold is asked.
        Configuration::Set<boost::posix_time::time_duration>("activity.resume_threshold.keep", seconds(0));
        Configuration::Set<boost::posix_time::time_duration>("activity.resume_threshold.discard", hours(6));
    }
    const ptime lastSave = noon + minutes(30);
    test.startOnTheClock();
    EXPECT_TRUE(backend_testing::passTime(lastSave));
    EXPECT_TRUE(backend_testing::eventually([&] { return test.savedAsUnsent(lastSave); })) << "saved as unsent";
    test.takeDisk();
    Clock::SetNow(lastSave + seconds(5));
    test.killAtTakenDisk();
    notices = 0;
    Clock::SetNow(restartAt);
    test.restart();
    if (atThePrompt) {
        IdleAnswer given;
        EXPECT_TRUE(backend_testing::eventually([&] {
            std::lock_guard lock(mutex);
            given = resume;
            return given != nullptr;
        })) << "the resume is asked";
        if (given) given(true, true, 7, 0);
    }
    EXPECT_TRUE(backend_testing::eventually([&] { return test.backend().IsTracking(); })) << "resumed";
    EXPECT_TRUE(test.backend().StopTracking());
    test.uploadAll();
    // The notices go through the main thread's queue.
    backend_testing::eventually([&] { return notices.load() > 0; }, std::chrono::seconds(5));
    return notices.load();
}

TEST_P(BackendRecordedTime, ARestartAnnouncesTheTimeAfterTheLastSave)
{
    testing_support::LogCapture log(Log::AUDIT);
    killAfterTheLastSaveAndRestartAt(*this, noon + minutes(30) + seconds(5) + minutes(5));
    expectReceivedOnce(1800);
    expectAnnounced(305);
    EXPECT_EQ(log.count("(RESUME_NOT_TRACKED) "), 1);
}

// 55 minutes behind: the seconds after the last save cannot be measured. The notice carries what could be, the
// seconds up to the latest reading of its clock the ended run saved (none here: the disk is of the last save), and
// the log says that the length is unknown. The resume asked at the prompt says the same as the automatic one.
void expectTheTimeAfterTheLastSaveNotMeasured(BackendRecordedTime& test, bool atThePrompt)
{
    testing_support::LogCapture log(Log::AUDIT);
    const ptime restartAt = noon + minutes(30) + seconds(5) + minutes(5) - minutes(55);
    EXPECT_EQ(killAfterTheLastSaveAndRestartAt(test, restartAt, atThePrompt), 1)
        << "the time after the last save is announced, once";
    test.expectReceivedOnce(1800);
    EXPECT_EQ(test.announced(), 0);
    EXPECT_EQ(log.count("(RESUME_NOT_TRACKED) "), 1);
    EXPECT_EQ(log.find("(RESUME_NOT_TRACKED) "),
              "(RESUME_NOT_TRACKED) Not recording the time after the last moment the last run is known to have "
              "tracked: 2026-03-02 12:30:00Z; the clock reads 2026-03-02 11:40:05Z, behind it, so how long that time "
              "lasted could not be measured");
}

TEST_P(BackendRecordedTime, ARestartOnAClockBehindTheLastSaveAnnouncesThatTheTimeAfterItWasNotMeasured)
{
    expectTheTimeAfterTheLastSaveNotMeasured(*this, false);
}

TEST_P(BackendRecordedTime, ARestartOnAClockBehindTheLastSaveResumedAtThePromptSaysTheSame)
{
    expectTheTimeAfterTheLastSaveNotMeasured(*this, true);
}

INSTANTIATE_TEST_SUITE_P(BothLoops, BackendRecordedTime, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace recorded_time
} // namespace
