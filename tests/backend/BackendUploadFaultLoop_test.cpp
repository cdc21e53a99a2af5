// The backend killed (SIGKILL) at every step of an upload and started again over the same data folder. Each run
// is a child process (this test program, re-run for BackendUploadChild.Drain) that drains the queues a backend
// recorded. For every kind of step and every N, a fresh copy of the recorded folder is drained by a run killed
// at its N-th step of that kind, then by a run left alone: every record must arrive, and none that the double
// acknowledged may arrive again, except the one record whose removal a kill after its reply kept from the disk.
// Screenshots and task notes are among the records: their files go to object storage before their records.
#include "BackendHost.h"

#include "backend/BackendPrivate.h"
#include "common/ChildProcess.h"
#include "common/TempDir.h"
#include "model/ActivityData.h"
#include "model/LocationData.h"
#include "model/NoteData.h"
#include "model/NotificationSource.h"
#include "model/ScreenData.h"
#include "model/TaskNoteData.h"
#include "model/TaskRequests.h"
#include "model/TrackedActivity.h"
#include "model/TrackingStateData.h"
#include "platform/Platform.h"
#include "server/Server.h"
#include "storage/Storage.h"
#include "storage/SyscallFaults.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace Kestrion;
using boost::posix_time::time_from_string;
using testing_service::RecordedRequest;
using testing_service::Reply;

namespace fs = boost::filesystem;

namespace {

const char* const kDataVariable = "KESTRION_UPLOAD_CHILD_DATA";
const char* const kUrlVariable = "KESTRION_UPLOAD_CHILD_URL";
const char* const kKillVariable = "KESTRION_UPLOAD_CHILD_KILL"; // "send N" or "file N"
constexpr int kKilled = 128 + SIGKILL;

// ---- the child ----

std::atomic<int> sendsBeforeKill{0};

// The line each transmission logs before its request leaves.
void killBeforeTheNthSend(const Log::Record& record)
{
    const bool sending = record.message.rfind("Uploading ", 0) == 0 || record.message.rfind("Completing task #", 0) == 0;
    if (sending && --sendsBeforeKill == 0) raise(SIGKILL);
}

// Drains the queues of the data folder to the double, killed where the plan says, then shuts down.
TEST(BackendUploadChild, Drain)
{
    const char* data = std::getenv(kDataVariable);
    const char* url = std::getenv(kUrlVariable);
    if (data == nullptr || url == nullptr) GTEST_SKIP() << "run by the fault loop";
    Log::SetLevel(Log::DEBUG);
    backend_testing::BackendHost host(data);
    Server::Instance().SetEndpoint(url);
    host.start();
    host.signInAs(5);

    std::string kind;
    int at = 0;
    if (const char* kill = std::getenv(kKillVariable)) std::istringstream(kill) >> kind >> at;
    if (kind == "send") {
        sendsBeforeKill = at;
        Log::SetCallback(&killBeforeTheNthSend);
    } else if (kind == "file") {
        const fs::path queueFile = Platform::Instance().GetStoragePath(host.backend().GetDataFilePath("x.xml"));
        storage_testing::faultFolder = queueFile.parent_path().string();
        storage_testing::syscallFaults = storage_testing::FaultPlan{at, storage_testing::FaultPlan::Action::Kill};
    }
    host.uploader().Start();
    host.uploader().TriggerUpload();
    const bool drained =
        backend_testing::eventually([&] { return host.storage().PendingCount() == 0; }, std::chrono::seconds(30));
    storage_testing::syscallFaults = storage_testing::FaultPlan{};
    Log::SetCallback(nullptr);
    // Ends as a test does, so that a sanitizer's findings in the child make its exit code.
    EXPECT_TRUE(drained) << host.storage().PendingCount() << " records left";
    host.shutdown();
}

// ---- the loop ----

enum class Step {
    BeforeSend, // the child, before the N-th request leaves
    RequestArrived, // the double, when the N-th request arrived, before answering it
    ReplySent, // the double, once the N-th reply went out (the child may have removed the record or not)
    FileStep, // the child, before its N-th write, flush, rename or remove in the account's folder
};

const char* stepName(Step step)
{
    switch (step) {
    case Step::BeforeSend: return "BeforeSend";
    case Step::RequestArrived: return "RequestArrived";
    case Step::ReplySent: return "ReplySent";
    case Step::FileStep: return "FileStep";
    }
    return "?";
}

void PrintTo(Step step, std::ostream* out) { *out << stepName(step); }

// The record paths and the number of records queued for each. A screenshot and a task note go in two steps:
// their files to object storage first ("/storage/", journalled apart), then their records.
const std::map<std::string, int> kRecordsByPath = {
    {"/api/v1/client/tracking_state", 1}, {"/api/v1/activities", 3}, {"/api/v1/tasks/7/complete", 1},
    {"/api/v1/tasks/7/notes", 1},         {"/api/v1/notes", 1},      {"/api/v1/locations", 1},
    {"/api/v1/screens", 1},
};
// The objects that reach the storage, by the end of their keys.
const std::vector<std::string> kObjects = {"/1_thumb.jpg", "/1.jpg", "/photo.jpg"};

// What identifies a request's record across runs: its body, but a task note by its text, since each run stores
// its attachment under a folder of its own.
std::string recordKey(const std::string& path, const std::string& body)
{
    if (path != "/api/v1/tasks/7/notes") return path + " " + body;
    const auto at = body.find("\"text\"");
    return path + " " + body.substr(at, body.find('\n', at) - at);
}

std::string formKey(const std::string& body)
{
    const auto at = body.find("name=\"key\"");
    if (at == std::string::npos) return "";
    const auto start = body.find("\r\n\r\n", at) + 4;
    return body.substr(start, body.find("\r\n", start) - start);
}

// What a child wrote, for a failure message: its sanitizer and test failure reports, else its last lines.
std::string childOutput(const fs::path& file)
{
    const std::string output = testing_support::readFile(file);
    for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "Failure"})
        if (const auto at = output.find(mark); at != std::string::npos) return output.substr(at, 12000);
    return output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
}

