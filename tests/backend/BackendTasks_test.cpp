// Task management of a signed-in backend against the service double: completions and deletions queued offline
// and settled by the uploader's answer, refusals, the marks laid over a reloaded list, creating and editing.
#include "BackendHost.h"
#include "SignInSupport.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Exception.h"
#include "core/Notifications.h"
#include "model/Project.h"
#include "model/Task.h"
#include "model/TaskMap.h"
#include "model/TaskRequests.h"
#include "model/UserInfo.h"
#include "storage/Storage.h"
#include "upload/NetworkUploader.h"

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;

namespace {

Task task(uint32_t id, const std::string& status)
{
    Task t;
    t.id = id;
    t.summary = "T" + std::to_string(id);
    t.project = 5;
    t.attributes["status"] = status;
    return t;
}

using backend_testing::eventually;

class BackendTasksTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        testing_service::installServiceRoutes(host->service());
        host->signInAs(12);
        backend().updateAccountData([](BackendPrivate::AccountData& account) {
            account.tasks.insert(task(7, "active"));
            account.tasks.insert(task(8, "active"));
        });
        unsubscribe_.push_back(TaskChanged.subscribe([this](const Task& t, bool created) {
            events.add("changed " + std::to_string(t.id) + (created ? " created" : ""));
        }));
        unsubscribe_.push_back(TasksChanged.subscribe(
            [this](const TaskMap& tasks) { events.add("list " + std::to_string(tasks.size())); }));
        unsubscribe_.push_back(
            TaskActionFailed.subscribe([this](const Task& t, const std::string& message, const std::string& url) {
                events.add("failed " + std::to_string(t.id) + " [" + message + "] [" + url + "]");
            }));
    }
    void TearDown() override
    {
        for (auto& unsubscribe : unsubscribe_) unsubscribe();
        RunningBackendTest::TearDown();
    }
    Task::Status status(uint32_t id) { return backend().GetTask(id).status(); }

    // What the subscribers were told up to now.
    testing_support::Delivered<std::string> events;

private:
    std::vector<std::function<void()>> unsubscribe_;
};

TEST_F(BackendTasksTest, ACompletionQueuedOfflineIsSettledWhenDelivered)
{
    host->service().reply("POST", "/api/v1/tasks/7/complete", testing_service::Reply::Json(200, "{}"));
    // The uploader is not running: nothing reaches the service yet.
    ASSERT_TRUE(backend().completeTask(7));
    EXPECT_EQ(status(7), Task::Status::Completing);
    ASSERT_EQ(host->storage().PendingTaskCompletions().size(), 1u);
    EXPECT_EQ(host->storage().PendingTaskCompletions().front().task_id, 7u);
    EXPECT_EQ(host->service().requestCount(), 0u);

    host->uploader().Start();
    backend().WakeUploader();
    ASSERT_TRUE(eventually([&] { return host->storage().PendingTaskCompletions().empty(); }));
    ASSERT_TRUE(eventually([&] { return status(7) == Task::Status::Completed; }));
    EXPECT_EQ(host->service().last().path, "/api/v1/tasks/7/complete");
    EXPECT_EQ(backend().GetTask(7).attributes.at("status"), "completed");
    TaskMap saved;
    ASSERT_TRUE(host->storage().LoadTasks(saved));
    EXPECT_EQ(saved.get<TaskIndex::ById>().find(7)->attribute("status", ""), "completed");
    EXPECT_EQ(events.all(), (std::vector<std::string>{"changed 7", "changed 7"}));
}

TEST_F(BackendTasksTest, CompletingTheTrackedTaskStopsTrackingAndKeepsTheProject)
{
    backend_testing::consentToTracking();
    backend().updateAccountData([](BackendPrivate::AccountData& account) {
        Project p;
        p.id = 5;
        p.name = "P5";
        account.projects.insert(p);
    });
    ASSERT_TRUE(backend().StartTrackingTask(7)) << log.find("(");
    ASSERT_TRUE(backend().completeTask(7));
    EXPECT_FALSE(backend().IsTracking());
    EXPECT_TRUE(log.has("Stop tracking active task because it completes"));
    EXPECT_EQ(backend().GetCurrentProject().id, 5u);
    EXPECT_TRUE(backend().GetCurrentTask().empty());
    EXPECT_EQ(status(7), Task::Status::Completing);
    EXPECT_EQ(host->storage().PendingTaskCompletions().size(), 1u);
}

TEST_F(BackendTasksTest, TheServersTaskReplacesTheCachedOne)
{
    Task fromServer = task(8, "completed");
    fromServer.summary = "as the server says";
    backend().updateTaskDeletion(8, fromServer, nullptr);
    EXPECT_EQ(backend().GetTask(8).summary, "as the server says");
    EXPECT_EQ(status(8), Task::Status::Completed);
    TaskMap saved;
    ASSERT_TRUE(host->storage().LoadTasks(saved));
    EXPECT_EQ(saved.get<TaskIndex::ById>().find(8)->summary, "as the server says");
}

