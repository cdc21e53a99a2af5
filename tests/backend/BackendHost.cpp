#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "backend/SystemFactory.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "server/ApiToken.h"
#include "model/Project.h"
#include "model/UserInfo.h"
#include "server/Server.h"
#include "settings/Preferences.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"
#include "upload/NetworkUploader.h"
#include "w32platform/W32PlatformBase.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <fstream>
#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace backend_testing {

bool threadsBackTo(int count)
{
    // Work items let go of their threads before those end, and the double's connection threads end once the
    // client's connections close; give them a moment (more on a loaded machine).
    return testing_support::eventually([count] { return threadCount() == count; }, std::chrono::seconds(10),
                                       std::chrono::milliseconds(10));
}

std::set<int> threadIds()
{
    std::set<int> ids;
    for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it) {
        std::ifstream comm((it->path() / "comm").string());
        std::string name;
        std::getline(comm, name);
        if (name != testing_service::FakeService::kThreadName) ids.insert(std::stoi(it->path().filename().string()));
    }
    return ids;
}

bool threadsEndedSince(const std::set<int>& before)
{
    std::vector<int> started;
    for (int id : threadIds())
        if (!before.count(id)) started.push_back(id);
    return testing_support::eventually(
        [&] {
            for (int id : started)
                if (boost::filesystem::exists("/proc/self/task/" + std::to_string(id))) return false;
            return true;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
}

std::set<int> workThreadIds()
{
    std::set<int> ids;
    for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it) {
        std::ifstream comm((it->path() / "comm").string());
        std::string name;
        std::getline(comm, name);
        if (name.rfind("work[", 0) == 0) ids.insert(std::stoi(it->path().filename().string()));
    }
    return ids;
}

std::string threadNames()
{
    std::string names;
    for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it) {
        std::ifstream comm((it->path() / "comm").string());
        std::string name;
        std::getline(comm, name);
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

int threadsNamed(const std::string& name)
{
    int n = 0;
    for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it) {
        std::ifstream comm((it->path() / "comm").string());
        std::string line;
        std::getline(comm, line);
        n += line == name.substr(0, 15);
    }
    return n;
}

int threadCount()
{
    int count = 0;
    for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it) {
        std::ifstream comm((it->path() / "comm").string());
        std::string name;
        std::getline(comm, name);
        // The double's connections end on their own time, after the client let go of them.
        if (name != testing_service::FakeService::kThreadName) ++count;
    }
    return count;
}

BackendHost::BackendHost(const boost::filesystem::path& dataDir)
    : BackendHost(std::make_unique<W32PlatformBase>(dataDir.string(), "", true))
{}

BackendHost::BackendHost(std::unique_ptr<W32PlatformBase> platform) : platform_(std::move(platform))
{
    Kestrion::Server::Instance().SetEndpoint(service_.apiUrl());
    Kestrion::Server::Instance().setApiToken(Kestrion::ApiToken()); // no user's token from an earlier test
}

BackendHost::~BackendHost()
{
    Kestrion::Backend::Shutdown();
    platform_.reset();
}

void BackendHost::start() { Kestrion::Backend::Startup(); }

void BackendHost::shutdown() { Kestrion::Backend::Shutdown(); }

Kestrion::BackendPrivate& BackendHost::backend() { return Kestrion::BackendPrivate::Instance(); }

Kestrion::Storage& BackendHost::storage()
{
    return Kestrion::SystemFactory::DefaultInstance(&backend()).get<Kestrion::Storage>();
}

Kestrion::NetworkUploader& BackendHost::uploader()
{
    return Kestrion::SystemFactory::DefaultInstance(&backend()).get<Kestrion::NetworkUploader>();
}

namespace {

// While passTime moves the clock, the tracking's waits last a millisecond: its next tick reads the clock at once.
std::atomic<bool> passingTime{false};

} // namespace

