// The stop of a tracking cut short at every file call of its saves, on both loops, on a disk with room and on a
// full one: the file seam's recorder keeps the calls of the stop, and each disk a kill of the process, or a power
// cut, after any of them (or right after the stop's mark was saved) can leave is opened by a new run, which makes
// the sign-in's resume and uploads what is queued. From the first disk that holds the stop on, and from the
// stop's mark saved on, the run completes the stop and resumes nothing, and the service receives the stop's
// report once, dated at the stop, and every second tracked once. The same holds for a stop whose end the disk
// refuses with an I/O error after its mark, while the process lives on and uploads.
#include "RestartingBackendTest.h"

#include "backend/BackendPrivate.h"
#include "common/LogCapture.h"
#include "core/Clock.h"
#include "core/Notification.h"
#include "core/Notifications.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/Task.h"
#include "storage/PowerCut.h"
#include "storage/Storage.h"
#include "storage/SyscallFaults.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// The workload's point right after the stop's first save (its mark) returned: the stop logs it next.
const char* const kMarkSaved = "the stop's mark saved";
const char* const kStopLine = "Stop tracking project: ";

// What the runs over the disks of one kind found.
struct Figures {
    int disks = 0; // distinct ones
    int withTheStop = 0; // distinct ones from the first that holds the stop, or from the stop's mark saved, on
    int resumed = 0;
    int reportsNotOnce = 0; // the stop's report missing, twice, or not dated at the stop
    int secondsNotOnce = 0;
    std::vector<std::string> failures; // the first few, with their cuts
};

