// The store on a disk that refuses writes: the rooms it keeps for the first and the last save of a stop hold real
// blocks, take one save each and are made again, records only memory holds may go once nothing a restart reads
// would count them again (and their removal needs no disk), a stop's report once the state saved after it is on
// disk, and a profile folder that cannot be made is logged with its cause.
#include "StorageTestPlatform.h"
#include "SyscallFaults.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/TimeUtil.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kestrion;
using storage_testing::FaultPlan;
using storage_testing::syscallFaults;
using testing_support::LogCapture;
namespace fs = boost::filesystem;

namespace {

const std::string kDiskServer = "api.example.test";

UserInfo diskUser(uint32_t id)
{
    UserInfo u;
    u.user_id = id;
    return u;
}

class StorageFullDiskTest : public ::testing::Test {
protected:
    StorageFullDiskTest() : keys("XDG_CONFIG_HOME", (dir / "userkeys").string()), platform(dir.path())
    {
        storage_testing::faultFolder = (dir / "data").string();
        Configuration::Initialize(dir.path());
        Clock::SetNow(boost::posix_time::time_from_string("2026-03-01 12:00:00"));
        store.selectServerFolder(kDiskServer);
    }
    ~StorageFullDiskTest() override
    {
        syscallFaults = FaultPlan{};
        storage_testing::diskFull = false;
        storage_testing::faultFolder.clear();
    }
    fs::path profile() const { return dir / store.ServerQualifiedName(""); }
    fs::path reserve() const { return profile() / Storage::StateReserveName; }
    // The bytes the file system keeps for the file.
    static std::uintmax_t allocated(const fs::path& file)
    {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? std::uintmax_t(info.st_blocks) * 512 : 0;
    }
    void fillDisk(const fs::path& below)
    {
        storage_testing::faultFolder = below.string();
        storage_testing::diskFull = true;
    }
    void healDisk()
    {
        storage_testing::diskFull = false;
        storage_testing::faultFolder = (dir / "data").string();
    }

    testing_support::TempDir dir;
    testing_support::ScopedEnv keys;
    storage_testing::StorageTestPlatform platform;
    Storage store;
};

// The room is made with blocks of its own; one without them (sparse) is made again by the next save; one the disk
// has no room for is told until a save makes it after all.
TEST_F(StorageFullDiskTest, TheRoomForTheLastSaveHoldsItsBlocksOrIsToldMissing)
{
    store.InitializeForUser(diskUser(5));
    EXPECT_GE(allocated(reserve()), Storage::StateReserveBytes);
    EXPECT_FALSE(store.StateReserveMissing());

    fs::remove(reserve());
    const int fd = ::open(reserve().c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(Storage::StateReserveBytes)), 0);
    ::close(fd);
    ASSERT_LT(allocated(reserve()), Storage::StateReserveBytes);
    store.SetState("last_command", "a");
    EXPECT_GE(allocated(reserve()), Storage::StateReserveBytes) << "a sparse room is made again";

    fs::remove(reserve());
    fillDisk(reserve()); // room for the state, none for its reserve
    {
        LogCapture log;
        store.SetState("last_command", "b");
        store.SetState("last_command", "c");
        EXPECT_EQ(store.StateReserveMissing(), std::errc::no_space_on_device);
        EXPECT_EQ(log.count("Unable to keep room for the last save of the state: No space left on device"), 1)
            << "logged once";
    }
    healDisk();
    EXPECT_TRUE(store.SaveUnsaved());
    EXPECT_FALSE(store.StateReserveMissing()) << "the next pass makes it";
    EXPECT_GE(allocated(reserve()), Storage::StateReserveBytes);
}

