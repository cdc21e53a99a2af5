// The automatic start/stop controller's test bench: a backend that records starts, stops and saved attempts, a
// platform whose input the test sets, a controller that records every scheduled evaluation, and a fixture on the
// fake clock in Berlin's time zone.
#pragma once
#include "tracker/AutoStartStopController.h"
#include "FakePlatform.h"
#include "FakeTrackingBackend.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/NotificationSource.h"
#include "model/ShiftPeriodMap.h"
#include "settings/ConfigStore.h"
#include "settings/Configuration.h"
#include "settings/SystemConfigStore.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace auto_start_stop_testing {

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

inline ptime at(const char* text) { return boost::posix_time::time_from_string(text); }

struct Start {
    uint32_t project;
    uint32_t task;
    NotificationSource source;
    ptime at;
};

// Starts and stops are recorded; tracking is what they leave behind (a refused start leaves it off). `events`
// keeps their order ("start", "stop"). A test may hook the start, the stop and the save to run code on the
// calling thread before they are recorded.
class Backend : public tracker_testing::FakeTrackingBackend {
public:
    std::vector<Start> starts;
    std::vector<std::pair<NotificationSource, ptime>> stops;
    std::vector<ptime> savedAttempts;
    std::vector<std::string> events;
    std::atomic<bool> tracking{false};
    std::atomic<int> failingTrackingQueries{0};
    std::atomic<bool> refuseStarts{false}; // as a tracker that refuses, for instance for a missing consent
    Project lastProject;
    std::function<void()> onStart; // runs first in StartTracking, without the backend's lock
    std::function<void()> onSave; // runs first in SaveAutoStartStopState, without the backend's lock
    std::function<void()> onStop; // runs first in stopTrackingWithSource, without the backend's lock

    bool StartTracking(unsigned int project, unsigned int task, NotificationSource source, const ptime& start,
                       const ptime&) override
    {
        if (onStart) onStart();
        std::lock_guard lock(mutex_);
        starts.push_back({project, task, source, start});
        events.push_back("start");
        if (refuseStarts) return false;
        tracking = true;
        return true;
    }
    void stopTrackingWithSource(NotificationSource source, const ptime& when) override
    {
        if (onStop) onStop();
        std::lock_guard lock(mutex_);
        stops.emplace_back(source, when);
        events.push_back("stop");
        tracking = false;
    }
    bool IsTracking() override
    {
        if (failingTrackingQueries > 0) {
            --failingTrackingQueries;
            throw std::runtime_error("backend gone");
        }
        return tracking;
    }
    Project GetLastProject() override { return lastProject; }
    void SaveAutoStartStopState(const AutoStartStopControllerPersistentState& state) override
    {
        if (onSave) onSave();
        std::lock_guard lock(mutex_);
        savedAttempts.push_back(state.m_last_attempt);
    }
    std::size_t startCount()
    {
        std::lock_guard lock(mutex_);
        return starts.size();
    }
    std::size_t saveCount()
    {
        std::lock_guard lock(mutex_);
        return savedAttempts.size();
    }
    std::vector<std::string> eventLog()
    {
        std::lock_guard lock(mutex_);
        return events;
    }
};

class InputPlatform : public tracker_testing::FakePlatform {
public:
    std::atomic<bool> input{false};
    std::atomic<int> queries{0};
    bool QueryInputActivity(bool& mouse, bool& keyboard) override
    {
        ++queries;
        mouse = input;
        keyboard = false;
        return input;
    }
};

// Records every scheduled evaluation: its due time and the (fake) time at which it was scheduled.
class Controller : public AutoStartStopController {
public:
    using AutoStartStopController::onProjectChosen;
    struct Posted {
        ptime at; // when it was scheduled
        ptime due;
    };
    std::vector<ptime> dues;
    std::vector<Posted> posted;
    std::mutex duesMutex;
    // Runs once this class's destructor body has returned, before its members go.
    std::function<void()> whenGone;

    // The worker and the answers call post(): they end before this class's members go.
    ~Controller() override { shutdown(); }

