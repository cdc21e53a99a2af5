// The tracker's trace of a running tracking (tracking since / stopped) on a disk that refuses writes, through the
// running backend, its store and the service double. One state-file operation of a start or a stop fails once
// (EIO or ENOSPC); the state file fails from an operation of the stop on, through the exit; the room kept for the
// stop is missing or sparse; or the disk fills (or fails) inside the tracking and stays so through the exit: a
// clean one, or a SIGKILL of the process after the stop (once the stop's uploads were tried, or at once). The next
// run, on a healthy disk, resumes what the trace says and uploads what is queued. Then the service has received
// the seconds tracked or, where the disk or the kill made a loss unavoidable, what had reached the disk or the
// service, and the user was told; no second twice, none after the stop (stopped time is not work), nothing
// resumed the user had stopped once the stop was saved, and the host was told of every end.
#include "BackendHost.h"

#include "backend/BackendPrivate.h"
#include "common/ChildProcess.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/Project.h"
#include "model/TrackedActivity.h"
#include "platform/Platform.h"
#include "server/Server.h"
#include "storage/Storage.h"
#include "storage/SyscallFaults.h"
#include "upload/NetworkUploader.h"
#include "w32platform/W32PlatformBase.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
using testing_service::RecordedRequest;
namespace fs = boost::filesystem;

namespace {

const ptime kStart = time_from_string("2026-03-02 12:00:00");
const ptime kTroubleAt = kStart + minutes(2); // the pending copy covers up to here when the disk fills or fails
const ptime kStop = kStart + minutes(5);
const ptime kRestart = kStart + minutes(10);
constexpr long kTracked = 300;
constexpr long kSavedBeforeTrouble = 120;

const char* const kChildRow = "KESTRION_TRACE_CHILD_ROW";
const char* const kChildData = "KESTRION_TRACE_CHILD_DATA";
const char* const kChildUrl = "KESTRION_TRACE_CHILD_URL";
const char* const kToldLine = "told: the disk of the data folder ";

enum class Fault {
    StartOp, // the op-th operation on the state file from the start on fails once
    StopOp, // the same from the stop on
    StateFailingFromStopOp, // the op-th operation on the state file or its room from the stop on, and every later
                            // one, fail (EIO)
    NoReserveAtTheStart, // no room could be kept for the stop when the profile opened; then full as below
    SparseReserve, // the room kept for the stop holds no blocks of its own; then full as below
    FailingThroughCleanExit, // the disk fails (EIO) inside the tracking and stays failing through a clean exit
    FullThroughCleanExit, // the disk fills inside the tracking and stays full through a clean exit
    FullWhileEarlierQueuesWait, // the same, with the device's feature reports (the queues sent before the activity)
                                // saved before the disk filled, so that their removals find no room
    FullUntilThePlatformsEnd, // the disk fills inside the tracking, the room kept for the stop gone, and it has
                              // room again once the platform lets go of its marker file at the shutdown
    RemovalRefused, // the activity queue's files fail (EIO) from the moment the service acknowledges the block,
                    // through a clean exit
    FullThroughKill, // the same, and the process is killed (SIGKILL) once the stop's uploads were tried
    FullThroughKillAtTheStop, // the same, killed right at the stop, before any upload
};

struct TraceRow {
    const char* name;
    Fault fault;
    int error = 0; // EIO or ENOSPC for the ops
    int op = 0;
};
void PrintTo(const TraceRow& row, std::ostream* out) { *out << row.name; }

bool killed(Fault fault) { return fault == Fault::FullThroughKill || fault == Fault::FullThroughKillAtTheStop; }

bool fullInside(Fault fault)
{
    return fault == Fault::NoReserveAtTheStart || fault == Fault::SparseReserve ||
        fault == Fault::FullThroughCleanExit || fault == Fault::FullWhileEarlierQueuesWait ||
        fault == Fault::FullUntilThePlatformsEnd || killed(fault);
}

// The seconds the service must have received after the restart: all that was tracked, except where the disk
// kept the stop, or records only memory held, from the disk for good, and nothing came in their place.
long owedSeconds(Fault fault)
{
    switch (fault) {
    case Fault::NoReserveAtTheStart:
    case Fault::FailingThroughCleanExit: return kSavedBeforeTrouble; // what the saved trace knew of
    default: return kTracked;
    }
}

// Whether the stop reaches the disk (then the restart resumes nothing).
enum class Stop { Saved, Lost, Either };
Stop stopOf(Fault fault)
{
    switch (fault) {
    case Fault::NoReserveAtTheStart:
    case Fault::FailingThroughCleanExit: return Stop::Lost;
    case Fault::StateFailingFromStopOp: return Stop::Either; // lost when the failure comes before its save
    default: return Stop::Saved;
    }
}

// The platform of the rows: where a row says so, the disk has room again when the platform lets go of its marker
// file at the end of the backend (on a full disk, the blocks that file held).
class RoomAtThePlatformsEnd : public W32PlatformBase {
public:
    using W32PlatformBase::W32PlatformBase;
    void BackendShutdown() override
    {
        W32PlatformBase::BackendShutdown();
        if (comes.exchange(false)) storage_testing::diskFull = false;
    }
    static inline std::atomic<bool> comes{false};
};

// The first run of a row from the start of tracking to its end (the exit is the caller's): in this process, or in a
// child that is killed at its end.
class FirstRun {
public:
    FirstRun(backend_testing::BackendHost& host, const backend_testing::FixedClock& clock, const TraceRow& row)
        : host_(host), clock_(clock), row_(row)
    {
    }