// What a new run over one disk did.
struct Outcome {
    bool holdsTheStop = false; // the trace's mark, or the end of the tracking
    bool resumed = false;
    std::string reports; // empty when the stop's report arrived once
    std::string seconds; // empty when every second arrived once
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
        testing_support::LogCapture::observe(nullptr);
        storage_testing::diskFull = false;
        storage_testing::syscallFaults = storage_testing::FaultPlan();
        unsubscribe();
        RestartingBackendTest::TearDown();
    }

    // Tracks from the clock's time up to `to`.
    void trackUntil(const ptime& to)
    {
        starts = 0;
        ASSERT_TRUE(backend().StartTrackingProject(7));
        // Its start is announced once its loop has read the clock, which may then move.
        ASSERT_TRUE(backend_testing::eventually([&] { return starts > 0; })) << "the tracking has begun";
        // Tick by tick: a span without one is no work the agent saw.
        ASSERT_TRUE(backend_testing::passTime(to)) << "the tracking ticked up to the stop";
    }
    // Tracks from kStart up to kStop, saved as unsent.
    void trackToTheStop()
    {
        trackUntil(kStop);
        if (HasFatalFailure()) return;
        // The tracking has seen the stop's time: the calls after are the stop's own.
        ASSERT_TRUE(backend_testing::eventually([&] { return savedAsUnsent(kStop); })) << "saved as unsent";
    }
    // Runs f on the logging thread right after the stop's mark was saved.
    void atTheMarkSaved(std::function<void()> f)
    {
        markSaved = false;
        testing_support::LogCapture::observe([this, f = std::move(f)](const std::string& message) {
            if (message.rfind(kStopLine, 0) != 0) return;
            f();
            markSaved = true;
        });
    }

    // Tracks from kStart to kStop and stops, the disk full from the stop on when asked, the recorder on the
    // profile's files from the stop's first call to its end; then the first run ends.
    void recordTheStop(bool fullDisk)
    {
        trackToTheStop();
        if (HasFatalFailure()) return;
        // As the system names it, as the recorder sees the calls' paths.
        profile = fs::canonical(profileFolder());
        recorder = std::make_unique<PowerCutRecorder>(profile);
        atTheMarkSaved([this] { recorder->cutPoint(kMarkSaved); });
        // The disk refuses what needs room below the recorder's folder; the rooms kept are the profile's own.
        storage_testing::diskFull = fullDisk;
        ASSERT_TRUE(backend().StopTracking());
        recorder->stop();
        testing_support::LogCapture::observe(nullptr);
        storage_testing::diskFull = false;
        host->shutdown();
        ASSERT_TRUE(markSaved) << "the stop's line after its mark was logged";
    }

    // A new run over what the profile holds: the sign-in's resume, then the uploads.
    Outcome openTheDisk()
    {
        Outcome outcome;
        host->service().clearRequests();
        Clock::SetNow(kRestart);
        host->start();
        signIn();
        outcome.holdsTheStop = !host->storage().GetState<std::string>("tracking_stopped", "").empty() ||
            host->storage().GetState<std::string>("tracking_since", "").empty();
        starts = 0;
        backend().SelectProject(7); // what the sign-in selects from the trace's last project
        backend().resumeTracking(Clock::Now());
        outcome.resumed = backend().IsTracking() || starts > 0;
        if (backend().IsTracking()) backend().StopTracking();
        uploadAll();
        outcome.reports = notReportedOnce();
        outcome.seconds = notReceivedOnce(kTracked);
        host->shutdown();
        return outcome;
    }

    // Opens each distinct disk with a new run and counts what it got wrong; the disks come in the order of the cuts.
    Figures runOver(const std::vector<PowerCutRecorder::Disk>& disks)
    {
        Figures figures;
        std::map<std::map<std::string, std::string>, Outcome> opened; // by the disk's files
        std::set<std::map<std::string, std::string>> counted;
        bool stopOnDisk = false;
        std::optional<std::size_t> lastCut;
        for (const PowerCutRecorder::Disk& disk : disks) {
            // The first disk of a cut is the one without the unflushed data: once one holds the stop, the stop
            // reached the disk, and every later disk must hold it; so must every disk after the stop's mark was
            // saved, even one with the files of a disk before the stop.
            const bool first = !lastCut || disk.cut != *lastCut;
            lastCut = disk.cut;
            auto known = opened.find(disk.files);
            if (known == opened.end()) {
                ++figures.disks;
                put(disk);
                known = opened.emplace(disk.files, openTheDisk()).first;
            }
            const Outcome& outcome = known->second;
            stopOnDisk = stopOnDisk || (first && outcome.holdsTheStop);
            const bool markSaved = std::find(disk.marks.begin(), disk.marks.end(), kMarkSaved) != disk.marks.end();
            if (!(stopOnDisk || markSaved) || !counted.insert(disk.files).second) continue;
            ++figures.withTheStop;
            figures.resumed += outcome.resumed ? 1 : 0;
            figures.reportsNotOnce += outcome.reports.empty() ? 0 : 1;
            figures.secondsNotOnce += outcome.seconds.empty() ? 0 : 1;
            for (const std::string& failure : {outcome.resumed ? std::string("resumed the tracking the user stopped")
                                                               : std::string(),
                                               outcome.reports, outcome.seconds})
                if (!failure.empty() && figures.failures.size() < 6)
                    figures.failures.push_back("cut " + std::to_string(disk.cut) + ": " + failure);
        }
        return figures;
    }

    // The reports of the tracking's state the service received: each tracking's start once (the older loop dates it
    // when its loop begins, at or after the start), then its stop once, dated at the stop; the trackings given by
    // their starts and stops, by default the one from kStart to kStop. Empty when so, else what it received.
    std::string notReportedOnce(const std::vector<ptime>& trackingStarts = {kStart},
                                const std::vector<ptime>& trackingStops = {kStop})
    {
        std::vector<ptime> startsReported, stopsReported;
        reportsReceived(startsReported, stopsReported);
        bool once = startsReported.size() == trackingStarts.size() && stopsReported == trackingStops;
        for (std::size_t i = 0; once && i < trackingStarts.size(); ++i)
            once = startsReported[i] >= trackingStarts[i] && (i == 0 || startsReported[i] >= trackingStops[i - 1]);
        if (once) return "";
        std::string text = "reports of a start at";
        for (const ptime& at : startsReported) text += " " + boost::posix_time::to_simple_string(at);
        text += "; of a stop at";
        for (const ptime& at : stopsReported) text += " " + boost::posix_time::to_simple_string(at);
        return text;
    }
    std::size_t stopReportsReceived()
    {
        std::vector<ptime> startsReported, stopsReported;
        reportsReceived(startsReported, stopsReported);
        return stopsReported.size();
    }
    // The times of the reports of starts and of stops the service received.
    void reportsReceived(std::vector<ptime>& startsReported, std::vector<ptime>& stopsReported)
    {
        for (const testing_service::RecordedRequest& request : host->service().requests()) {
            if (request.method != "POST" || request.path != "/api/v1/client/tracking_state") continue;
            boost::property_tree::ptree body;
            std::istringstream in(request.body);
            boost::property_tree::read_json(in, body);
            const ptime at = backend_testing::receivedTime(body.get<std::string>("time"));
            (body.count("project_id") != 0 ? startsReported : stopsReported).push_back(at);
        }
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
    std::atomic<bool> markSaved{false};
};

TEST_P(BackendStopCrash, AKillInsideTheStopLeavesAStopThatIsReportedOnce)
{
    recordTheStop(false);
    ASSERT_FALSE(HasFailure());
    const Figures figures = runOver(recorder->killDisks());
    print("kills", figures);
    expectSound(figures);
}