    ptime lastDue()
    {
        std::lock_guard lock(duesMutex);
        return dues.empty() ? ptime() : dues.back();
    }
    std::size_t postCount()
    {
        std::lock_guard lock(duesMutex);
        return dues.size();
    }
    // Bounds the shutdown's wait for the answers inside the controller.
    void setAnswerWait(std::chrono::milliseconds wait) { answerWait_ = wait; }
    // Wakes the worker, so that it looks at the (fake) clock again now rather than within a second.
    void wake()
    {
        std::lock_guard lock(duesMutex);
        if (condition_) condition_->notify_all();
    }

protected:
    void post(State& state, const std::function<void()>& function, const ptime& due) override
    {
        if (!state.stopped) {
            std::lock_guard lock(duesMutex);
            condition_ = &state.condition;
            // A worker that schedules without end is caught by the counts; the record stays bounded.
            if (dues.size() < 1000000) {
                dues.push_back(due);
                posted.push_back({Clock::Now(), due});
            }
        }
        AutoStartStopController::post(state, function, due);
    }

private:
    struct Last {
        std::function<void()>& call;
        ~Last()
        {
            if (call) call();
        }
    };
    std::condition_variable_any* condition_ = nullptr;
    Last last_{whenGone}; // the last member: the first to go
};

inline Project project(uint32_t id, uint32_t organization)
{
    Project p;
    p.id = id;
    p.name = "P" + std::to_string(id);
    p.metadata.organization_id = organization;
    return p;
}

inline Rules daysRule(uint32_t organization, std::vector<AutomaticTrackingFixedPeriod> times,
                      uint32_t startProject = 11, bool waitUntilActive = false)
{
    Rules rules;
    rules.setDaysRule(AutomaticTrackingDaysRule(organization, 2, "days", startProject, 0, waitUntilActive, times));
    return rules;
}

// The threads of this process with that name.
inline int threadsNamed(const std::string& name)
{
    int count = 0;
    for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it) {
        std::ifstream comm((it->path() / "comm").string());
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    return count;
}

class AutoStartStopControllerTest : public ::testing::Test {
protected:
    AutoStartStopControllerTest()
    {
        ::tzset();
        SetMainThreadExecutor([](std::function<void()> call) { call(); });
        Configuration::SystemConfigStore::SetInstance(std::make_unique<SystemConfigWinRegistryStore>(
            boost::filesystem::path("HKEY_LOCAL_MACHINE/Software") / "Kestrion"));
        Configuration::ConfigStore::SetLegacySource([] { return boost::property_tree::ptree(); });
        Configuration::Initialize(dir.path());
        backend.projects.insert(project(11, 7));
        backend.projects.insert(project(12, 7));
        Clock::SetNow(at("2026-03-02 07:00:00")); // Monday 08:00 in Berlin
    }
    ~AutoStartStopControllerTest() override
    {
        Clock::Reset();
        Configuration::ConfigStore::SetLegacySource(nullptr);
        Configuration::SystemConfigStore::SetInstance(nullptr);
        SetMainThreadExecutor(nullptr);
        zone.reset();
        ::tzset();
    }
    void startWith(Controller& controller, const Rules& rules, ptime lastAttempt = ptime(),
                   const ShiftPeriodMap& shifts = ShiftPeriodMap())
    {
        controller.initialize(rules, shifts, AutoStartStopControllerPersistentState{lastAttempt});
        controller.start();
    }
    // Another time zone for the rest of the test.
    void useZone(const char* name)
    {
        zone.reset();
        zone = std::make_unique<testing_support::ScopedEnv>("TZ", name);
        ::tzset();
    }

    std::unique_ptr<testing_support::ScopedEnv> zone =
        std::make_unique<testing_support::ScopedEnv>("TZ", "Europe/Berlin");
    testing_support::TempDir dir;
    testing_support::ScopedEnv root{"KESTRION_COMPAT_ROOT", dir.path().string()};
    InputPlatform platform;
    Backend backend;
};

} // namespace auto_start_stop_testing