void copyFolder(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (fs::directory_iterator it(from), end; it != end; ++it) {
        if (fs::is_directory(it->status()))
            copyFolder(it->path(), to / it->path().filename());
        else if (fs::is_regular_file(it->status()))
            fs::copy_file(it->path(), to / it->path().filename());
    }
}

class BackendUploadFaultLoopTest : public backend_testing::BackendTest, public ::testing::WithParamInterface<Step> {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        for (const auto& [path, count] : kRecordsByPath) journal(path);
        service.on("POST", "/api/v1/upload_ticket", [this](const RecordedRequest&) {
            return Reply::Json(200, R"({"url":")" + service.url() +
                                        R"(/storage/","prefix":"objects/","params":{"policy":"p"},)"
                                        R"("expires":"2999-01-01T00:00:00Z"})");
        });
        service.on("POST", "/storage/", [this](const RecordedRequest& request) {
            std::lock_guard<std::mutex> lock(mutex);
            if (GetParam() == Step::RequestArrived && ++arrivals == killAt.load()) {
                killChild();
                return Reply::Dropped();
            }
            stored.insert(formKey(request.body));
            return Reply::Status(204);
        });
        service.observe([this](const RecordedRequest& request, const Reply&) {
            if (kRecordsByPath.count(request.path) != 0 && GetParam() == Step::ReplySent && ++replies == killAt.load())
                killChild();
        });
        record();
    }

    // The account's queues as a backend records them, in the seed folder (the double's address names the
    // server folder, as it does for the children).
    void record()
    {
        backend_testing::BackendHost host(data());
        Server::Instance().SetEndpoint(service.apiUrl());
        host.start();
        host.signInAs(5);
        const auto slot = time_from_string("2026-03-02 10:00:00");
        host.backend().queueTrackingState(TrackingStateData(true, 7, 9, NotificationSource::USER, slot));
        for (int i = 0; i < kRecordsByPath.at("/api/v1/activities"); ++i) {
            TrackedActivity block;
            block.project = 7;
            block.start = slot + boost::posix_time::minutes(10 * i);
            block.reading.tracked = static_cast<uint16_t>(600 - i);
            host.backend().RecordActivity(block);
        }
        host.backend().addTaskComplete(TaskComplete{7});
        host.storage().Add(NoteData(7, 9, slot, slot, "a note"));
        host.backend().AddLocationData(LocationData(7, 9, slot, slot, 1.5f, 2.5f, 10.0f, 3, LocationSiteEnter));
        const fs::path files = Platform::Instance().GetStoragePath("screens");
        fs::create_directories(files);
        testing_support::writeFile(files / "shot_thumb.jpg", "thumbnail");
        testing_support::writeFile(files / "shot.jpg", std::string(4096, 'f'));
        ScreenData shot;
        shot.project_id = 7;
        shot.time_slot = slot;
        shot.recorded_at = slot;
        shot.key = "shot";
        shot.screen.display = 1;
        shot.thumbfilename = "screens/shot_thumb.jpg";
        shot.filename = "screens/shot.jpg";
        host.backend().AddScreenData(shot);
        testing_support::writeFile(files / "photo.jpg", "photo");
        host.storage().Add(
            TaskNoteData(7, slot, "a task note", {TaskNoteAttachment{"screens/photo.jpg", "photo.jpg", ""}}));
        ASSERT_EQ(host.storage().PendingCount(), 9u);
        host.shutdown();
    }

    // Journals every request of the path and acknowledges it, unless the request is the one to kill at.
    void journal(const std::string& path)
    {
        service.on("*", path, [this, path](const RecordedRequest& request) {
            const std::string key = recordKey(path, request.body);
            std::lock_guard<std::mutex> lock(mutex);
            ++received[key];
            if (acknowledged.count(key) != 0) resentAfterAcknowledgement.push_back(key);
            if (GetParam() == Step::RequestArrived && ++arrivals == killAt.load()) {
                killChild();
                return Reply::Dropped();
            }
            acknowledged.insert(key);
            return path == "/api/v1/tasks/7/complete"
                ? Reply::Json(200, R"({"task":{"id":"7","summary":"Fix","project_id":"7","status":"completed"}})")
                : Reply::Json(201, "{}");
        });
    }

    void killChild()
    {
        testing_support::eventually([&] { return child.load() > 0; }, std::chrono::seconds(1),
                                    std::chrono::milliseconds(1));
        ::kill(child.load(), SIGKILL);
    }

    // Runs one child over the folder; its exit code, -1 when it did not end in time.
    int run(const fs::path& root, const std::string& kill, const std::string& name)
    {
        std::vector<std::string> environment = {
            "KESTRION_COMPAT_ROOT=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
            std::string(kDataVariable) + "=" + (root / "data").string(),
            std::string(kUrlVariable) + "=" + service.apiUrl()};
        if (!kill.empty()) environment.push_back(std::string(kKillVariable) + "=" + kill);
        testing_support::ChildProcess process({testing_support::selfExecutable().string(),
                                               "--gtest_filter=BackendUploadChild.Drain", "--gtest_brief=1"},
                                              root / (name + ".out"), environment);
        child = process.pid();
        const int code = process.waitExit(std::chrono::seconds(60));
        child = 0;
        return code;
    }

    std::atomic<pid_t> child{0};
    std::atomic<int> killAt{0};
    std::atomic<int> arrivals{0};
    std::atomic<int> replies{0};
    std::mutex mutex;
    std::map<std::string, int> received; // by path and body
    std::set<std::string> acknowledged;
    std::set<std::string> stored; // object keys
    std::vector<std::string> resentAfterAcknowledgement;
    // Last, so that it stops, with its handlers, before what they use goes.
    testing_service::FakeService service;
};