TEST_P(BackendStopCrash, APowerCutInsideTheStopLeavesAStopThatIsReportedOnce)
{
    recordTheStop(false);
    ASSERT_FALSE(HasFailure());
    const Figures figures = runOver(recorder->disks());
    print("power cuts", figures);
    expectSound(figures);
}

// The disk is full from the stop on: only the rooms the store keeps take its saves.
TEST_P(BackendStopCrash, AKillInsideTheStopOnAFullDiskLeavesAStopThatIsReportedOnce)
{
    recordTheStop(true);
    ASSERT_FALSE(HasFailure());
    const Figures figures = runOver(recorder->killDisks());
    print("kills on a full disk", figures);
    expectSound(figures);
}

TEST_P(BackendStopCrash, APowerCutInsideTheStopOnAFullDiskLeavesAStopThatIsReportedOnce)
{
    recordTheStop(true);
    ASSERT_FALSE(HasFailure());
    const Figures figures = runOver(recorder->disks());
    print("power cuts on a full disk", figures);
    expectSound(figures);
}

// Every call of the profile's files fails with an I/O error from the stop's mark saved on: the end's save does not
// reach the disk, which keeps the mark, while the process lives on and uploads what it may. Then it ends with the
// disk as it is (as a kill leaves it), and the next run completes the stop: the service has its report once.
TEST_P(BackendStopCrash, AStopWhoseEndTheDiskFailsIsReportedOnce)
{
    profile = fs::canonical(profileFolder());
    storage_testing::faultFolder = profile.string();
    trackToTheStop();
    ASSERT_FALSE(HasFailure());
    uploadAll(); // the start's report, while the disk works
    atTheMarkSaved([] {
        storage_testing::syscallFaults =
            storage_testing::FaultPlan(1, storage_testing::FaultPlan::Action::FailOnward, EIO);
    });
    ASSERT_TRUE(backend().StopTracking());
    testing_support::LogCapture::observe(nullptr);
    ASSERT_TRUE(markSaved) << "the stop's line after its mark was logged";
    host->uploader().TriggerUpload();
    // The uploads have sent the stop's report, or hold it back.
    ASSERT_TRUE(backend_testing::eventually([&] {
        return stopReportsReceived() > 0 ||
            testing_support::LogCapture::countContaining("Holding back TrackingStateData until") > 0;
    })) << "the uploads took up the stop's report";
    host->shutdown();
    storage_testing::syscallFaults = storage_testing::FaultPlan();

    Clock::SetNow(kRestart);
    starts = 0;
    restart();
    EXPECT_FALSE(backend().IsTracking() || starts > 0) << "resumed the tracking the user stopped";
    if (backend().IsTracking()) backend().StopTracking();
    uploadAll();
    EXPECT_EQ(notReportedOnce(), "");
    expectReceivedOnce(kTracked);
}

// Start, stop, start and stop on a disk full from the first stop on: the first stop takes the rooms kept for a stop,
// and nothing of the second tracking reaches the disk, whose state keeps the first one's end. No mark of the second
// stop is on disk for a restart to report it by: the service learns of it while the process lives, as it learnt of
// the second start, and a run on the disk with room again reports no stop a second time.
TEST_P(BackendStopCrash, ASecondStopOnADiskStillFullIsReportedOnce)
{
    const ptime secondStart = kStop + minutes(1);
    const ptime secondStop = secondStart + minutes(5);
    profile = fs::canonical(profileFolder());
    storage_testing::faultFolder = profile.string();
    trackToTheStop();
    ASSERT_FALSE(HasFailure());
    storage_testing::diskFull = true;
    ASSERT_TRUE(backend().StopTracking());
    Clock::SetNow(secondStart);
    trackUntil(secondStop);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(backend().StopTracking());
    host->uploader().Start();
    host->uploader().TriggerUpload();
    backend_testing::eventually([&] { return stopReportsReceived() >= 2; });
    EXPECT_EQ(notReportedOnce({kStart, secondStart}, {kStop, secondStop}), "") << "while the disk is full";
    host->shutdown();
    storage_testing::diskFull = false;

    Clock::SetNow(secondStop + minutes(5));
    starts = 0;
    restart();
    EXPECT_FALSE(backend().IsTracking() || starts > 0) << "resumed a tracking the user stopped";
    if (backend().IsTracking()) backend().StopTracking();
    uploadAll();
    EXPECT_EQ(notReportedOnce({kStart, secondStart}, {kStop, secondStop}), "") << "after the restart";
}

INSTANTIATE_TEST_SUITE_P(BothLoops, BackendStopCrash, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace stop_crash
} // namespace