    // The tracking from its start to its stop, with the row's faults.
    void run()
    {
        Clock::SetNow(kStart);
        if (row_.fault == Fault::RemovalRefused)
            storage_testing::faultFolder = (profileFolder() / "ActivityData.xml").string(); // its files and its log
        if (row_.fault == Fault::NoReserveAtTheStart) {
            // The profile opens again on a disk with room for it but not for the rooms kept for a stop (the
            // fault folder names both: the stop's first save's is named after the last save's).
            fs::remove(profileFolder() / Storage::StateReserveName);
            fs::remove(profileFolder() / Storage::StopReserveName);
            storage_testing::faultFolder = (profileFolder() / Storage::StateReserveName).string();
            storage_testing::diskFull = true;
            host_.signInAs(5);
            stopRoomMissingAtTheStart = host_.backend().StopRoomMissing();
        }
        if (row_.fault == Fault::SparseReserve) makeSparse(profileFolder() / Storage::StateReserveName);
        if (row_.fault == Fault::StartOp) failStateOp(storage_testing::FaultPlan::Action::Fail);
        ASSERT_TRUE(host_.backend().StartTrackingProject(7));
        if (row_.fault == Fault::StartOp) healDisk();
        if (row_.fault == Fault::SparseReserve) stopRoomMissingAtTheStart = host_.backend().StopRoomMissing();
        if (row_.fault == Fault::FullWhileEarlierQueuesWait) host_.backend().queueFeatureStates();
        ASSERT_TRUE(backend_testing::passTime(kTroubleAt));
        ASSERT_TRUE(pendingCopyReaches(kTroubleAt)) << "the pending copy is saved before the trouble";
        if (fullInside(row_.fault)) {
            storage_testing::faultFolder = profileFolder().string();
            storage_testing::diskFull = true;
        }
        if (row_.fault == Fault::FullUntilThePlatformsEnd) {
            fs::remove(profileFolder() / Storage::StateReserveName);
            RoomAtThePlatformsEnd::comes = true;
        }
        if (row_.fault == Fault::FailingThroughCleanExit) {
            storage_testing::faultFolder = profileFolder().string();
            storage_testing::syscallFaults =
                storage_testing::FaultPlan{1, storage_testing::FaultPlan::Action::FailOnward, EIO};
        }
        ASSERT_TRUE(backend_testing::passTime(kStop));
        if (fullInside(row_.fault) || row_.fault == Fault::FailingThroughCleanExit) {
            // A tick tries to save the pending copy and fails: what a host tells the user from then on.
            ASSERT_TRUE(backend_testing::eventually([] { return Storage::LastWriteFailure().has_value(); }));
            const auto failure = Storage::LastWriteFailure();
            std::cout << kToldLine << failure->folder << ": " << failure->error.message() << std::endl;
            toldTrouble = true;
        }
        if (row_.fault == Fault::StopOp) failStateOp(storage_testing::FaultPlan::Action::Fail);
        if (row_.fault == Fault::StateFailingFromStopOp) {
            storage_testing::faultFolder = (profileFolder() / "state.").string(); // the file and its room
            storage_testing::syscallFaults =
                storage_testing::FaultPlan{row_.op, storage_testing::FaultPlan::Action::FailOnward, EIO};
        }
        ASSERT_TRUE(host_.backend().StopTracking());
        if (row_.fault == Fault::StopOp) healDisk();
        ASSERT_FALSE(host_.backend().IsTracking());
    }

