// A run whose data folder's disk fills while it tracks, and the next start on that folder once the disk has room:
// what the exit says it could not save is what the next start finds. The time up to which the exit says the next
// start counts the tracking is where the next start's resume says the kept tracking ends, and where the blocks the
// service receives end; the stopped state of a tracking that ended on the full disk reaches the service.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using boost::posix_time::ptime;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using testing_support::ScopedEnv;
using namespace run_test;

namespace {

// The settings the run's consents save, in the store's own layout, padded to a few bytes short of a page of the
// disk: the device id that the backend's start adds to them takes a second page.
std::string settingsShortOfAPage()
{
    const std::string head = "{\n    \"version\": \"2\",\n    \"account\": \"\",\n    \"client\":\n    {\n"
                             "        \"padding\": \"";
    const std::string tail = "\",\n        \"widget\":\n        {\n            \"visible\": \"true\"\n        },\n"
                             "        \"preferences\":\n        {\n            \"consents\":\n            {\n"
                             "                \"input\": \"true\",\n                \"screenshots\": \"true\",\n"
                             "                \"applications\": \"true\",\n                \"urls\": \"true\"\n"
                             "            }\n        }\n    }\n}\n";
    return head + std::string(4080 - head.size() - tail.size(), 'x') + tail;
}

class RunHostFullDiskExit : public ::testing::Test {
protected:
    void SetUp() override
    {
        disk = std::make_unique<ScopedDisk>(environment.root.path() / "disk", 1024, false);
        if (!disk->mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    }
    // The logs on a disk that has room: they show what each save did, and take none of the room the data folder's
    // disk gives back.
    void logsApart()
    {
        fs::create_directories(dataFolder / "logs");
        logs = std::make_unique<ScopedDisk>(dataFolder / "logs", 8192, false);
    }
    std::string output(int run) const { return runs.output(run); }
    std::unique_ptr<Child> start(int run, const char* seconds) { return runs.start(run, seconds); }
    // Takes the rooms kept for the state's saves of a stop (its first and its last), in every profile of the data
    // folder.
    void takeTheReserves() const
    {
        boost::system::error_code error;
        for (fs::directory_iterator server(dataFolder / "data", error), end; !error && server != end;
             server.increment(error))
            for (fs::directory_iterator profile(server->path(), error); !error && profile != end;
                 profile.increment(error))
                for (const char* room : {"state.reserve", "state.reserve.stop"}) fs::remove(profile->path() / room, error);
    }
    // The next start on the folder, once the disk has room again: a short run to its end.
    void startAgain()
    {
        boost::system::error_code error;
        fs::remove(environment.root.path() / "disk" / "filler", error);
        ASSERT_EQ(start(2, "3")->waitExit(120s), 0) << output(2);
    }

    HelperEnvironment environment;
    testing_service::DemoService demo{(environment.root.path() / "service").string(), false};
    fs::path dataFolder = environment.root.path() / "disk" / "data";
    ServiceRuns runs{demo, environment.root.path(), dataFolder};
    std::unique_ptr<ScopedDisk> disk;
    std::unique_ptr<ScopedDisk> logs; // after the disk it is mounted in
};

// The disk fills a few seconds into the tracking, the rooms kept for the saves of a stop taken: the stop of the
// tracking cannot be saved, and the exit's last save puts on disk what the room the exit gives back takes. Its words
// match the next start's: the tracking counted up to where the blocks on disk end, the rest not counted.
TEST_F(RunHostFullDiskExit, TheExitsWordsAreWhatTheNextStartDelivers)
{
    logsApart();
    {
        std::unique_ptr<Child> run = start(1, "300");
        ASSERT_TRUE(eventually([&] { return lastShownTracked(output(1)) >= 3; }, 90s)) << output(1);
        takeTheReserves();
        disk->fill();
        ASSERT_TRUE(eventually([&] { return output(1).find(" is full (") != std::string::npos; }, 30s)) << output(1);
        ASSERT_TRUE(eventually([&] { return lastShownTracked(output(1)) >= 8; }, 30s)) << output(1);
        ::kill(run->pid(), SIGTERM);
        ASSERT_EQ(run->waitExit(90s), 0) << output(1);
    }
    const std::string exit = lineWith(output(1), "\nnot saved at the exit (the disk of the data folder ");
    ASSERT_FALSE(exit.empty()) << "the stop of the tracking found no room\n" << output(1);
    startAgain();
    const std::string again = output(2);
    const std::string resumed = lineWith(again, "the last run ended without a stop; its tracking saved up to ");
    ASSERT_FALSE(resumed.empty()) << again;

    // Where the next start resumed, and what the service received of the first run.
    ptime restart;
    for (const nlohmann::json& state : received(environment.root.path(), "/api/v1/client/tracking_state"))
        if (state.value("source", "") == "RESUMED") restart = journalTime(state.at("time").get<std::string>());
    ASSERT_FALSE(restart.is_special()) << again;
    ptime firstRunEnd;
    for (const nlohmann::json& body : received(environment.root.path(), "/api/v1/activities")) {
        const nlohmann::json& activity = body.at("activity");
        const ptime start = journalTime(activity.at("starts_at").get<std::string>());
        const ptime end = start + boost::posix_time::seconds(std::stol(activity.at("tracked").get<std::string>()));
        if (start < restart && (firstRunEnd.is_special() || end > firstRunEnd)) firstRunEnd = end;
    }
    const long keptUntil = secondsAfter(resumed, "saved up to ");
    const long notCounted = secondsAfter(resumed, " is kept, and the ");
    if (exit.find("the next start counts the tracking only up to its last save") == std::string::npos) {
        // The exit names the time; the next start keeps the tracking up to it, and the service has it.
        const std::string counted = "the stop of the tracking (the next start counts the tracking up to ";
        ASSERT_NE(exit.find(counted), std::string::npos) << exit;
        EXPECT_NE(exit.find(", where its blocks on disk end)", exit.find(counted)), std::string::npos) << exit;
        EXPECT_EQ(secondsAfter(exit, counted), keptUntil) << exit << "\n" << resumed;
        ASSERT_FALSE(firstRunEnd.is_special()) << "the blocks on disk were delivered\n" << again;
    }
    if (!firstRunEnd.is_special()) {
        EXPECT_EQ(firstRunEnd.time_of_day().total_seconds(), keptUntil) << resumed;
    }
    // What is not counted runs from there to the restart.
    EXPECT_NEAR(notCounted, restart.time_of_day().total_seconds() - keptUntil, 1) << resumed;
}

// The backend's start finds no room for the settings it adds (two pages left: the platform's marker takes one, and
// each save of the settings before the start the other): the start stops what it began, and the run names the full
// disk and ends with exit code 1, the settings as they were.
TEST_F(RunHostFullDiskExit, AStartTheDiskRefusesEndsWithItsCauseAndExitCodeOne)
{
    logsApart();
    const fs::path settings = dataFolder / "settings.json";
    testing_support::writeFile(settings, settingsShortOfAPage());
    disk->fill(4096); // it leaves a block more than that
    EXPECT_EQ(start(1, "3")->waitExit(60s), 1) << output(1);
    const std::string refused = "kestrion-run: " + settings.string() + ": write error: No space left on device\n";
    EXPECT_NE(output(1).find(refused), std::string::npos) << output(1);
    const std::string log = testing_support::readFile(dataFolder / "logs" / "kestrion.log");
    EXPECT_NE(log.find("Backend Startup"), std::string::npos) << "refused before the backend's start\n" << log;
    EXPECT_EQ(testing_support::readFile(settings), settingsShortOfAPage());
}

// The disk of the profiles fills as the service answers the sign-in: the new profile's folder is made, but not the
// rooms kept for the state, and the sign-in's first save of the state is refused. No tracking ran and the disk holds
// no trace of one: the exit names nothing as not saved.
TEST_F(RunHostFullDiskExit, ASignInTheDiskRefusesLeavesNothingUnsavedAtTheExit)
{
    logsApart();
    fs::create_directories(dataFolder / "data");
    ScopedDisk profiles(dataFolder / "data", 1024, false);
    const std::string path = "/api/v1/auth";
    demo.service().on(
        "POST", path,
        [answer = demo.service().handlerOf("POST", path), &profiles](const testing_service::RecordedRequest& request) {
            profiles.fill();
            return answer(request);
        });
    EXPECT_EQ(start(1, "3")->waitExit(60s), 1) << output(1);
    EXPECT_NE(output(1).find("sign-in failed: a file of the data folder could not be saved (data/"), std::string::npos)
        << output(1);
    EXPECT_EQ(output(1).find("not saved at the exit"), std::string::npos) << output(1);
}

// A tracking of either loop ends on the full disk while the service refuses the reports of starts and stops, and
// the run is killed before its exit: the end's last save, over the room kept for it, carried the stopped state, and
// the next start delivers it. The logs share the disk, as by default: what room the end gives back, they take.
class RunHostFullDiskStop : public RunHostFullDiskExit, public ::testing::WithParamInterface<bool> {};

TEST_P(RunHostFullDiskStop, TheStopsReportReachesTheServiceFromTheNextStart)
{
    serveOrganization(demo, R"("screenshot_frequency":"0","idle_timeout":"300")",
                      GetParam() ? R"("projects")" : R"("projects","new_tracking_loop")");
    const std::string path = "/api/v1/client/tracking_state";
    const testing_service::Handler answer = demo.service().handlerOf("POST", path);
    demo.service().reply("POST", path, testing_service::Reply::Json(503, R"({"error":"down for maintenance"})"));
    {
        std::unique_ptr<Child> run = start(1, "300");
        ASSERT_TRUE(eventually([&] { return lastShownTracked(output(1)) >= 2; }, 90s)) << output(1);
        disk->fill();
        ASSERT_TRUE(eventually([&] { return output(1).find(" is full (") != std::string::npos; }, 30s)) << output(1);
        ::kill(run->pid(), SIGTERM);
        // Killed after the stop's summary, before the exit's last save as a rule: the report is where the end put
        // it. On a loaded machine the exit may have ended before the kill lands; it delivers the same.
        ASSERT_TRUE(eventually([&] { return output(1).find("\nrecorded: ") != std::string::npos; }, 60s))
            << output(1);
        ::kill(run->pid(), SIGKILL);
        const int code = run->waitExit(30s);
        ASSERT_TRUE(code == 128 + SIGKILL || code == 0) << code << "\n" << output(1);
    }
    demo.service().on("POST", path, answer);
    startAgain();
    int stops = 0;
    for (const nlohmann::json& state : received(environment.root.path(), path))
        if (!state.contains("project_id")) ++stops;
    EXPECT_EQ(stops, 2) << "the first run's stop and the second's\n" << output(1) << output(2);
}

INSTANTIATE_TEST_SUITE_P(BothLoops, RunHostFullDiskStop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace
