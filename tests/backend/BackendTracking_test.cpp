// Tracking control and the lookups of the running backend before anyone has signed in.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Notifications.h"
#include "model/BreakPolicy.h"
#include "model/NoteData.h"
#include "model/NotificationSource.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "model/RemoteTrackingState.h"
#include "model/Task.h"
#include "model/TaskNoteData.h"
#include "model/UserInfo.h"
#include "model/mru_list.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace Kestrion;
using backend_testing::BackendHost;

namespace {

using BackendTrackingTest = backend_testing::RunningBackendTest;

Project project(uint32_t id)
{
    Project p;
    p.id = id;
    p.name = "P" + std::to_string(id);
    return p;
}

TEST_F(BackendTrackingTest, UnknownIdsGiveTheEmptyRecords)
{
    EXPECT_EQ(backend().GetProject(12).name, "(No Project)");
    EXPECT_EQ(backend().GetProject(12).id, 0u);
    EXPECT_EQ(backend().GetTask(3).summary, "(No Task)");
    EXPECT_EQ(backend().GetOrganization(5).name, "(No Organizaiton)");
    EXPECT_EQ(backend().GetBreakPolicy(2).break_id, 0u);
    EXPECT_EQ(backend().GetBreakProject(2).id, 0u);
    EXPECT_EQ(backend().GetUserInfo().user_id, 0u);
    EXPECT_FALSE(backend().IsLoggedIn());
    EXPECT_TRUE(backend().GetLastProject().empty()) << "no recent project and no stored last project";
    EXPECT_TRUE(backend().GetLastTask().empty());
}

// Nothing is cached before sign-in, so every start is refused before the tracker is asked, and the selections
// and toggles have nothing to act on.
TEST_F(BackendTrackingTest, StartsOfUnknownSelectionsAreRefusedWithoutStopping)
{
    EXPECT_FALSE(backend().StartTrackingProject(0));
    EXPECT_FALSE(backend().StartTrackingProject(41));
    EXPECT_FALSE(backend().StartTrackingTask(8));
    EXPECT_FALSE(backend().ToggleProject(0));
    EXPECT_FALSE(backend().ToggleTask(0));
    EXPECT_FALSE(backend().ToggleTracking());
    EXPECT_FALSE(backend().SuspendTracking()) << "not tracking";
    EXPECT_TRUE(backend().StopTracking()) << "nothing to stop";
    EXPECT_FALSE(backend().IsTracking());
    EXPECT_EQ(testing_support::LogCapture::count("Start tracking"), 0);
    EXPECT_EQ(backend().GetTrackingDuration(), boost::posix_time::seconds(0));
}

TEST_F(BackendTrackingTest, NotesNeedRunningTracking)
{
    backend().AddNote("written while idle");
    backend().AddTaskNote("on no task", {});
    EXPECT_TRUE(host->storage().pending<NoteData>().empty());
    EXPECT_TRUE(host->storage().pending<TaskNoteData>().empty());
}

TEST_F(BackendTrackingTest, RecentProjectsKeepFiveAndAnnounceEachChange)
{
    std::vector<std::vector<unsigned int>> announced;
    auto unsubscribe = ProjectMRUChanged.subscribe(
        [&](const mru_list<unsigned int, 5>& list) { announced.emplace_back(list.begin(), list.end()); });
    backend().AddProjectToMRU(Project()); // the empty project is never remembered
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 3u, 3u}) backend().AddProjectToMRU(project(id));
    testing_support::drainNotifications();
    unsubscribe();

    const mru_list<unsigned int, 5> recent = backend().GetProjectMRU();
    EXPECT_EQ(std::vector<unsigned int>(recent.begin(), recent.end()), (std::vector<unsigned int>{3, 6, 5, 4, 2}));
    ASSERT_EQ(announced.size(), 7u) << "the repeated head changes nothing";
    EXPECT_EQ(announced.back(), (std::vector<unsigned int>{3, 6, 5, 4, 2}));
}

TEST_F(BackendTrackingTest, ResumeThresholdsAreStoredOnlyWhenGiven)
{
    using boost::posix_time::time_duration;
    const auto read = [](const char* key) {
        return Configuration::Get<time_duration>(key, time_duration(boost::posix_time::not_a_date_time));
    };
    const time_duration keepBefore = read("activity.resume_threshold.keep");
    const time_duration discardBefore = read("activity.resume_threshold.discard");
    // The subscriber outlives the test (as long as the notification): it counts into a count of its own.
    const auto prompts = std::make_shared<std::atomic<int>>(0);
    backend().SetResumeThresholds(
        [prompts](const boost::posix_time::ptime&, const Project&, const Task&,
                  std::function<void(bool, bool, unsigned int, unsigned int)>) { ++*prompts; },
        boost::none, time_duration(boost::posix_time::not_a_date_time));
    EXPECT_EQ(read("activity.resume_threshold.keep"), keepBefore);
    EXPECT_EQ(read("activity.resume_threshold.discard"), discardBefore);
    backend().SetResumeThresholds([](const boost::posix_time::ptime&, const Project&, const Task&,
                                     std::function<void(bool, bool, unsigned int, unsigned int)>) {},
                                  boost::posix_time::minutes(10), boost::posix_time::hours(2));
    EXPECT_EQ(Configuration::Get<boost::posix_time::time_duration>("activity.resume_threshold.keep",
                                                                   boost::posix_time::not_a_date_time),
              boost::posix_time::minutes(10));
    EXPECT_EQ(Configuration::Get<boost::posix_time::time_duration>("activity.resume_threshold.discard",
                                                                   boost::posix_time::not_a_date_time),
              boost::posix_time::hours(2));
    ResumePrompt.notify(boost::posix_time::ptime(), Project(), Task(),
                        IdleAnswer([](bool, bool, unsigned int, unsigned int) {}));
    testing_support::drainNotifications();
    EXPECT_EQ(prompts->load(), 1) << "the first call's subscriber stays";
}

TEST_F(BackendTrackingTest, ARemoteStateIsIgnoredWithoutTheServerFeature)
{
    RemoteTrackingState remote;
    remote.project_id = 4;
    remote.client_id = "other";
    backend().applyRemoteTrackingState(remote);
    EXPECT_EQ(backend().GetRemotePlatformName(), "");
    EXPECT_FALSE(backend().IsTracking());
}

} // namespace

namespace {

TEST_F(BackendTrackingTest, TrackingOfACachedProjectStopsAtShutdown)
{
    backend_testing::consentToTracking();
    backend().updateAccountData([](BackendPrivate::AccountData& account) {
        account.user.user_id = 5;
        account.projects.insert(project(7));
    });
    ASSERT_TRUE(backend().StartTrackingProject(7)) << testing_support::LogCapture::find("(");
    EXPECT_TRUE(backend().IsTracking());
    EXPECT_TRUE(testing_support::LogCapture::has("Start tracking project: P7"));
    EXPECT_TRUE(backend().StartTrackingProject(7)) << "the running selection is left alone";
    EXPECT_EQ(testing_support::LogCapture::count("Start tracking project: "), 1);

    // An unknown project is refused before the running tracking is stopped.
    EXPECT_FALSE(backend().StartTrackingProject(99));
    EXPECT_TRUE(backend().IsTracking());
    EXPECT_EQ(backend().GetCurrentProject().id, 7u);

    host->shutdown();
    EXPECT_TRUE(testing_support::LogCapture::has("Backend Thread Exit"));
}

} // namespace