    // The uploads the stop wakes (a stop on disk lets records only memory holds go too), until the activity went
    // or they wait for a disk that stays as it is.
    void uploadAfterTheStop()
    {
        const std::size_t pauses = clock_.uploadPauses().size();
        host_.uploader().Start();
        host_.uploader().TriggerUpload();
        backend_testing::eventually([&] {
            return host_.storage().PendingActivities().empty() || clock_.uploadPauses().size() >= pauses + 3;
        });
    }
    // The clean exit: those uploads, then the shutdown and what its last save could not save.
    Backend::UnsavedData exitCleanly()
    {
        // Where the state fails alone, an activity acknowledged before its end of recorded time is saved comes
        // back with the trace: those rows upload after the restart only.
        if (row_.fault != Fault::StateFailingFromStopOp) uploadAfterTheStop();
        return Backend::Shutdown();
    }

    std::error_code stopRoomMissingAtTheStart;
    bool toldTrouble = false;

private:
    fs::path profileFolder()
    {
        return Platform::Instance().GetStoragePath(host_.storage().ServerQualifiedName(""));
    }
    void failStateOp(storage_testing::FaultPlan::Action action)
    {
        storage_testing::faultFolder = (profileFolder() / "state.json").string();
        storage_testing::syscallFaults = storage_testing::FaultPlan{row_.op, action, row_.error};
    }
    // The fault folder stays as it is: a write on another thread may still be reading it.
    static void healDisk()
    {
        storage_testing::syscallFaults = storage_testing::FaultPlan{};
        storage_testing::diskFull = false;
    }
    static void makeSparse(const fs::path& file)
    {
        fs::remove(file);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(Storage::StateReserveBytes)), 0);
        ::close(fd);
    }
    // The saved copy of the running block reaches the time (the session saves it at least every 10 s).
    bool pendingCopyReaches(const ptime& until)
    {
        return backend_testing::eventually([&] {
            std::list<TrackedActivity> blocks;
            host_.storage().LoadTrackedActivities(blocks);
            for (const TrackedActivity& block : blocks)
                if (block.start + seconds(block.reading.tracked) >= until) return true;
            return false;
        });
    }

    backend_testing::BackendHost& host_;
    const backend_testing::FixedClock& clock_;
    const TraceRow& row_;
};

std::vector<TraceRow> traceRows();

// ---- the killed child: the first run of the row named, killed right after its stop ----

TEST(BackendTrackingTraceChild, KilledAfterTheStop)
{
    const char* rowName = std::getenv(kChildRow);
    const char* data = std::getenv(kChildData);
    const char* url = std::getenv(kChildUrl);
    if (rowName == nullptr || data == nullptr || url == nullptr) GTEST_SKIP() << "run by the trace table";
    std::optional<TraceRow> row;
    for (const TraceRow& candidate : traceRows())
        if (std::string(candidate.name) == rowName) row = candidate;
    ASSERT_TRUE(row.has_value()) << rowName;
    backend_testing::BackendHost host(data);
    Server::Instance().SetEndpoint(url);
    host.start();
    backend_testing::FixedClock clock(kStart, true);
    host.signInAs(5);
    backend_testing::cacheOrganizationWithProject(host.backend());
    FirstRun first(host, clock, *row);
    first.run();
    if (HasFailure()) return;
    if (row->fault == Fault::FullThroughKill) first.uploadAfterTheStop();
    std::cout << "killed after the stop" << std::endl;
    raise(SIGKILL);
}

// ---- the table ----