bool passTime(const boost::posix_time::ptime& to)
{
    constexpr int stepSeconds = 20; // a tick late by seconds, well short of a span without a tick
    Kestrion::ActivityTracker& tracker =
        Kestrion::SystemFactory::DefaultInstance(&Kestrion::BackendPrivate::Instance()).get<Kestrion::ActivityTracker>();
    passingTime = true;
    bool ticked = true;
    for (boost::posix_time::ptime at = Kestrion::Clock::NowSeconds(); at < to && ticked;) {
        at = std::min(at + boost::posix_time::seconds(stepSeconds), to);
        Kestrion::Clock::SetNow(at);
        ticked = testing_support::eventually(
            [&] { return !tracker.isTracking() || tracker.latestReading() >= at; }, std::chrono::seconds(10),
            std::chrono::milliseconds(1));
    }
    passingTime = false;
    if (Kestrion::Clock::NowSeconds() < to) Kestrion::Clock::SetNow(to);
    return ticked;
}

FixedClock::FixedClock(const boost::posix_time::ptime& now, bool quickUploadPauses)
{
    Kestrion::Clock::SetNow(now);
    Kestrion::Clock::SetSleepHook([this, quickUploadPauses](const boost::posix_time::time_duration& d) {
        const long micros = d.is_special() ? 0 : d.total_microseconds();
        if (passingTime && Log::CurrentThreadName() == "work[tracker]") {
            boost::this_thread::sleep_for(boost::chrono::milliseconds(1)); // an interruption point
            return;
        }
        if (quickUploadPauses && Log::CurrentThreadName() == "work[network]") {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                uploadPauses_.push_back(d.total_seconds());
            }
            boost::this_thread::sleep_for(boost::chrono::milliseconds(1)); // a short pause, an interruption point
            return;
        }
        boost::this_thread::sleep_for(boost::chrono::microseconds(micros)); // the pause in real time
    });
}

std::vector<long> FixedClock::uploadPauses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return uploadPauses_;
}

FixedClock::~FixedClock() { Kestrion::Clock::Reset(); }

void BackendHost::signInAs(uint32_t userId, const std::string& token)
{
    Kestrion::UserInfo user;
    user.user_id = userId;
    storage().InitializeForUser(user);
    backend().updateAccountData([&user](Kestrion::BackendPrivate::AccountData& account) { account.user = user; });
    Kestrion::Server::Instance().setApiToken(Kestrion::ApiToken(token));
}

void consentToTracking()
{
    namespace Preferences = Kestrion::Preferences;
    for (auto* consent : {&Preferences::ConsentInput, &Preferences::ConsentScreenshots,
                          &Preferences::ConsentApplications, &Preferences::ConsentUrls})
        consent->Set(true);
}

void cacheOrganizationWithProject(Kestrion::BackendPrivate& backend, bool legacyLoop)
{
    consentToTracking();
    backend.updateAccountData([legacyLoop](Kestrion::BackendPrivate::AccountData& account) {
        Kestrion::Organization organization;
        organization.organization_id = 3;
        if (!legacyLoop) organization.metadata.features.insert("new_tracking_loop");
        account.organizations.push_back(organization);
        Kestrion::Project project;
        project.id = 7;
        project.name = "P7";
        project.metadata.organization_id = 3;
        account.projects.insert(project);
    });
}

bool trackCachedProject(Kestrion::BackendPrivate& backend, uint32_t projectId)
{
    consentToTracking();
    backend.updateAccountData([projectId](Kestrion::BackendPrivate::AccountData& account) {
        Kestrion::Project project;
        project.id = projectId;
        project.name = "P" + std::to_string(projectId);
        account.projects.insert(project);
    });
    return backend.StartTrackingProject(projectId);
}

std::vector<std::string> stepsLogged(const std::vector<std::string>& texts)
{
    std::vector<std::string> steps;
    for (const std::string& line : testing_support::LogCapture::lines()) {
        for (const std::string& text : texts) {
            if (line.find(text) != std::string::npos) {
                steps.push_back(text);
                break;
            }
        }
    }
    return steps;
}

void BackendTest::SetUp()
{
    Kestrion::Clock::Reset();
    Log::SetLevel(Log::DEBUG);
}

void BackendTest::TearDown() { Log::SetLevel(Log::DEBUG); }

} // namespace backend_testing
