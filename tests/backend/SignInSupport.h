// Pieces of the backend's sign-in tests: the events the backend announces, in order, and waits for what work
// items do on their own threads.
#pragma once
#include "BackendHost.h"
#include "common/MainThread.h"

#include "core/DataUtil.h"
#include "core/Notifications.h"
#include "model/ApplicationStatus.h"
#include "model/OrgStatus.h"
#include "model/Project.h"
#include "model/ProjectMap.h"
#include "model/UserInfo.h"
#include "model/mru_list.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace backend_testing {

// Records the sign-in notifications as texts ("user:ann@example.test", "status:0", ...) and the audit and
// sign-in lines of the log beside them, so a test can read the order of both.
class SignInEvents {
public:
    SignInEvents()
    {
        using namespace Kestrion;
        unsubscribe_ = {
            UserInfoChanged.subscribe([this](const UserInfo& user) { add("user:" + user.email); }),
            LoginRequired.subscribe([this] { add("login required"); }),
            AccountConfirmationRequired.subscribe([this] { add("confirmation pending"); }),
            OrganizationStatusChanged.subscribe(
                [this](OrgStatus status) { add("organizations:" + std::to_string(static_cast<int>(status))); }),
            ApplicationStatusChanging.subscribe(
                [this](ApplicationStatus status) { add("account data:" + std::to_string(static_cast<int>(status))); }),
            ApplicationStatusChanged.subscribe(
                [this](ApplicationStatus status) { add("status:" + std::to_string(static_cast<int>(status))); }),
            ProjectsChanged.subscribe([this](const ProjectMap& projects, const Project&) {
                add("projects:" + std::to_string(projects.size()));
            }),
            ProjectMRUChanged.subscribe(
                [this](const mru_list<unsigned int, 5>& recent) { add("recent:" + std::to_string(recent.size())); }),
            UpdateCheckRequested.subscribe([this] { add("update check"); }),
        };
        clear(); // the remembered values replayed at subscription
    }
    ~SignInEvents()
    {
        for (auto& unsubscribe : unsubscribe_) unsubscribe();
    }
    SignInEvents(const SignInEvents&) = delete;
    SignInEvents& operator=(const SignInEvents&) = delete;

    // What was delivered up to now (every notification queued before the call).
    std::vector<std::string> all() const { return events_.all(); }
    int count(const std::string& event) const
    {
        int n = 0;
        for (const std::string& e : all()) n += e == event;
        return n;
    }
    void clear() { events_.clear(); }

private:
    void add(const std::string& event) { events_.add(event); }

    testing_support::Delivered<std::string> events_;
    std::vector<std::function<void()>> unsubscribe_;
};

// Where a browser sign-in's authorize URL sends the browser back: the loopback port (0 when the return address is
// not "http://127.0.0.1:<port>/...") and the state to bring back.
struct BrowserReturn {
    uint16_t port = 0;
    std::string state;
};
inline BrowserReturn browserReturnOf(const std::string& authorizeUrl)
{
    const auto query = Utility::ParseQuery(authorizeUrl);
    const std::string redirect = query.count("redirect_uri") ? query.at("redirect_uri") : std::string();
    const std::string prefix = "http://127.0.0.1:";
    BrowserReturn found;
    found.state = query.count("state") ? query.at("state") : std::string();
    if (redirect.rfind(prefix, 0) == 0)
        found.port = static_cast<uint16_t>(
            std::stoi(redirect.substr(prefix.size(), redirect.find('/', prefix.size()) - prefix.size())));
    return found;
}

} // namespace backend_testing
