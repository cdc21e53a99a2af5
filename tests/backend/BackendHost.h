// A host of the real backend for tests: a Windows platform over a temporary data folder and a compat root, the
// server client pointed at the local service double, and the backend's static entries.
#pragma once
#include "common/LogCapture.h"
#include "common/TempDir.h"

#include "FakeService.h"

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class W32PlatformBase;

namespace Kestrion {
class BackendPrivate;
class Storage;
} // namespace Kestrion

namespace backend_testing {

// Threads of this process, by the kernel's count.
int threadCount();

class BackendHost {
public:
    // The platform over the data folder (its shutdown marker included) and the server client on the double.
    explicit BackendHost(const boost::filesystem::path& dataDir);
    // Shuts the backend down when one is left, then removes the platform.
    ~BackendHost();
    BackendHost(const BackendHost&) = delete;
    BackendHost& operator=(const BackendHost&) = delete;

    void start();
    void shutdown();
    Kestrion::BackendPrivate& backend();
    // The store that the running backend's factory built.
    Kestrion::Storage& storage();

    testing_service::FakeService& service() { return service_; }

    // A signed-in state without the sign-in flow: the store opens the user's profile, the account data holds
    // the user, and the server client starts without entity tags.
    void signInDirectly(uint32_t userId);

private:
    testing_service::FakeService service_;
    std::unique_ptr<W32PlatformBase> platform_;
};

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
        host = std::make_unique<BackendHost>(data());
        host->start();
    }
    void TearDown() override
    {
        host.reset();
        BackendTest::TearDown();
    }
    Kestrion::BackendPrivate& backend() { return host->backend(); }

    std::unique_ptr<BackendHost> host;
};

} // namespace backend_testing
