// Recorded time across a restart through the running backend, its store and the service double, both loops: the
// process killed inside the record of a stop (the block's queue saved, the state not yet), and a clock set back
// after it ran ahead, with a restart between. After the restart's resume and the uploads, the service has received
// every second tracked once.
#include "BackendHost.h"

#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "platform/Platform.h"
#include "storage/Storage.h"
#include "storage/SyscallFaults.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Kestrion;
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

class BackendRecordedTime : public backend_testing::RunningBackendTest, public ::testing::WithParamInterface<bool> {
public:
    using BackendTest::data;
    using RunningBackendTest::backend;
    using RunningBackendTest::host;

    void SetUp() override
    {
        RunningBackendTest::SetUp();
        clock.emplace(noon, true);
        testing_service::installServiceRoutes(host->service());
        signIn();
    }
    void TearDown() override
    {
        storage_testing::syncObserver = nullptr;
        RunningBackendTest::TearDown();
        storage_testing::faultFolder.clear(); // once no thread of the backend writes
        clock.reset();
    }
    void signIn()
    {
        host->signInAs(5);
        backend_testing::cacheOrganizationWithProject(backend(), GetParam());
    }
    fs::path profileFolder() { return Platform::Instance().GetStoragePath(host->storage().ServerQualifiedName("")); }
    // A new run at the clock's time, to the sign-in's resume.
    void restart()
    {
        host->start();
        signIn();
        backend().SelectProject(7); // what the sign-in selects from the trace's last project
        backend().resumeTracking(Clock::Now());
    }
    void uploadAll()
    {
        host->uploader().Start();
        host->uploader().TriggerUpload();
        ASSERT_TRUE(backend_testing::eventually([&] { return host->storage().PendingCount() == 0; }))
            << host->storage().PendingCount() << " still queued";
    }
    // The activity posts the service received, as spans of seconds, in order.
    std::vector<std::pair<ptime, ptime>> received()
    {
        std::vector<std::pair<ptime, ptime>> spans;
        for (const testing_service::RecordedRequest& request : host->service().requests()) {
            if (request.method != "POST" || request.path != "/api/v1/activities") continue;
            boost::property_tree::ptree body;
            std::istringstream in(request.body);
            boost::property_tree::read_json(in, body);
            std::string start = body.get<std::string>("activity.starts_at");
            std::replace(start.begin(), start.end(), 'T', ' ');
            start.erase(std::remove(start.begin(), start.end(), 'Z'), start.end());
            const ptime from = time_from_string(start);
            spans.emplace_back(from, from + seconds(body.get<long>("activity.tracked")));
        }
        std::sort(spans.begin(), spans.end());
        return spans;
    }
    // The received spans cover the seconds once: none overlaps another, and they add up to the seconds tracked.
    void expectReceivedOnce(long tracked)
    {
        long total = 0;
        ptime reached;
        for (const auto& [from, to] : received()) {
            SCOPED_TRACE(boost::posix_time::to_simple_string(from) + " to " + boost::posix_time::to_simple_string(to));
            EXPECT_TRUE(reached.is_special() || from >= reached) << "overlaps what was received before";
            reached = reached.is_special() ? to : std::max(reached, to);
            total += (to - from).total_seconds();
        }
        EXPECT_EQ(total, tracked) << "seconds received";
    }

    std::optional<backend_testing::FixedClock> clock;
};

TEST_P(BackendRecordedTime, AKillInsideTheRecordOfAStopRecordsNoSecondAgain)
{
    ASSERT_TRUE(backend().StartTrackingProject(7));
    Clock::SetNow(noon + minutes(5));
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
    Clock::SetNow(noon + minutes(10));
    ASSERT_TRUE(backend().StopTracking());
    host->shutdown();
    Clock::SetNow(noon - minutes(10));
    restart();
    ASSERT_TRUE(backend().StartTrackingProject(7));
    Clock::SetNow(noon + minutes(5));
    ASSERT_TRUE(backend().StopTracking());
    uploadAll();
    expectReceivedOnce(1200);
}

INSTANTIATE_TEST_SUITE_P(BothLoops, BackendRecordedTime, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace recorded_time
} // namespace