class BackendTrackingTrace : public backend_testing::BackendTest, public ::testing::WithParamInterface<TraceRow> {
public:
    void SetUp() override
    {
        BackendTest::SetUp();
        testing_service::installServiceRoutes(service);
        clock.emplace(kStart, true);
        startHost();
        unsubscribe = TrackingStateChanged.subscribe(
            [this](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource) {
                ++(tracking ? starts : ends);
            });
        // The notification replays its last value to a new subscriber: counted from here.
        testing_support::drainNotifications();
        starts = ends = 0;
    }
    void TearDown() override
    {
        if (unsubscribe) unsubscribe();
        storage_testing::syscallFaults = storage_testing::FaultPlan{};
        storage_testing::diskFull = false;
        RoomAtThePlatformsEnd::comes = false;
        host.reset();
        storage_testing::faultFolder.clear(); // once no thread of the backend writes
        clock.reset();
        BackendTest::TearDown();
    }
    // A backend over the data folder, signed in to the one service every run of the row talks to.
    void startHost()
    {
        host = std::make_unique<backend_testing::BackendHost>(
            std::make_unique<RoomAtThePlatformsEnd>(data().string(), "", true));
        Server::Instance().SetEndpoint(service.apiUrl());
        host->start();
        host->signInAs(5);
        backend_testing::cacheOrganizationWithProject(backend());
    }
    BackendPrivate& backend() { return host->backend(); }
    // A run after the first one, on a healthy disk: the sign-in's resume, then the uploads until nothing is queued.
    void restart()
    {
        storage_testing::syscallFaults = storage_testing::FaultPlan{};
        storage_testing::diskFull = false;
        Clock::SetNow(kRestart);
        if (host) {
            host->start();
            host->signInAs(5);
            backend_testing::cacheOrganizationWithProject(backend());
        } else {
            startHost();
        }
        backend().SelectProject(7); // what the sign-in selects from the trace's last project
        backend().resumeTracking(Clock::Now());
        host->uploader().Start();
        host->uploader().TriggerUpload();
        ASSERT_TRUE(backend_testing::eventually([&] { return host->storage().PendingCount() == 0; }))
            << host->storage().PendingCount() << " still queued";
    }
    // The first run in a child process over the same folders and service, killed after its stop; its output.
    std::string runKilledChild(const TraceRow& row)
    {
        host.reset(); // the data folder and the profile are open in one process at a time
        const fs::path output = root / "child.out";
        testing_support::ChildProcess child(
            {testing_support::selfExecutable().string(), "--gtest_filter=BackendTrackingTraceChild.KilledAfterTheStop",
             "--gtest_brief=1"},
            output,
            {"KESTRION_COMPAT_ROOT=" + root.path().string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
             std::string(kChildRow) + "=" + row.name, std::string(kChildData) + "=" + data().string(),
             std::string(kChildUrl) + "=" + service.apiUrl()});
        EXPECT_EQ(child.waitExit(std::chrono::seconds(60)), 128 + SIGKILL) << testing_support::readFile(output);
        return testing_support::readFile(output);
    }

    // The blocks the service received, by start, with the seconds of each post.
    std::map<ptime, std::vector<long>> received()
    {
        std::map<ptime, std::vector<long>> blocks;
        for (const RecordedRequest& request : service.requests()) {
            if (request.method != "POST" || request.path != "/api/v1/activities") continue;
            boost::property_tree::ptree body;
            std::istringstream in(request.body);
            boost::property_tree::read_json(in, body);
            EXPECT_EQ(body.get<std::string>("activity.project_id"), "7");
            std::string start = body.get<std::string>("activity.starts_at");
            if (!start.empty() && start.back() == 'Z') start.pop_back();
            std::replace(start.begin(), start.end(), 'T', ' ');
            blocks[time_from_string(start)].push_back(body.get<long>("activity.tracked"));
        }
        return blocks;
    }

    testing_service::FakeService service; // before the host, which it outlives
    std::unique_ptr<backend_testing::BackendHost> host;
    std::optional<backend_testing::FixedClock> clock;
    std::function<void()> unsubscribe;
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};
};

