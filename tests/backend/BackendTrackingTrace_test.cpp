// The tracker's trace of a running tracking (tracking since / stopped) on a disk that refuses writes, through the
// running backend, its store and the service double: one state-file operation of a start or a stop fails once
// (EIO or ENOSPC), or the disk fills inside the tracking and stays full through the exit (a clean one, or what a
// SIGKILL right after the stop leaves). The next run, on a healthy disk, resumes what the trace says. Then the
// service has received the seconds tracked (but for blocks only memory held at the exit, which the exit tells),
// no block twice, nothing resumed the user had stopped, and the host was told of every end.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/Notifications.h"
#include "model/Organization.h"
#include "model/ActivityData.h"
#include "model/Project.h"
#include "model/TrackingStateData.h"
#include "platform/Platform.h"
#include "storage/Storage.h"
#include "storage/SyscallFaults.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <sstream>
#include <string>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::time_from_string;
using testing_service::RecordedRequest;
namespace fs = boost::filesystem;

namespace {

const boost::posix_time::ptime kNow = time_from_string("2026-03-02 12:00:00");

enum class Fault {
    StartOp, // the op-th operation on the state file from the start on fails once
    StopOp, // the same from the stop on
    FullThroughCleanExit, // the disk fills inside the tracking and stays full through a clean exit
    FullThroughKill, // the same, and the process is killed right after the stop
};

struct TraceRow {
    const char* name;
    Fault fault;
    int error = 0; // EIO or ENOSPC for the ops
    int op = 0;
};
void PrintTo(const TraceRow& row, std::ostream* out) { *out << row.name; }

class BackendTrackingTrace : public backend_testing::RunningBackendTest,
                             public ::testing::WithParamInterface<TraceRow> {
public:
    using BackendTest::data;
    using RunningBackendTest::backend;
    using RunningBackendTest::host;

    void SetUp() override
    {
        RunningBackendTest::SetUp();
        clock.emplace(kNow, true);
        testing_service::installServiceRoutes(host->service());
        unsubscribe = TrackingStateChanged.subscribe(
            [this](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource) {
                ++(tracking ? starts : ends);
            });
        // The notification replays its last value to a new subscriber: counted from here.
        testing_support::drainNotifications();
        starts = ends = 0;
        signIn();
    }
    void TearDown() override
    {
        unsubscribe();
        healDisk();
        RunningBackendTest::TearDown();
        storage_testing::faultFolder.clear(); // once no thread of the backend writes
        clock.reset();
    }
    void signIn()
    {
        host->signInAs(5);
        backend_testing::cacheOrganizationWithProject(backend());
    }
    // A run after a restart: the sign-in's resume, then the uploads until nothing is queued.
    void restart()
    {
        healDisk();
        Clock::SetNow(Clock::Now() + minutes(5));
        host->start();
        signIn();
        backend().SelectProject(7); // what the sign-in selects from the trace's last project
        backend().resumeTracking(Clock::Now());
        uploadAll();
    }
    void uploadAll()
    {
        host->uploader().Start();
        host->uploader().TriggerUpload();
        ASSERT_TRUE(backend_testing::eventually([&] { return host->storage().PendingCount() == 0; }))
            << host->storage().PendingCount() << " still queued";
    }

    Storage& storage() { return host->storage(); }
    fs::path profileFolder() { return Platform::Instance().GetStoragePath(storage().ServerQualifiedName("")); }
    void failStateOp(int op, int error)
    {
        storage_testing::faultFolder = (profileFolder() / "state.json").string();
        storage_testing::syscallFaults = storage_testing::FaultPlan{op, storage_testing::FaultPlan::Action::Fail, error};
    }
    void fillDisk()
    {
        storage_testing::faultFolder = Platform::Instance().GetStoragePath(storage().ServerQualifiedName("")).string();
        storage_testing::diskFull = true;
    }
    // The fault folder stays as it is: a write on another thread may still be reading it.
    void healDisk()
    {
        storage_testing::syscallFaults = storage_testing::FaultPlan{};
        storage_testing::diskFull = false;
    }

    // The blocks the service received, by project and start, with the seconds of each post.
    std::map<std::string, std::vector<long>> received()
    {
        std::map<std::string, std::vector<long>> blocks;
        for (const RecordedRequest& request : host->service().requests()) {
            if (request.method != "POST" || request.path != "/api/v1/activities") continue;
            boost::property_tree::ptree body;
            std::istringstream in(request.body);
            boost::property_tree::read_json(in, body);
            blocks[body.get<std::string>("activity.project_id") + " " + body.get<std::string>("activity.starts_at")]
                .push_back(body.get<long>("activity.tracked"));
        }
        return blocks;
    }

    std::optional<backend_testing::FixedClock> clock;
    std::function<void()> unsubscribe;
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};
};