// Records only memory holds on a full disk: others go at once, and their removal needs no disk; those of tracked
// time once the state was saved after them (here over its reserve, as a stop's end saves it). That save carries
// them all: their removals are logged then, tracked time's in the room its log kept from the start, the others'
// once the disk has room for a log of their own; nothing sent comes back.
TEST_F(StorageFullDiskTest, RecordsOnlyMemoryHoldsGoOnceARestartCannotCountThemAgain)
{
    store.InitializeForUser(diskUser(5));
    fillDisk(profile());
    store.Add(TaskDelete{1});
    store.Add(ActivityData(7, 0, 0, false, boost::posix_time::ptime(), Clock::NowSeconds(), Activity::Reading{60}));
    ASSERT_EQ(store.UnsavedRecordCount(), 2u);
    EXPECT_EQ(store.FrontHoldOf<TaskDelete>(), Storage::FrontHold::None);
    EXPECT_EQ(store.FrontHoldOf<ActivityData>(), Storage::FrontHold::StateUnsaved);
    EXPECT_FALSE(store.SetStatesKept({{"tracking_since", ""}}, false)) << "the full disk refuses a plain save";
    EXPECT_EQ(store.FrontHoldOf<ActivityData>(), Storage::FrontHold::StateUnsaved);
    EXPECT_TRUE(store.SetStatesKept({{"tracking_since", ""}}, true)) << "the last save goes over the reserve";
    EXPECT_EQ(store.UnsavedRecordCount(), 0u) << "the state carries both";
    EXPECT_EQ(store.FrontHoldOf<ActivityData>(), Storage::FrontHold::None);
    EXPECT_EQ(store.FrontHoldOf<TaskDelete>(), Storage::FrontHold::NoRoomForRemoval);

    EXPECT_TRUE(store.PopFront<ActivityData>());
    healDisk();
    EXPECT_TRUE(store.SaveUnsaved());
    EXPECT_EQ(store.FrontHoldOf<TaskDelete>(), Storage::FrontHold::None);
    EXPECT_TRUE(store.PopFront<TaskDelete>());
    EXPECT_EQ(store.PendingCount(), 0u);
    Storage reopened;
    reopened.selectServerFolder(kDiskServer);
    reopened.InitializeForUser(diskUser(5));
    EXPECT_EQ(reopened.PendingCount(), 0u) << "nothing sent comes back";
}

// A stop on a full disk: its first save (the mark a restart completes it by) and its last each go over a room of
// their own, and a save that succeeds makes both again. Its report, queued with a save the disk refuses, waits
// while the disk holds the stop's mark (a restart would report the stop again), and not for a change refused
// after a save without it.
TEST_F(StorageFullDiskTest, AStopsFirstAndLastSavesHaveARoomEachAndItsReportWaitsWhileItsMarkIsOnDisk)
{
    store.InitializeForUser(diskUser(5));
    const fs::path stopRoom = profile() / Storage::StopReserveName;
    ASSERT_GE(allocated(stopRoom), Storage::StateReserveBytes);
    ASSERT_GE(allocated(reserve()), Storage::StateReserveBytes);
    const std::string mark = Utility::FormatRFC3339(Clock::NowSeconds(), false);
    fillDisk(profile());
    EXPECT_FALSE(store.SetStatesKept({{"tracking_stopped", mark}})) << "a plain save is refused";
    EXPECT_TRUE(store.SetStopStatesKept({{"tracking_stopped", mark}})) << "the stop's first save, over its room";
    EXPECT_FALSE(fs::exists(stopRoom));
    EXPECT_GE(allocated(reserve()), Storage::StateReserveBytes) << "the last save's room is left to it";
    EXPECT_FALSE(store.SetStopStatesKept({{"tracking_stopped", mark}})) << "a room takes one save";

    const TrackingStateData report(false, 0, 0, NotificationSource::USER, Clock::NowSeconds());
    EXPECT_FALSE(store.AppendTrackingStateWithState(report, {{"tracking_stopped", ""}}, false));
    EXPECT_EQ(store.FrontHoldOf<TrackingStateData>(), Storage::FrontHold::StateUnsaved);
    EXPECT_TRUE(store.SetStatesKept({{"tracking_since", ""}}, true)) << "the last save, over its own room";
    EXPECT_NE(store.FrontHoldOf<TrackingStateData>(), Storage::FrontHold::StateUnsaved);

    healDisk();
    EXPECT_TRUE(store.SaveUnsaved());
    EXPECT_GE(allocated(stopRoom), Storage::StateReserveBytes) << "made again";
    EXPECT_GE(allocated(reserve()), Storage::StateReserveBytes) << "made again";
    fillDisk(profile());
    EXPECT_FALSE(store.SetStatesKept({{"last_command", "c"}}));
    EXPECT_EQ(store.FrontHoldOf<TrackingStateData>(), Storage::FrontHold::None);
}

