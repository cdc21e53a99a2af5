// The stop of a tracking cut short at every file call of its saves, on both loops: the file seam's recorder keeps
// the calls of the stop, and each disk a kill of the process, or a power cut, after any of them can leave is
// opened by a new run, which makes the sign-in's resume and uploads what is queued. From the first disk that holds
// the stop on, the run completes the stop and resumes nothing, and the service receives the stop's report once,
// dated at the stop, and every second tracked once.
#include "RestartingBackendTest.h"

#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/Notification.h"
#include "core/Notifications.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/Task.h"
#include "storage/PowerCut.h"
#include "storage/Storage.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using storage_testing::PowerCutRecorder;
namespace fs = boost::filesystem;

namespace {
namespace stop_crash {

const ptime kStart = time_from_string("2026-03-02 12:00:00");
const ptime kStop = kStart + minutes(5);
const ptime kRestart = kStart + minutes(10);
constexpr long kTracked = 300;

// What the runs over the disks of one kind found.
struct Figures {
    int disks = 0; // distinct ones
    int withTheStop = 0; // from the first that holds the stop on
    int resumed = 0;
    int reportsNotOnce = 0; // the stop's report missing, twice, or not dated at the stop
    int secondsNotOnce = 0;
    std::vector<std::string> failures; // the first few, with their cuts
};

class BackendStopCrash : public backend_testing::RestartingBackendTest, public ::testing::WithParamInterface<bool> {
protected:
    BackendStopCrash() : RestartingBackendTest(kStart) {}
    bool legacyLoop() const override { return GetParam(); }
    void SetUp() override
    {
        RestartingBackendTest::SetUp();
        unsubscribe = TrackingStateChanged.subscribe(
            [this](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource) {
                if (tracking) ++starts;
            });
    }
    void TearDown() override
    {
        unsubscribe();
        RestartingBackendTest::TearDown();
    }

    // Tracks from kStart to kStop and stops, the recorder on the profile's files from the stop's first call to its
    // end; then the first run ends.
    void recordTheStop()
    {
        starts = 0;
        ASSERT_TRUE(backend().StartTrackingProject(7));
        // Its start is announced once its loop has read the clock, which may then move.
        ASSERT_TRUE(backend_testing::eventually([&] { return starts > 0; })) << "the tracking has begun";
        // Tick by tick: a span without one is no work the agent saw.
        ASSERT_TRUE(backend_testing::passTime(kStop)) << "the tracking ticked up to the stop";
        // The tracking has seen the stop's time: the calls recorded are the stop's own.
        ASSERT_TRUE(backend_testing::eventually([&] { return savedAsUnsent(kStop); })) << "saved as unsent";
        // As the system names it, as the recorder sees the calls' paths.
        profile = fs::canonical(profileFolder());
        recorder = std::make_unique<PowerCutRecorder>(profile);
        ASSERT_TRUE(backend().StopTracking());
        recorder->stop();
        host->shutdown();
    }

    // Opens each distinct disk with a new run and counts what it got wrong; the disks come in the order of the cuts.
    Figures runOver(const std::vector<PowerCutRecorder::Disk>& disks)
    {
        Figures figures;
        // Whether each disk opened holds the stop (the trace's mark, or the end of the tracking), by its files.
        std::map<std::map<std::string, std::string>, bool> opened;
        bool stopOnDisk = false;
        std::optional<std::size_t> lastCut;
        for (const PowerCutRecorder::Disk& disk : disks) {
            // The first disk of a cut is the one without the unflushed data: once one holds the stop, the stop
            // reached the disk, and every later disk must hold it.
            const bool first = !lastCut || disk.cut != *lastCut;
            lastCut = disk.cut;
            if (const auto known = opened.find(disk.files); known != opened.end()) {
                stopOnDisk = stopOnDisk || (first && known->second);
                continue;
            }
            ++figures.disks;
            put(disk);
            host->service().clearRequests();
            Clock::SetNow(kRestart);
            host->start();
            signIn();
            const bool holdsTheStop = !host->storage().GetState<std::string>("tracking_stopped", "").empty() ||
                host->storage().GetState<std::string>("tracking_since", "").empty();
            opened[disk.files] = holdsTheStop;
            stopOnDisk = stopOnDisk || (first && holdsTheStop);
            starts = 0;
            backend().SelectProject(7); // what the sign-in selects from the trace's last project
            backend().resumeTracking(Clock::Now());
            const bool resumed = backend().IsTracking() || starts > 0;
            if (backend().IsTracking()) backend().StopTracking();
            uploadAll();
            if (stopOnDisk) {
                ++figures.withTheStop;
                const std::string reports = notReportedOnce();
                const std::string seconds = notReceivedOnce(kTracked);
                figures.resumed += resumed ? 1 : 0;
                figures.reportsNotOnce += reports.empty() ? 0 : 1;
                figures.secondsNotOnce += seconds.empty() ? 0 : 1;
                for (const std::string& failure :
                     {resumed ? std::string("resumed the tracking the user stopped") : "", reports, seconds})
                    if (!failure.empty() && figures.failures.size() < 6)
                        figures.failures.push_back("cut " + std::to_string(disk.cut) + ": " + failure);
            }
            host->shutdown();
        }
        return figures;
    }