TEST_P(BackendTrackingTrace, TheServiceReceivesWhatWasTrackedOnce)
{
    const TraceRow& row = GetParam();
    const bool kill = row.fault == Fault::FullThroughKill;
    const bool full = kill || row.fault == Fault::FullThroughCleanExit;
    if (row.fault == Fault::StartOp) failStateOp(row.op, row.error);
    ASSERT_TRUE(backend().StartTrackingProject(7));
    if (row.fault == Fault::StartOp) healDisk();
    Clock::SetNow(Clock::Now() + minutes(2));
    if (full) fillDisk();
    Clock::SetNow(Clock::Now() + minutes(3));
    if (row.fault == Fault::StopOp) failStateOp(row.op, row.error);
    ASSERT_TRUE(backend().StopTracking());
    if (row.fault == Fault::StopOp) healDisk();
    ASSERT_FALSE(backend().IsTracking());
    testing_support::drainNotifications();
    ASSERT_EQ(ends.load(), 1) << "the end is announced";

    // What a kill right after the stop leaves: the profile as it is now, whatever the exit would have written.
    const fs::path killed = data() / "killed";
    const fs::path profile = profileFolder();
    if (kill) {
        fs::create_directories(killed);
        for (fs::directory_iterator it(profileFolder()), end; it != end; ++it)
            if (fs::is_regular_file(it->status()) && it->path().extension() != ".lock")
                fs::copy_file(it->path(), killed / it->path().filename());
    }
    long lost = 0; // seconds of the blocks that only memory held when the run ended
    if (full) {
        // Uploads wait while a sent record's removal cannot be saved; the exit tells what it could not save.
        host->uploader().Start();
        host->uploader().TriggerUpload();
        ASSERT_TRUE(backend_testing::eventually([&] { return clock->uploadPauses().size() >= 2; }));
        for (const ActivityData& block : storage().PendingActivities()) lost += block.reading.tracked;
        const Backend::UnsavedData unsaved = backend().SaveBeforeExit();
        EXPECT_FALSE(unsaved.state) << "the end of the tracking is on the disk";
        EXPECT_GE(unsaved.records, 1u) << "the block is told as not saved";
    } else {
        uploadAll();
    }
    host->shutdown();
    if (kill) {
        healDisk();
        for (fs::directory_iterator it(profile), end; it != end; ++it)
            if (fs::is_regular_file(it->status()) && it->path().extension() != ".lock") fs::remove(it->path());
        for (fs::directory_iterator it(killed), end; it != end; ++it)
            fs::copy_file(it->path(), profile / it->path().filename());
    }
    const int startsBefore = starts;
    restart();
    testing_support::drainNotifications();

    long seconds = 0;
    for (const auto& [block, posts] : received()) {
        EXPECT_EQ(posts.size(), 1u) << "posted " << posts.size() << " times: " << block;
        for (const long tracked : posts) seconds += tracked;
    }
    EXPECT_EQ(seconds + lost, 300) << "received for 300 s tracked, " << lost << " s of them told as lost at the exit";
    EXPECT_FALSE(backend().IsTracking()) << "the user's stop holds after the restart";
    EXPECT_EQ(starts.load(), startsBefore) << "nothing was resumed";
}

std::vector<TraceRow> traceRows()
{
    std::vector<TraceRow> rows;
    static std::vector<std::string> names;
    names.reserve(40);
    for (const Fault fault : {Fault::StartOp, Fault::StopOp})
        for (const int error : {EIO, ENOSPC})
            for (int op = 1; op <= 6; ++op) {
                names.push_back(std::string(fault == Fault::StartOp ? "Start" : "Stop") + "Op" + std::to_string(op) +
                                (error == EIO ? "Eio" : "Enospc"));
                rows.push_back(TraceRow{names.back().c_str(), fault, error, op});
            }
    rows.push_back(TraceRow{"DiskFullThroughACleanExit", Fault::FullThroughCleanExit});
    rows.push_back(TraceRow{"DiskFullThroughAKillAfterTheStop", Fault::FullThroughKill});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Faults, BackendTrackingTrace, ::testing::ValuesIn(traceRows()),
                         [](const ::testing::TestParamInfo<TraceRow>& info) { return std::string(info.param.name); });

} // namespace