// A stop with no room left (an earlier stop took the rooms): no mark of it reaches the disk, whose state still holds
// the tracking open. No restart can report that stop, so its report goes at once; the state on disk lacks the
// tracking's end.
TEST_F(StorageFullDiskTest, AStopWhoseMarkFindsNoRoomHasItsReportSentAtOnce)
{
    store.InitializeForUser(diskUser(5));
    store.SetState("tracking_since", Utility::FormatRFC3339(Clock::NowSeconds(), false));
    EXPECT_FALSE(store.TraceUnsaved());
    fs::remove(profile() / Storage::StopReserveName);
    fs::remove(reserve());
    fillDisk(profile());
    const boost::posix_time::ptime stop = Clock::NowSeconds() + boost::posix_time::minutes(5);
    EXPECT_FALSE(store.SetStopStatesKept({{"tracking_stopped", Utility::FormatRFC3339(stop, false)}}));
    EXPECT_FALSE(store.AppendTrackingStateWithState(TrackingStateData(false, 0, 0, NotificationSource::USER, stop),
                                                    {{"tracking_since", ""}, {"tracking_stopped", ""}}, true));
    EXPECT_EQ(store.FrontHoldOf<TrackingStateData>(), Storage::FrontHold::None);
    EXPECT_TRUE(store.TraceUnsaved()) << "the disk holds the tracking open";
}

// Whether the state on disk holds another trace of the tracking than memory: not for a refused change of another
// key, thrown back or kept; for a kept change of the trace, until a save of it reaches the disk.
TEST_F(StorageFullDiskTest, TheTraceIsUnsavedOnlyWhileTheDiskHoldsAnotherOne)
{
    store.InitializeForUser(diskUser(5));
    fs::remove(profile() / Storage::StopReserveName);
    fs::remove(reserve());
    fillDisk(profile());
    EXPECT_THROW(store.SetState("last_command", "a"), Exception::StorageNotSavedError);
    EXPECT_FALSE(store.SetStatesKept({{"is_primary_device", "true"}}));
    EXPECT_TRUE(store.StateUnsaved());
    EXPECT_FALSE(store.TraceUnsaved()) << "the disk holds the trace memory holds";
    EXPECT_FALSE(store.SetStatesKept({{"tracking_since", Utility::FormatRFC3339(Clock::NowSeconds(), false)}}));
    EXPECT_TRUE(store.TraceUnsaved());
    healDisk();
    EXPECT_TRUE(store.SaveUnsaved());
    EXPECT_FALSE(store.TraceUnsaved());
}

// The disk fails from each file call of a stop's two saves (its mark, then its end with its report) on: whenever the
// state file holds the stop's mark after them (also a save that failed only at its folder's flush), the report
// waits until a save without it reaches the disk; a restart would report the stop again.
TEST_F(StorageFullDiskTest, AStopsReportWaitsWhileTheStateFileHoldsItsMark)
{
    store.InitializeForUser(diskUser(5));
    const std::string start = Utility::FormatRFC3339(Clock::NowSeconds(), false);
    const boost::posix_time::ptime at = Clock::NowSeconds() + boost::posix_time::minutes(5);
    const std::string mark = Utility::FormatRFC3339(at, false);
    const TrackingStateData report(false, 0, 0, NotificationSource::USER, at);
    const auto markOnDisk = [&] {
        boost::property_tree::ptree state;
        boost::property_tree::read_json((profile() / "state.json").string(), state);
        return state.get<std::string>("tracking_stopped", "") == mark;
    };
    int calls = 0;
    int held = 0;
    const auto stop = [&](int failing) {
        ASSERT_TRUE(store.SetStatesKept({{"tracking_since", start}, {"tracking_stopped", ""}}));
        syscallFaults = FaultPlan{failing, FaultPlan::Action::FailOnward};
        store.SetStopStatesKept({{"tracking_stopped", mark}});
        store.AppendTrackingStateWithState(report, {{"tracking_since", ""}, {"tracking_stopped", ""}}, false);
        calls = syscallFaults.count;
        syscallFaults = FaultPlan{};
        if (markOnDisk()) {
            ++held;
            EXPECT_EQ(store.FrontHoldOf<TrackingStateData>(), Storage::FrontHold::StateUnsaved);
            EXPECT_TRUE(store.TraceUnsaved());
        }
        ASSERT_TRUE(store.SaveUnsaved());
        EXPECT_EQ(store.FrontHoldOf<TrackingStateData>(), Storage::FrontHold::None) << "saved since";
        EXPECT_FALSE(store.TraceUnsaved());
        ASSERT_TRUE(store.PopFront<TrackingStateData>()); // sent
    };
    stop(1 << 30); // counts the calls
    const int stopsCalls = calls;
    ASSERT_GT(stopsCalls, 4);
    for (int call = 1; call <= stopsCalls; ++call) {
        SCOPED_TRACE("the file calls fail from " + std::to_string(call) + " of " + std::to_string(stopsCalls) + " on");
        stop(call);
        if (HasFatalFailure()) return;
    }
    std::cout << "the mark on disk after " << held << " of " << stopsCalls << std::endl;
    EXPECT_GT(held, 0);
}

