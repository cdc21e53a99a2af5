// A start on a data folder that a healthy run left, which refuses the run host's own first save: the disk filled
// since, or the folder may no longer be written (immutable). The run names the cause and ends with exit code 1, the
// backend shut down before the exit, and nothing of the run is left behind.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::HelperEnvironment;
using namespace run_test;

namespace {

// The immutable flag of a folder (chattr +i), taken away again when the object ends. set() is false where the file
// system or the process's rights do not allow it.
class ImmutableFolder {
public:
    explicit ImmutableFolder(fs::path folder) : folder_(std::move(folder)) {}
    ~ImmutableFolder()
    {
        if (set_) change(false);
    }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool set() { return set_ = change(true); }

private:
    bool change(bool immutable) const
    {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    fs::path folder_;
    bool set_ = false;
};

struct RefusalCase {
    const char* name;
    bool fullDisk; // else the data folder is made immutable
    const char* cause; // what the system says of the save
};

class RunHostRefusedStart : public ::testing::TestWithParam<RefusalCase> {
protected:
    void SetUp() override
    {
        if (GetParam().fullDisk) {
            disk = std::make_unique<ScopedDisk>(environment.root.path() / "disk", 1024, false);
            if (!disk->mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
            dataFolder = environment.root.path() / "disk" / "data";
            // The logs on a disk that has room, so they show the second start.
            fs::create_directories(dataFolder / "logs");
            logs = std::make_unique<ScopedDisk>(dataFolder / "logs", 8192, false);
        }
        runs = std::make_unique<ServiceRuns>(demo, environment.root.path(), dataFolder);
    }

    HelperEnvironment environment;
    testing_service::DemoService demo{(environment.root.path() / "service").string(), false};
    fs::path dataFolder = environment.root.path() / "data";
    std::unique_ptr<ScopedDisk> disk;
    std::unique_ptr<ScopedDisk> logs; // after the disk it is mounted in
    std::unique_ptr<ServiceRuns> runs;
};

TEST_P(RunHostRefusedStart, TheRunNamesTheCauseShutsTheBackendDownAndExitsOne)
{
    const RefusalCase& row = GetParam();
    ASSERT_EQ(runs->start(1, "2")->waitExit(120s), 0) << runs->output(1);
    ImmutableFolder immutable(dataFolder);
    if (row.fullDisk) {
        disk->fill();
    } else if (!immutable.set()) {
        GTEST_SKIP() << "the data folder's file system cannot make it immutable here";
    }

    const int code = runs->start(2, "3")->waitExit(60s);
    const std::string output = runs->output(2);
    EXPECT_EQ(code, 1) << output;
    const std::string refused =
        "kestrion-run: " + (dataFolder / "settings.json").string() + ": write error: " + row.cause + "\n";
    EXPECT_NE(output.find(refused), std::string::npos) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    // The backend of the second start ran its whole shutdown, and the run took its segment and event along.
    const std::string log = testing_support::readFile(dataFolder / "logs" / "kestrion.log");
    const size_t start = log.rfind("Backend Startup");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_NE(log.find("(SHUTDOWN) Shutdown client", start), std::string::npos) << log.substr(start);
    EXPECT_NE(log.find("Backend destructor", start), std::string::npos) << log.substr(start);
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Folders, RunHostRefusedStart,
                         ::testing::Values(RefusalCase{"DiskFull", true, "No space left on device"},
                                           RefusalCase{"Immutable", false, "Operation not permitted"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
