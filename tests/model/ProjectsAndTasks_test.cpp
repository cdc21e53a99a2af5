#include "core/Clock.h"
#include "model/OrganizationMap.h"
#include "model/ProjectMap.h"
#include "model/RemoteTrackingState.h"
#include "model/TaskMap.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace {

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
using Status = Task::Status;
using DueState = Task::DueState;

TEST(ProjectsAndTasks, FolderPlaceholders)
{
    const Project folder(std::vector<std::string>{"Acme"});
    EXPECT_EQ(folder.id, 0u);
    EXPECT_EQ(folder.name, "Acme");
    EXPECT_EQ(folder.displayName, "Acme\n");
    const Project none(std::vector<std::string>{});
    EXPECT_EQ(none.name, "(None)");
    EXPECT_EQ(none.displayName, "");

    OrganizationMap organizations;
    for (uint32_t id : {9u, 3u, 5u}) {
        Organization o;
        o.organization_id = id;
        o.name = id == 5 ? "Acme" : "Org " + std::to_string(id);
        if (id != 3) {
            o.metadata.permissions = {"project_create"};
        }
        organizations.push_back(o);
    }
    ProjectMap projects;
    projects.folderPlaceholders.push_back(Project());
    projects.rebuildFolders(organizations);
    ASSERT_EQ(projects.folderPlaceholders.size(), 3u);
    EXPECT_EQ(projects.folderPlaceholders[0].name, "Org 9");
    EXPECT_EQ(projects.folderPlaceholders[0].metadata.organization_id, 9u);
    EXPECT_EQ(projects.folderPlaceholders[1].name, "Org 3");
    EXPECT_EQ(projects.folderPlaceholders[1].metadata.organization_id, 0u) << "no permission to create projects";
    EXPECT_EQ(projects.folderPlaceholders[2].displayName, "Acme\n");
    EXPECT_EQ(projects.folderPlaceholders[2].metadata.organization_id, 5u);
}

struct StatusCase {
    const char* name;
    const char* attribute; // nullptr: none
    Status expected;
};

class TaskStatusFromAttribute : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TaskStatusFromAttribute, IsReadWhileUnknown)
{
    Task task;
    if (GetParam().attribute) {
        task.attributes["status"] = GetParam().attribute;
    }
    EXPECT_EQ(task.status(), GetParam().expected);
    task.attributes["status"] = "active";
    EXPECT_EQ(task.status(), GetParam().expected == Status::Unknown ? Status::Active : GetParam().expected)
        << "an unknown status reads the attribute again at the next call";
}

INSTANTIATE_TEST_SUITE_P(Cases, TaskStatusFromAttribute,
                         ::testing::Values(StatusCase{"Active", "active", Status::Active},
                                           StatusCase{"Completed", "completed", Status::Completed},
                                           StatusCase{"Deleted", "deleted", Status::Deleted},
                                           StatusCase{"CompletingIsNotStored", "completing", Status::Unknown},
                                           StatusCase{"CaseMatters", "Completed", Status::Unknown},
                                           StatusCase{"Empty", "", Status::Unknown},
                                           StatusCase{"Missing", nullptr, Status::Unknown}),
                         [](const auto& info) { return info.param.name; });

TEST(ProjectsAndTasks, SetStatusWritesOnlyTheStoredStatuses)
{
    Task task;
    task.attributes["status"] = "active";
    task.setStatus(Status::Completing);
    EXPECT_EQ(task.status(), Status::Completing);
    EXPECT_EQ(task.attributes.at("status"), "active");
    task.setStatus(Status::Unknown);
    EXPECT_EQ(task.status(), Status::Active);
    task.setStatus(Status::Completed);
    EXPECT_EQ(task.attributes.at("status"), "completed");

    Task other;
    other.setStatus(Status::Deleted);
    EXPECT_EQ(other.attributes.at("status"), "deleted");
    EXPECT_FALSE(other.isActive());

    EXPECT_STREQ(Task::statusName(Status::Deleting), "deleting");
    EXPECT_STREQ(Task::statusName(static_cast<Status>(9)), "unknown");
    const std::string fallback = "none";
    EXPECT_EQ(&other.attribute("missing", fallback), &fallback);
}