// A profile folder that cannot be made (a file has its name) or whose making cannot be flushed: the error reaches
// the caller and the log names the folder and the cause.
TEST_F(StorageFullDiskTest, AProfileFolderThatCannotBeMadeIsLoggedWithItsCause)
{
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* cause;
    };
    const Case cases[] = {
        {"a file in its place",
         [this] {
             fs::create_directories(dir / "data");
             testing_support::writeFile(dir / "data" / kDiskServer, "");
         },
         "Not a directory"},
        {"its folder's flush fails", [] { syscallFaults = FaultPlan{1, FaultPlan::Action::Fail}; },
         "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "data");
        c.fault();
        LogCapture log;
        EXPECT_THROW(store.InitializeForUser(diskUser(9)), boost::filesystem::filesystem_error);
        syscallFaults = FaultPlan{};
        const std::string folder = Storage::ProfileKey::FromUser(kDiskServer, diskUser(9)).Directory();
        EXPECT_EQ(log.count("Unable to make the profile folder " + folder + ": cannot use "), 1) << folder;
        EXPECT_EQ(log.countContaining(c.cause), 1);
    }
}

// The last save of an exit is the last try: what it leaves unsaved is what the exit tells lost, and the close of
// the store does not save it after all (a user told of lost time may enter it again); what fails after it is the
// close's to try.
TEST_F(StorageFullDiskTest, TheClosingStoreTriesOnlyWhatFailedAfterTheLastSave)
{
    for (const bool changedAfter : {false, true}) {
        SCOPED_TRACE(changedAfter ? "a record queued after the last save" : "nothing queued after it");
        fs::remove_all(dir / "data");
        {
            Storage closing;
            closing.selectServerFolder(kDiskServer);
            closing.InitializeForUser(diskUser(5));
            const fs::path folder = dir / closing.ServerQualifiedName("");
            fs::remove(folder / Storage::StateReserveName); // no room for the state either: nothing takes the record
            fillDisk(folder);
            closing.Add(TaskDelete{1});
            EXPECT_FALSE(closing.SaveUnsaved(true));
            EXPECT_EQ(closing.UnsavedRecordCount(), 1u);
            if (changedAfter) closing.Add(TaskDelete{2});
            healDisk(); // room comes back before the store closes
        }
        Storage reopened;
        reopened.selectServerFolder(kDiskServer);
        reopened.InitializeForUser(diskUser(5));
        EXPECT_EQ(reopened.pending<TaskDelete>().size(), changedAfter ? 2u : 0u);
    }
}

// A lock file the disk refuses is that refusal, named with the file and its cause; "in use" is kept for a profile
// another process holds (StorageProfile_test).
TEST_F(StorageFullDiskTest, AProfileLockTheDiskRefusesNamesTheFileAndItsCause)
{
    const std::string folder = Storage::ProfileKey::FromUser(kDiskServer, diskUser(9)).Directory();
    const fs::path lock = dir / folder / "profile.lock";
    fs::create_directories(lock); // a folder in the lock file's place: the open fails as on a refusing disk
    LogCapture log;
    try {
        store.InitializeForUser(diskUser(9));
        ADD_FAILURE() << "the profile opened";
    } catch (const Exception::ProfileInUseError&) {
        ADD_FAILURE() << "told as in use";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), lock);
        EXPECT_EQ(e.code().message(), "Is a directory");
    }
    EXPECT_EQ(log.countContaining("Unable to lock the profile "), 1);
    EXPECT_EQ(log.countContaining(lock.string() + ": Is a directory"), 1);
    EXPECT_EQ(log.countContaining("open in another process"), 0);
    EXPECT_TRUE(store.profileFolder().empty()) << "the store stays as it was";
}

} // namespace