    // The reports of the tracking's state the service received: the start's once (the older loop dates it when its
    // loop begins), then the stop's once, dated at the stop. Empty when so, else what it received.
    std::string notReportedOnce()
    {
        std::vector<ptime> startsReported, stopsReported;
        for (const testing_service::RecordedRequest& request : host->service().requests()) {
            if (request.method != "POST" || request.path != "/api/v1/client/tracking_state") continue;
            boost::property_tree::ptree body;
            std::istringstream in(request.body);
            boost::property_tree::read_json(in, body);
            const ptime at = backend_testing::receivedTime(body.get<std::string>("time"));
            (body.count("project_id") != 0 ? startsReported : stopsReported).push_back(at);
        }
        if (startsReported.size() == 1 && stopsReported == std::vector<ptime>{kStop}) return "";
        std::string text = "reports of a start at";
        for (const ptime& at : startsReported) text += " " + boost::posix_time::to_simple_string(at);
        text += "; of a stop at";
        for (const ptime& at : stopsReported) text += " " + boost::posix_time::to_simple_string(at);
        return text;
    }

    // Puts the disk in place of the profile's files; the lock file stays, held by the store.
    void put(const PowerCutRecorder::Disk& disk)
    {
        for (fs::directory_iterator it(profile), end; it != end; ++it)
            if (it->path().extension() != ".lock") fs::remove_all(it->path());
        for (const std::string& folder : disk.folders) fs::create_directories(profile / folder);
        for (const auto& [path, content] : disk.files) {
            if (fs::path(path).extension() == ".lock") continue;
            std::ofstream out((profile / path).string(), std::ios::binary);
            out << content;
        }
    }

    static void print(const char* kind, const Figures& figures)
    {
        std::cout << kind << ": " << figures.disks << " distinct disks, " << figures.withTheStop
                  << " holding the stop; of those resumed " << figures.resumed << ", the stop's report not once "
                  << figures.reportsNotOnce << ", the seconds not once " << figures.secondsNotOnce << std::endl;
        for (const std::string& failure : figures.failures) std::cout << "  " << failure << std::endl;
    }
    static void expectSound(const Figures& figures)
    {
        EXPECT_GT(figures.withTheStop, 0) << "the stop reached the disk";
        EXPECT_EQ(figures.resumed, 0) << "runs that resumed the tracking the user stopped";
        EXPECT_EQ(figures.reportsNotOnce, 0) << "runs after which the service had not the stop's report once";
        EXPECT_EQ(figures.secondsNotOnce, 0) << "runs after which the service had not every second once";
    }

    fs::path profile;
    std::unique_ptr<PowerCutRecorder> recorder;
    std::function<void()> unsubscribe;
    std::atomic<int> starts{0};
};

TEST_P(BackendStopCrash, AKillInsideTheStopLeavesAStopThatIsReportedOnce)
{
    recordTheStop();
    ASSERT_FALSE(HasFailure());
    const Figures figures = runOver(recorder->killDisks());
    print("kills", figures);
    expectSound(figures);
}

TEST_P(BackendStopCrash, APowerCutInsideTheStopLeavesAStopThatIsReportedOnce)
{
    recordTheStop();
    ASSERT_FALSE(HasFailure());
    const Figures figures = runOver(recorder->disks());
    print("power cuts", figures);
    expectSound(figures);
}

INSTANTIATE_TEST_SUITE_P(BothLoops, BackendStopCrash, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace stop_crash
} // namespace
