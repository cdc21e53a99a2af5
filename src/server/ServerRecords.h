// Results of the REST client's sign-in and list operations that have no record of their own in the model.
#pragma once
#include "model/Task.h"
#include "model/UserInfo.h"
#include "server/ApiToken.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kestrion {

// The outcome of a sign-in, sign-up or account call, and of the user-info request.
struct UserInfoState {
    enum Status : int32_t { Unknown = 0, Confirming = 1, Active = 2 };
    enum Organizations : int32_t { OrganizationsUnknown = 0, HasOrganizations = 1, NoOrganizations = 2 };

    UserInfo userInfo;
    int32_t status = Unknown;
    std::string checkToken; // identifies a sign-up that awaits confirmation
    int32_t hasOrganizations = OrganizationsUnknown;
    ApiToken apiToken;
};

// The task changes of one task-list request.
struct TaskListUpdate {
    std::string etag; // the task list's entity tag after the request
    bool clear = false;
    std::vector<Task> updated;
    std::vector<Task> removed;
};

} // namespace Kestrion