TEST_P(BackendUploadFaultLoopTest, KilledAtEveryStepAndRestartedEveryRecordArrivesAndNoneAgainOnceAcknowledged)
{
    const Step step = GetParam();
    // A kill after the reply and before the removal reached the disk makes that one record go again.
    const std::size_t repeatable = step == Step::ReplySent || step == Step::FileStep ? 1 : 0;
    bool finished = false;
    int kills = 0;
    for (int n = 1; n <= 200 && !finished; ++n) {
        SCOPED_TRACE(std::string(stepName(step)) + " " + std::to_string(n));
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.clear();
            acknowledged.clear();
            stored.clear();
            resentAfterAcknowledgement.clear();
        }
        const fs::path scenario = root / ("run-" + std::to_string(n));
        copyFolder(root / "data", scenario / "data");
        if (fs::exists(root / "config")) copyFolder(root / "config", scenario / "config");
        if (fs::exists(root / "registry")) copyFolder(root / "registry", scenario / "registry");

        arrivals = 0;
        replies = 0;
        killAt = n;
        std::string kill;
        if (step == Step::BeforeSend) kill = "send " + std::to_string(n);
        if (step == Step::FileStep) kill = "file " + std::to_string(n);
        const int first = run(scenario, kill, "killed");
        killAt = 0;
        ASSERT_TRUE(first == kKilled || first == 0) << "exit " << first << ": " << childOutput(scenario / "killed.out");
        // A run that never came to its N-th step drained everything: every step was visited.
        finished = first == 0;
        if (!finished) {
            ++kills;
            ASSERT_EQ(run(scenario, "", "restarted"), 0) << childOutput(scenario / "restarted.out");
        }

        std::lock_guard<std::mutex> lock(mutex);
        std::map<std::string, int> arrivedByPath;
        for (const auto& [key, count] : received) ++arrivedByPath[key.substr(0, key.find(' '))];
        EXPECT_EQ(arrivedByPath, kRecordsByPath) << "every record arrived";
        EXPECT_EQ(acknowledged.size(), received.size()) << "every record was acknowledged";
        EXPECT_LE(resentAfterAcknowledgement.size(), repeatable)
            << resentAfterAcknowledgement.size() << " acknowledged records came again";
        for (const std::string& object : kObjects)
            EXPECT_TRUE(std::any_of(stored.begin(), stored.end(),
                                    [&](const std::string& key) {
                                        return key.size() >= object.size() &&
                                            key.compare(key.size() - object.size(), object.size(), object) == 0;
                                    }))
                << object << " reached the storage";
        if (!HasFailure()) fs::remove_all(scenario);
    }
    EXPECT_TRUE(finished) << "the drain has no more steps than the loop tries";
    // Each record of the drain takes at least one step of every kind.
    int records = 0;
    for (const auto& [path, count] : kRecordsByPath) records += count;
    EXPECT_GE(kills, records);
}

INSTANTIATE_TEST_SUITE_P(Steps, BackendUploadFaultLoopTest,
                         ::testing::Values(Step::BeforeSend, Step::RequestArrived, Step::ReplySent, Step::FileStep),
                         [](const ::testing::TestParamInfo<Step>& info) { return stepName(info.param); });

} // namespace