TEST_F(BackendTasksTest, ARefusalFallsBackToTheServersStatusAndTellsTheUser)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* event;
    } cases[] = {
        {"message and link",
         std::make_exception_ptr(Exception::BadRequestError()
                                 << Exception::tag_user_error_message("Task is locked")
                                 << Exception::tag_user_clickable_url("https://help.test/locked")),
         "failed 7 [Task is locked] [https://help.test/locked]"},
        {"neither", std::make_exception_ptr(Exception::BadRequestError()), "failed 7 [] []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(backend().completeTask(7));
        events.clear();
        backend().updateTaskCompletion(7, Task(), c.error);
        EXPECT_EQ(status(7), Task::Status::Active) << "the attribute decides again";
        EXPECT_EQ(events.all(), (std::vector<std::string>{"changed 7", c.event}));
        TaskMap saved;
        EXPECT_FALSE(host->storage().LoadTasks(saved)) << "a refusal saves nothing";
    }
}

TEST_F(BackendTasksTest, TasksThatAreNotCachedAreRefused)
{
    EXPECT_FALSE(backend().completeTask(0));
    EXPECT_TRUE(log.has("Attempt to complete task without a task selected!"));
    EXPECT_FALSE(backend().deleteTask(0));
    EXPECT_TRUE(log.has("Attempting to delete an invalid task!"));
    EXPECT_FALSE(backend().completeTask(99));
    EXPECT_FALSE(backend().deleteTask(99));
    EXPECT_TRUE(host->storage().PendingTaskCompletions().empty());
    EXPECT_TRUE(host->storage().PendingTaskDeletions().empty());

    // An answer for a task the list does not hold adds no empty task.
    backend().updateTaskCompletion(99, Task(), nullptr);
    EXPECT_EQ(backend().GetTasks().size(), 2u);
    EXPECT_EQ(backend().GetTasks().count(0), 0u);
    EXPECT_TRUE(events.all().empty());
}

TEST_F(BackendTasksTest, QueuedRecordsAreLaidOverTheListLoadedAtSignIn)
{
    TaskMap stored;
    stored.insert(task(7, "active"));
    stored.insert(task(8, "deleted"));
    stored.insert(task(9, "completed"));
    host->storage().UpdateTasks(stored);
    for (uint32_t id : {7u, 8u}) {
        TaskDelete record;
        record.task_id = id;
        host->storage().Add(record);
    }
    TaskComplete completion;
    completion.task_id = 9;
    host->storage().Add(completion);

    backend().Initialize();

    EXPECT_EQ(status(7), Task::Status::Deleting);
    EXPECT_EQ(status(8), Task::Status::Deleted) << "already deleted";
    EXPECT_EQ(status(9), Task::Status::Completed) << "only an active task becomes completing";
}

TEST_F(BackendTasksTest, CreatingAndEditingGoToTheServerAndTheCache)
{
    boost::property_tree::ptree fields;
    fields.put("summary", "Fix");
    backend().updateAccountData([](BackendPrivate::AccountData& account) { account.tasks.clear(); });

    backend().CreateTask(5, fields);
    EXPECT_EQ(host->service().last().path, "/api/v1/tasks");
    EXPECT_EQ(backend().GetTask(7).summary, "Fix");
    EXPECT_EQ(events.all(), (std::vector<std::string>{"list 1", "changed 7 created"}));

    events.clear();
    backend().UpdateTask(7, fields);
    EXPECT_EQ(host->service().last().path, "/api/v1/tasks/7");
    EXPECT_EQ(events.all(), (std::vector<std::string>{"changed 7", "list 1", "changed 7"}));
    TaskMap saved;
    ASSERT_TRUE(host->storage().LoadTasks(saved));
    EXPECT_EQ(saved.size(), 1u);

    // A refused edit changes nothing.
    host->service().reply("POST", "/api/v1/tasks/7", testing_service::Reply::Json(422, R"({"error":"no"})"));
    events.clear();
    EXPECT_ANY_THROW(backend().UpdateTask(7, fields));
    EXPECT_TRUE(events.all().empty());
}

// The task list is computed when it is delivered: one delivered after the backend ended is empty and reads nothing
// of the backend.
TEST_F(BackendTasksTest, ATaskListDeliveredAfterTheBackendEndedIsEmpty)
{
    std::promise<void> gate;
    const std::shared_future<void> open = gate.get_future().share();
    PostToMainThread([open] { open.wait_for(std::chrono::seconds(20)); }); // holds the main thread
    backend().notifyTaskList();
    host->shutdown();
    gate.set_value();
    std::vector<std::string> lists;
    for (const std::string& event : events.all())
        if (event.rfind("list ", 0) == 0) lists.push_back(event);
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists, std::vector<std::string>(lists.size(), "list 0"));
}

} // namespace
