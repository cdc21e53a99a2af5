// The uploader killed at every step of a drain and started again over the same data folder: each run is a
// child process (this test binary, re-run for UploadChild.Drain) that the double kills with SIGKILL when a
// request arrives, before answering it, once at every record. Every record must arrive, and none that the double
// acknowledged may arrive again.
#include "upload/NetworkUploader.h"

#include "UploadTestSupport.h"
#include "server/NetworkAccess.h"
#include "settings/Configuration.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>

extern char** environ;

namespace {

using namespace Kestrion;
using namespace upload_testing;
using testing_service::RecordedRequest;
using testing_service::Reply;
using testing_support::ScopedEnv;
using testing_support::TempDir;

const boost::posix_time::ptime kSlot = boost::posix_time::time_from_string("2026-02-02 09:00:00");

// The child: drains the queues of the data folder to the double, then exits.
TEST(UploadChild, Drain)
{
    const char* folder = std::getenv("KESTRION_UPLOAD_CHILD_DIR");
    const char* url = std::getenv("KESTRION_UPLOAD_CHILD_URL");
    if (folder == nullptr || url == nullptr) GTEST_SKIP() << "run by the fault loop";
    UploadTestPlatform platform(folder);
    Configuration::Initialize(folder);
    Storage store;
    openProfile(store);
    NetworkAccess::Initialize();
    WorkScheduler scheduler;
    NetworkUploader uploader(scheduler, store, std::make_unique<HttpTransmitter>(url));
    uploader.Start();
    uploader.TriggerUpload();
    const bool drained = eventually([&] { return store.PendingCount() == 0; }, std::chrono::seconds(30));
    uploader.Stop(true);
    std::_Exit(drained ? 0 : 3);
}

std::string selfPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

pid_t spawnChild(const std::string& folder, const std::string& url)
{
    const std::string exe = selfPath();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("KESTRION_UPLOAD_CHILD_DIR=" + folder);
    env.push_back("KESTRION_UPLOAD_CHILD_URL=" + url);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=UploadChild.Drain";
    std::string quiet = "--gtest_brief=1";
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), filter.data(), quiet.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

TEST(UploadFaultLoop, KilledAtEveryRequestNothingIsLostAndNothingAcknowledgedIsSentAgain)
{
    TempDir dir;
    ScopedEnv keys("XDG_CONFIG_HOME", (dir / "userkeys").string());
    std::set<std::string> queued;
    {
        UploadTestPlatform platform(dir.path());
        Configuration::Initialize(dir.path());
        Storage store;
        openProfile(store);
        store.Add(TrackingStateData(true, 1, 0, NotificationSource::USER, kSlot));
        for (uint32_t project = 10; project < 14; ++project) {
            store.Add(ActivityData(project, 0, kSlot, Activity::Reading{300, 1, 2, 3, 0}));
            queued.insert("ActivityData:" + std::to_string(project));
        }
        store.Add(TaskComplete{20});
        store.Add(NoteData(30, 0, kSlot, kSlot, "n"));
        ScreenData screen;
        screen.project_id = 40;
        screen.time_slot = kSlot;
        store.Add(screen);
        queued.insert({"TrackingStateData:1", "TaskComplete:20", "NoteData:30", "ScreenData:40", "FullScreenData:40"});
    }

    testing_service::FakeService service;
    std::atomic<pid_t> child{0};
    std::atomic<int> killAt{0};
    std::atomic<int> arrivals{0};
    std::mutex mutex;
    std::map<std::string, int> received;
    std::set<std::string> acknowledged;
    std::vector<std::string> resentAfterAck;
    for (const std::string& path : recordPaths()) {
        service.on("POST", path, [&](const RecordedRequest& request) {
            const std::string id =
                request.body.substr(request.body.find(':') + 3, request.body.rfind('"') - request.body.find(':') - 3);
            std::lock_guard<std::mutex> lock(mutex);
            ++received[id];
            if (acknowledged.count(id) != 0) resentAfterAck.push_back(id);
            if (++arrivals == killAt.load()) {
                kill(child.load(), SIGKILL); // the record is sent but never acknowledged
                return Reply::Dropped();
            }
            acknowledged.insert(id);
            return Reply::Json(200, "{}");
        });
    }

    int runs = 0;
    int exitCode = -1;
    for (int step = 1; step <= 40 && exitCode != 0; ++step) {
        arrivals = 0;
        // The first run dies at its first request; every later one delivers the record its predecessor died on
        // and dies on the next, so the drain is cut once at each record.
        killAt = step == 1 ? 1 : 2;
        const pid_t pid = spawnChild(dir.path().string(), service.url());
        ASSERT_GT(pid, 0);
        child = pid;
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ++runs;
        if (WIFEXITED(status))
            exitCode = WEXITSTATUS(status);
        else
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "run " << step;
    }
    ASSERT_EQ(exitCode, 0) << "a run without a kill drains everything";
    EXPECT_EQ(runs, static_cast<int>(queued.size()) + 1) << "one kill at every request of the drain, then a clean run";

    std::lock_guard<std::mutex> lock(mutex);
    std::set<std::string> arrived;
    for (const auto& [id, count] : received) arrived.insert(id);
    EXPECT_EQ(arrived, queued) << "every record arrived";
    EXPECT_EQ(acknowledged, queued);
    EXPECT_TRUE(resentAfterAck.empty()) << resentAfterAck.size() << " acknowledged records came again";

    UploadTestPlatform platform(dir.path());
    Storage store;
    openProfile(store);
    EXPECT_EQ(store.PendingCount(), 0u);
}

} // namespace
