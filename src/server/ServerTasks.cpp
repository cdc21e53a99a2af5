// Task fields, task create and edit, and the organization endpoints.
#include "server/Server.h"

#include "server/NetworkAccess.h"
#include "server/ReplyReaders.h"

namespace Kestrion {
namespace {

using ptree = boost::property_tree::ptree;

// The values entered so far: each direct child as "task." + its key (a dot in a key nests deeper).
void putTaskValues(ptree& body, const ptree& task)
{
    for (const auto& [key, child] : task) body.put("task." + key, child.data());
}

void putNames(ptree& body, const std::string& key, const std::vector<std::string>& names)
{
    ptree& list = body.put_child(key, ptree());
    for (const std::string& name : names) list.push_back({"", ptree(name)});
}

} // namespace

OrgFields Server::GetAddTaskFields(uint32_t projectId, const ptree& task)
{
    ptree body;
    body.put("project_id", projectId);
    putTaskValues(body, task);
    return readOrderedFields(NetworkAccess::JsonPOST(credentials_, apiUrl("/tasks/config"), body), "add_task_fields");
}

OrgFields Server::GetEditTaskFields(uint32_t taskId, ptree& task)
{
    std::string noTag;
    const ptree reply =
        NetworkAccess::GET(credentials_, apiUrl("/tasks/" + std::to_string(taskId) + "/edit"), noTag, ptree());
    OrgFields fields = readOrderedFields(reply, "edit_task_fields");
    static const ptree none;
    task = reply.get_child("task", none);
    return fields;
}

FieldDomainValues Server::GetTaskFieldValues(uint32_t projectId, const std::vector<std::string>& fields,
                                             const ptree& task)
{
    ptree body;
    body.put("project_id", projectId);
    putNames(body, "fields", fields);
    putTaskValues(body, task);
    return readFieldDomainValues(NetworkAccess::JsonPOST(credentials_, apiUrl("/tasks/config/values"), body));
}

FieldDomainValues Server::GetTaskFieldValues(uint32_t projectId, const std::string& field, const ptree& task)
{
    return GetTaskFieldValues(projectId, std::vector<std::string>{field}, task);
}

Task Server::PutCreateTask(uint32_t projectId, const ptree& fields)
{
    ptree body;
    body.put("task.project_id", projectId);
    putTaskValues(body, fields);
    Task task;
    fromTree(NetworkAccess::JsonPOST(credentials_, apiUrl("/tasks"), body).get_child("task"), task);
    return task;
}

Task Server::PutEditTask(uint32_t taskId, const ptree& fields)
{
    ptree body;
    putTaskValues(body, fields);
    Task task;
    fromTree(NetworkAccess::JsonPOST(credentials_, apiUrl("/tasks/" + std::to_string(taskId)), body).get_child("task"),
             task);
    return task;
}

void Server::PutJoinOrg(const std::string& email)
{
    ptree body;
    body.put("email", email);
    NetworkAccess::JsonPOST(credentials_, apiUrl("/organizations/request"), body);
}

OrgFields Server::GetCreateOrgFields()
{
    std::string noTag;
    return readOrderedFields(NetworkAccess::GET(credentials_, apiUrl("/organizations/wizard"), noTag, ptree()),
                             "order");
}

void Server::PutCreateOrg(const ptree& organization)
{
    ptree body;
    body.add_child("organization", organization);
    NetworkAccess::JsonPOST(credentials_, apiUrl("/organizations"), body);
}

} // namespace Kestrion
