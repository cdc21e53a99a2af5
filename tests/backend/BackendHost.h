// A host of the real backend for tests: a Windows platform over a temporary data folder and a compat root, the
// server client pointed at the local service double, and the backend's static entries.
#pragma once
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/MainThread.h"
#include "common/TempDir.h"

#include "FakeService.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class W32PlatformBase;

namespace Kestrion {
class BackendPrivate;
class NetworkUploader;
class Storage;
} // namespace Kestrion

namespace backend_testing {

// Threads of this process, by the kernel's count, without those of the service double.
int threadCount();
// Waits up to two seconds until threadCount() is count; false when it never was.
bool threadsBackTo(int count);
// The kernel's ids of this process's threads, without those of the service double.
std::set<int> threadIds();
// Waits up to ten seconds for the end of every thread that is not in `before` and not the double's; false when one
// is still there.
bool threadsEndedSince(const std::set<int>& before);
// The kernel's ids of the threads the backend starts: its work items and workers, all named "work[" + name + "]".
std::set<int> workThreadIds();
// The names of all threads of this process, for a failure message.
std::string threadNames();
// Threads of this process with that name (as the kernel keeps it: the first 15 characters).
int threadsNamed(const std::string& name);

class BackendHost {
public:
    // The platform over the data folder (its shutdown marker included) and the server client on the double.
    explicit BackendHost(const boost::filesystem::path& dataDir);
    // The same over a platform of the test's (one over the data folder, with its marker).
    explicit BackendHost(std::unique_ptr<W32PlatformBase> platform);
    // Shuts the backend down when one is left, then removes the platform.
    ~BackendHost();
    BackendHost(const BackendHost&) = delete;
    BackendHost& operator=(const BackendHost&) = delete;

    void start();
    void shutdown();
    Kestrion::BackendPrivate& backend();
    // The store that the running backend's factory built.
    Kestrion::Storage& storage();
    // The uploader of the running backend's factory (started by the account's start-up work, or by a test).
    Kestrion::NetworkUploader& uploader();
    // Signed in without the sign-in exchange: the user's profile opened in the store, the account's user set and a
    // token installed in the server client.
    void signInAs(uint32_t userId, const std::string& token = "token-of-test");

    testing_service::FakeService& service() { return service_; }

private:
    testing_service::FakeService service_;
    std::unique_ptr<W32PlatformBase> platform_;
};

// Fixes the clock's "now" for a test; every sleep waits in real time (an interruption point), so the
// backend thread's waits do not move the fixed time. With quickUploadPauses, the upload loop's back-off sleeps
// last a millisecond instead and only their lengths are kept.
class FixedClock {
public:
    explicit FixedClock(const boost::posix_time::ptime& now, bool quickUploadPauses = false);
    ~FixedClock();
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    // The upload loop's pauses so far, in whole seconds (with quickUploadPauses).
    std::vector<long> uploadPauses() const;

private:
    mutable std::mutex mutex_;
    std::vector<long> uploadPauses_;
};

// Moves the fixed clock forward to `to` as time passes under a running tracking: in steps of 20 seconds, each once
// the tracking's tick has read it (its waits last a millisecond meanwhile), so that no span between two ticks is
// one that no tick counted. Without a tracking the clock is set there. False when a tick did not come.
bool passTime(const boost::posix_time::ptime& to);

// Polls the condition until it holds; false after the limit (the backend's waits are longer than most).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return testing_support::eventually(condition, limit);
}

// The user's consents to input, screenshots, applications and URLs, which tracking a project asks for.
void consentToTracking();
// With those consents, a project "P<id>" in the account's cache, tracked; false when the start was refused.
bool trackCachedProject(Kestrion::BackendPrivate& backend, uint32_t projectId);
// With those consents, organisation 3 on the session loop (or the legacy loop) and its project 7 ("P7") in the
// account's cache.
void cacheOrganizationWithProject(Kestrion::BackendPrivate& backend, bool legacyLoop = false);

// The messages that hold any of the texts, in the order logged, each reduced to the first text it holds.
std::vector<std::string> stepsLogged(const std::vector<std::string>& texts);

// A fresh folder with a compat root, for one test.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    testing_support::TempDir root;
    testing_support::ScopedEnv env{"KESTRION_COMPAT_ROOT", root.path().string()};
    testing_support::ScopedEnv home{"XDG_CONFIG_HOME", (root / "config").string()};
    testing_support::LogCapture log;
    boost::filesystem::path data() const { return root / "data"; }
};

// A backend started over the data folder for each test, shut down after it.
class RunningBackendTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        host = makeHost();
        host->start();
    }
    // The host of each test; a fixture may give it a platform of its own.
    virtual std::unique_ptr<BackendHost> makeHost() { return std::make_unique<BackendHost>(data()); }
    void TearDown() override
    {
        host.reset();
        BackendTest::TearDown();
    }
    Kestrion::BackendPrivate& backend() { return host->backend(); }

    std::unique_ptr<BackendHost> host;
};

} // namespace backend_testing
