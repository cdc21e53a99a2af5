// Task management: completions and deletions change the cached task at once and wait in the upload queues
// until the uploader's answer settles them; creating and editing go to the server at once. The cached list
// changes under the state lock; notifications go out after it is released.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "core/Exception.h"
#include "core/Log.h"
#include "core/Notification.h"
#include "core/Notifications.h"
#include "model/Task.h"
#include "model/TaskMap.h"
#include "model/TaskRequests.h"
#include "server/Server.h"
#include "storage/Storage.h"

#include <functional>
#include <string>

namespace Kestrion {

using StateGuard = LockGuard<RankedMutex<boost::recursive_mutex>>;

namespace {

// Replaces the task of the same id, or inserts it.
void putTask(TaskMap& tasks, const Task& task)
{
    auto& byId = tasks.get<TaskIndex::ById>();
    const auto it = byId.find(task.id);
    if (it == byId.end())
        byId.insert(task);
    else
        byId.replace(it, task);
}

// A text tag of a refusal; empty when the error does not carry it.
template <class Tag>
std::string errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const boost::exception& e) {
        if (const std::string* text = boost::get_error_info<Tag>(e)) return *text;
    } catch (...) {
    }
    return "";
}

} // namespace

void BackendPrivate::updateCachedTask(const Task& task)
{
    {
        StateGuard lock(stateLock_);
        putTask(account_->tasks, task);
    }
    TaskChanged.notify(task, false);
}

bool BackendPrivate::changeTask(unsigned int taskId, int status, const char* stopLine,
                                const std::function<void()>& queue)
{
    if (GetCurrentTask().id == taskId) {
        if (IsTracking()) {
            LOG_DEBUG(stopLine);
            if (!StopTracking()) return false;
        }
        // The project stays selected without the task.
        SelectProject(GetCurrentProject().id);
    }
    Task before;
    Task changed;
    {
        StateGuard lock(stateLock_);
        before = GetTask(taskId);
        changed = before;
        changed.setStatus(static_cast<Task::Status>(status));
        putTask(account_->tasks, changed);
    }
    TaskChanged.notify(changed, false);
    try {
        queue();
    } catch (...) {
        // Not queued: the cached task goes back to what it was.
        updateCachedTask(before);
        throw;
    }
    notifyUploader();
    return true;
}

bool BackendPrivate::completeTask(unsigned int taskId)
{
    LOG_DEBUG("Completing task #" << taskId);
    if (taskId == 0) {
        LOG_ERROR("Attempt to complete task without a task selected!");
        return false;
    }
    if (GetTask(taskId).empty()) {
        LOG_ERROR("Task #" << taskId << " is not in the task list; it is not completed");
        return false;
    }
    return changeTask(taskId, static_cast<int>(Task::Status::Completing),
                      "Stop tracking active task because it completes", [this, taskId] {
                          TaskComplete record;
                          record.task_id = taskId;
                          addTaskComplete(record);
                      });
}

bool BackendPrivate::deleteTask(unsigned int taskId)
{
    LOG_DEBUG("Deleting task #" << taskId);
    if (taskId == 0) {
        LOG_ERROR("Attempting to delete an invalid task!");
        return false;
    }
    if (GetTask(taskId).empty()) {
        LOG_ERROR("Task #" << taskId << " is not in the task list; it is not deleted");
        return false;
    }
    return changeTask(taskId, static_cast<int>(Task::Status::Deleting), "Stop tracking active task because it deletes",
                      [this, taskId] {
                          TaskDelete record;
                          record.task_id = taskId;
                          addTaskDelete(record);
                      });
}

namespace {
const char* const kCompletion = " completion status ";
const char* const kDeletion = " deletion status ";
} // namespace

void BackendPrivate::updateTaskCompletion(uint32_t taskId, const Task& task, std::exception_ptr error)
{
    LOG_DEBUG("Task #" << taskId << kCompletion << (error ? 0 : 1));
    settleTask(taskId, task, error, static_cast<int>(Task::Status::Completed));
}

void BackendPrivate::updateTaskDeletion(uint32_t taskId, const Task& task, std::exception_ptr error)
{
    LOG_DEBUG("Task #" << taskId << kDeletion << (error ? 0 : 1));
    settleTask(taskId, task, error, static_cast<int>(Task::Status::Deleted));
}

void BackendPrivate::settleTask(uint32_t taskId, const Task& reply, const std::exception_ptr& error, int done)
{
    Task settled;
    bool cached = true;
    {
        StateGuard lock(stateLock_);
        if (!reply.empty()) {
            settled = reply;
        } else {
            settled = GetTask(taskId);
            cached = !settled.empty();
            if (cached) settled.setStatus(error ? Task::Status::Unknown : static_cast<Task::Status>(done));
        }
        if (cached) {
            putTask(account_->tasks, settled);
            if (!error) storage_.UpdateTasks(account_->tasks);
        }
    }
    if (cached)
        TaskChanged.notify(settled, false);
    else
        LOG_ERROR("Task #" << taskId << " answered by the server is not in the task list; the list is unchanged");
    if (error)
        TaskActionFailed.notify(settled, errorText<Exception::tag_user_error_message>(error),
                                errorText<Exception::tag_user_clickable_url>(error));
}

void BackendPrivate::markPendingTaskCompletions(TaskMap& tasks)
{
    auto& byId = tasks.get<TaskIndex::ById>();
    for (const TaskComplete& record : storage_.PendingTaskCompletions()) {
        const auto it = byId.find(record.task_id);
        if (it == byId.end() || !it->isActive()) continue;
        byId.modify(it, [](Task& task) { task.setStatus(Task::Status::Completing); });
    }
}

void BackendPrivate::markPendingTaskDeletions(TaskMap& tasks)
{
    auto& byId = tasks.get<TaskIndex::ById>();
    for (const TaskDelete& record : storage_.PendingTaskDeletions()) {
        const auto it = byId.find(record.task_id);
        if (it == byId.end() || it->status() == Task::Status::Deleted) continue;
        byId.modify(it, [](Task& task) { task.setStatus(Task::Status::Deleting); });
    }
}

void BackendPrivate::notifyTaskList()
{
    // Computed at each delivery, on the main thread, while this backend lives.
    const lazy_reference<const TaskMap> tasks([this, alive = lifetime_.token()] {
        const Lifetime::Visit visit = alive.enter();
        return visit ? GetTasks() : TaskMap();
    });
    TasksChanged.notify(std::cref(tasks));
}

void BackendPrivate::CreateTask(unsigned int projectId, const boost::property_tree::ptree& fields)
{
    const Task created = Server::Instance().PutCreateTask(projectId, fields);
    {
        StateGuard lock(stateLock_);
        // A task already cached under that id stays.
        account_->tasks.get<TaskIndex::ById>().insert(created);
        storage_.UpdateTasks(account_->tasks);
    }
    notifyTaskList();
    TaskChanged.notify(created, true);
}

void BackendPrivate::UpdateTask(unsigned int taskId, const boost::property_tree::ptree& fields)
{
    const Task updated = Server::Instance().PutEditTask(taskId, fields);
    updateCachedTask(updated);
    {
        StateGuard lock(stateLock_);
        storage_.UpdateTasks(account_->tasks);
    }
    notifyTaskList();
    TaskChanged.notify(updated, false);
}

} // namespace Kestrion