TEST_P(BackendTrackingTrace, TheServiceReceivesWhatWasTrackedOnce)
{
    const TraceRow& row = GetParam();
    Backend::UnsavedData unsaved;
    bool toldTrouble = false;
    std::error_code stopRoomMissing;
    if (killed(row.fault)) {
        const std::string output = runKilledChild(row);
        ASSERT_NE(output.find("killed after the stop"), std::string::npos) << output;
        toldTrouble = output.find(kToldLine) != std::string::npos;
    } else {
        if (row.fault == Fault::RemovalRefused)
            service.on("POST", "/api/v1/activities",
                       [answer = service.handlerOf("POST", "/api/v1/activities")](const RecordedRequest& request) {
                           storage_testing::syscallFaults =
                               storage_testing::FaultPlan{1, storage_testing::FaultPlan::Action::FailOnward, EIO};
                           return answer(request);
                       });
        FirstRun first(*host, *clock, row);
        first.run();
        ASSERT_FALSE(HasFailure());
        testing_support::drainNotifications();
        EXPECT_EQ(ends.load(), 1) << "the end is announced";
        unsaved = first.exitCleanly();
        toldTrouble = first.toldTrouble;
        stopRoomMissing = first.stopRoomMissingAtTheStart;
    }
    const int startsBefore = starts;
    restart();
    testing_support::drainNotifications();

    // Every second received once, within the tracking: none twice, none after the stop.
    long seconds = 0;
    ptime coveredTo = kStart;
    for (const auto& [start, posts] : received()) {
        EXPECT_EQ(posts.size(), 1u) << "posted " << posts.size() << " times: " << start;
        EXPECT_GE(start, coveredTo) << "a second twice at " << start;
        for (const long tracked : posts) seconds += tracked;
        coveredTo = start + boost::posix_time::seconds(posts.front());
        EXPECT_LE(coveredTo, kStop) << "stopped time counted: a block to " << coveredTo;
    }
    EXPECT_EQ(seconds, owedSeconds(row.fault)) << "received of " << kTracked << " s tracked";

    // What the user was told: a trouble of the disk while it lasted, no room for the stop at the start, and at
    // the exit what its last save could not save.
    EXPECT_EQ(toldTrouble, fullInside(row.fault) || row.fault == Fault::FailingThroughCleanExit);
    EXPECT_EQ(static_cast<bool>(stopRoomMissing), row.fault == Fault::NoReserveAtTheStart) << stopRoomMissing.message();
    if (!killed(row.fault)) {
        if (stopOf(row.fault) != Stop::Either) {
            EXPECT_EQ(unsaved.state, stopOf(row.fault) == Stop::Lost) << "the exit tells whether the stop is saved";
        }
        EXPECT_EQ(unsaved.records != 0, owedSeconds(row.fault) != kTracked)
            << "the exit tells of records lost: " << unsaved.records;
    }
    // A stop on the disk holds; one the disk lost was told at the exit.
    if (killed(row.fault) || !unsaved.state) {
        EXPECT_FALSE(backend().IsTracking()) << "the user's stop holds after the restart";
        EXPECT_EQ(starts.load(), startsBefore) << "nothing was resumed";
    }
}

// Made once: the killed child looks its row up again, and the rows point into the names.
std::vector<TraceRow> traceRows()
{
    static std::deque<std::string> names; // a deque keeps each name in place as it grows
    static const std::vector<TraceRow> rows = [] {
        std::vector<TraceRow> made;
        for (const Fault fault : {Fault::StartOp, Fault::StopOp})
            for (const int error : {EIO, ENOSPC})
                for (int op = 1; op <= 6; ++op) {
                    names.push_back(std::string(fault == Fault::StartOp ? "Start" : "Stop") + "Op" +
                                    std::to_string(op) + (error == EIO ? "Eio" : "Enospc"));
                    made.push_back(TraceRow{names.back().c_str(), fault, error, op});
                }
        for (int op = 1; op <= 11; ++op) {
            names.push_back("StateFailingFromStopOp" + std::to_string(op));
            made.push_back(TraceRow{names.back().c_str(), Fault::StateFailingFromStopOp, EIO, op});
        }
        made.push_back(TraceRow{"NoRoomKeptForTheStopAtTheStart", Fault::NoReserveAtTheStart});
        made.push_back(TraceRow{"ASparseRoomForTheStop", Fault::SparseReserve});
        made.push_back(TraceRow{"DiskFailingThroughACleanExit", Fault::FailingThroughCleanExit});
        made.push_back(TraceRow{"DiskFullThroughACleanExit", Fault::FullThroughCleanExit});
        made.push_back(TraceRow{"DiskFullWhileEarlierQueuesWaitForTheirRemovals", Fault::FullWhileEarlierQueuesWait});
        made.push_back(TraceRow{"DiskFullUntilThePlatformLetsGoOfItsMarker", Fault::FullUntilThePlatformsEnd});
        made.push_back(TraceRow{"AnAcknowledgedBlockWhoseRemovalTheDiskRefuses", Fault::RemovalRefused});
        made.push_back(TraceRow{"DiskFullThroughAKillAfterTheStop", Fault::FullThroughKill});
        made.push_back(TraceRow{"DiskFullThroughAKillAtTheStop", Fault::FullThroughKillAtTheStop});
        return made;
    }();
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Faults, BackendTrackingTrace, ::testing::ValuesIn(traceRows()),
                         [](const ::testing::TestParamInfo<TraceRow>& info) { return std::string(info.param.name); });

} // namespace