struct DueCase {
    const char* name;
    const char* dueAt;
    DueState expected;
};

class TaskDueState : public ::testing::TestWithParam<DueCase> {
protected:
    void SetUp() override { Clock::SetNow(time_from_string("2026-03-29 00:30:00.750")); }
    void TearDown() override { Clock::Reset(); }
};

// Now is 2026-03-29 00:30:00 in whole seconds (the night clocks go forward in Europe; all times UTC).
TEST_P(TaskDueState, ByTheTimeLeft)
{
    Task task;
    task.attributes["due_at"] = GetParam().dueAt;
    EXPECT_EQ(task.dueState(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskDueState,
    ::testing::Values(DueCase{"ElevenHoursFiftyNine", "2026-03-29T12:29:00Z", DueState::Within12Hours},
                      DueCase{"ExactlyTwelveHours", "2026-03-29T12:30:00Z", DueState::Within24Hours},
                      DueCase{"ExactlyTwentyFourHours", "2026-03-30T00:30:00Z", DueState::None},
                      DueCase{"WithAnOffset", "2026-03-29T02:30:00+02:00", DueState::Overdue},
                      DueCase{"OneSecondAgo", "2026-03-29T00:29:59Z", DueState::Overdue},
                      DueCase{"Now", "2026-03-29T00:30:00Z", DueState::Overdue},
                      DueCase{"Unparsable", "soon", DueState::None},
                      DueCase{"ImpossibleDate", "2026-13-01T00:00:00Z", DueState::None},
                      DueCase{"Empty", "", DueState::None}),
    [](const auto& info) { return info.param.name; });

TEST(ProjectsAndTasks, ACompletedTaskHasNoDueTime)
{
    Task task;
    task.attributes = {{"status", "completed"}, {"due_at", "2026-03-29T00:00:00Z"}};
    EXPECT_TRUE(task.dueAt().is_not_a_date_time());
    EXPECT_EQ(task.dueState(), DueState::None);
    task.attributes["status"] = "active";
    task.setStatus(Status::Unknown);
    EXPECT_EQ(task.dueAt(), time_from_string("2026-03-29 00:00:00"));
}

TEST(ProjectsAndTasks, TasksOfAProject)
{
    TaskMap tasks;
    for (uint32_t id : {1u, 2u, 3u}) {
        Task t;
        t.id = id;
        t.project = id == 3 ? 20 : 10;
        tasks.insert(t);
    }
    EXPECT_EQ(tasks.tasksForProject(10).size(), 2u);
    EXPECT_TRUE(hasRealTask(tasks.tasksForProject(20)));
    EXPECT_TRUE(tasks.tasksForProject(30).empty());
    EXPECT_FALSE(hasRealTask(tasks.tasksForProject(30)));
    TaskMap empty;
    Task placeholder;
    placeholder.project = 40;
    empty.insert(placeholder);
    EXPECT_FALSE(hasRealTask(empty.tasksForProject(40)));
}

TEST(ProjectsAndTasks, PlatformNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"osx", "macOS"},
        {"windows", "Windows"},
        {"linux", "Linux"},
        {"ios", "iOS"},
        {"android", "Android"},
        {"chrome", "Chrome"},
        {"firefox", "Firefox"},
        {"chromeapp", "Chrome app"},
        {"web_timer", "Web timer"},
        {"IOS", ""},
        {"", ""},
        {"blackberry", ""},
    };
    for (const auto& [code, name] : cases) {
        RemoteTrackingState state;
        state.platform = code;
        EXPECT_EQ(state.platformName(), name) << code;
    }
}

} // namespace
