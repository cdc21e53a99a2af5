// The running backend's uploads through faults of the service double: server errors, transport failures, discard
// replies and a 401 followed by authentication recovery. The double journals every record it receives and each
// one it acknowledges; whatever the fault, every record arrives, none is lost, none comes again after its
// acknowledgement, and the project's totals agree with what the server accepted.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "model/LocationData.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/TaskRequests.h"
#include "model/TrackedActivity.h"
#include "model/TrackingStateData.h"
#include "server/Server.h"
#include "storage/Storage.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

using namespace Kestrion;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;
using testing_service::RecordedRequest;
using testing_service::Reply;

namespace {

const boost::posix_time::ptime kNow = time_from_string("2026-03-02 12:00:00");
constexpr uint32_t kProject = 7;

// The record paths and how many records the test queues for each.
const std::map<std::string, int> kRecordsByPath = {
    {"/api/v1/client/tracking_state", 1}, {"/api/v1/activities", 2},     {"/api/v1/tasks/7/complete", 1},
    {"/api/v1/activities/applications", 2}, {"/api/v1/activities/urls", 2}, {"/api/v1/locations", 1},
};

// A port on which nothing listens.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

enum class Fault { Reply, Refused };

struct FaultCase {
    const char* name;
    Fault fault;
    Reply reply; // the answer to the first request of every record path (Fault::Reply)
    bool discards; // the faulty answer drops its record
    const char* logged; // a line the fault leaves
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

Reply discardReply(int status)
{
    return Reply::Json(status, R"({"error":"invalid record","discard_request":true})");
}

Reply cutMidBody()
{
    Reply reply = Reply::Json(201, R"({"padding":"................................................"})");
    reply.fault = Reply::Fault::DropMidBody;
    return reply;
}

const FaultCase kCases[] = {
    {"ServiceUnavailable", Fault::Reply, Reply::Json(503, "{}"), false, "Error uploading "},
    {"InternalServerError", Fault::Reply, Reply::Text(500, "<html>oops</html>", "text/html"), false,
     "Error uploading "},
    {"ConnectionRefused", Fault::Refused, Reply(), false, "Network Error uploading "},
    {"ConnectionClosedWithoutAnswer", Fault::Reply, Reply::Dropped(), false, "Network Error uploading "},
    {"ConnectionCutMidReply", Fault::Reply, cutMidBody(), false, "Network Error uploading "},
    {"StalledThenCut", Fault::Reply, Reply::Stalled(), false, "Network Error uploading "},
    // The task completion hands its 400 to the backend; every other record is dropped by the loop.
    {"Discard", Fault::Reply, discardReply(400), true, "Server requested we not retry request. Discarding "},
    // The discard flag on a 401 drops nothing: recovery validates the token and every record goes again.
    {"UnauthorizedThenRecovered", Fault::Reply, discardReply(401), false, "(AUTH_FAIL) "},
};

class BackendUploadFaultsTest : public backend_testing::RunningBackendTest,
                                public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        clock.emplace(kNow, true);
        testing_service::installServiceRoutes(host->service());
        for (const auto& [path, count] : kRecordsByPath) journal(path);
        host->signInAs(5);
        backend().updateAccountData([](BackendPrivate::AccountData& account) {
            Project project;
            project.id = kProject;
            project.name = "Uploads";
            account.projects.insert(project);
        });
    }
    void TearDown() override
    {
        host->service().releaseStalls();
        RunningBackendTest::TearDown();
        clock.reset();
    }

    // Journals every request of the path; its first request meets the case's fault, the others the double's own
    // answer (or the fault, for a discard, which drops its record).
    void journal(const std::string& path)
    {
        const Reply fault = GetParam().reply;
        const std::string method = "POST";
        host->service().on(method, path, [this, path, fault](const RecordedRequest& request) {
            const std::string key = path + " " + request.body;
            bool faulty = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++received[key];
                if (acknowledged.count(key) != 0) resentAfterAcknowledgement.push_back(key);
                faulty = GetParam().fault == Fault::Reply && ++attempts[path] == 1;
                if (!faulty) acknowledged.insert(key);
                if (faulty && GetParam().discards) discarded.insert(key);
            }
            if (faulty) return fault;
            return path == "/api/v1/tasks/7/complete"
                ? Reply::Json(200, R"({"task":{"id":"7","summary":"Fix","project_id":"7","status":"completed"}})")
                : Reply::Json(201, "{}");
        });
    }

    void queueRecords()
    {
        const auto slot = time_from_string("2026-03-02 10:00:00");
        backend().queueTrackingState(TrackingStateData(true, kProject, 9, NotificationSource::USER, slot));
        for (int i = 0; i < 2; ++i) {
            TrackedActivity block;
            block.project = kProject;
            block.task = 9;
            block.start = slot + boost::posix_time::minutes(10 * i);
            block.reading.tracked = 600;
            block.reading.keyboard = static_cast<uint16_t>(10 + i);
            Activity::Application app;
            app.id = "editor";
            app.tracked = 300;
            block.applications.push_back(app);
            Activity::Url url;
            url.url = "https://example.org/" + std::to_string(i);
            url.tracked = 100;
            block.urls.push_back(url);
            backend().RecordActivity(block);
        }
        backend().addTaskComplete(TaskComplete{7});
        backend().AddLocationData(LocationData(kProject, 9, slot, slot, 1.5f, 2.5f, 10.0f, 3, LocationSiteEnter));
    }

    Project project()
    {
        Project found;
        backend().updateAccountData([&found](BackendPrivate::AccountData& account) {
            const auto& byId = account.projects.get<ProjectIndex::ById>();
            if (const auto it = byId.find(kProject); it != byId.end()) found = *it;
        });
        return found;
    }

    std::optional<backend_testing::FixedClock> clock;
    std::mutex mutex;
    std::map<std::string, int> received; // by path and body
    std::map<std::string, int> attempts; // by path
    std::set<std::string> acknowledged;
    std::set<std::string> discarded;
    std::vector<std::string> resentAfterAcknowledgement;
};

TEST_P(BackendUploadFaultsTest, EveryRecordArrivesOnceAcknowledgedAndTheTotalsFollowTheServer)
{
    const FaultCase& fault = GetParam();
    queueRecords();
    ASSERT_EQ(project().total_tracked, seconds(1200));

    const std::string live = host->service().apiUrl();
    if (fault.fault == Fault::Refused)
        Server::Instance().SetEndpoint("http://127.0.0.1:" + std::to_string(closedPort()) + "/api/v1");
    host->uploader().Start();
    host->uploader().TriggerUpload();
    if (fault.fault == Fault::Refused) {
        ASSERT_TRUE(backend_testing::eventually([&] { return log.count(fault.logged) > 0; }));
        Server::Instance().SetEndpoint(live);
    }
    const bool drained = backend_testing::eventually([&] {
        if (fault.reply.fault == Reply::Fault::Stall) host->service().releaseStalls();
        return host->storage().PendingCount() == 0;
    });
    ASSERT_TRUE(drained) << host->storage().PendingCount() << " records left";

    EXPECT_GE(log.countContaining(fault.logged), 1) << fault.logged;
    std::lock_guard<std::mutex> lock(mutex);
    std::map<std::string, int> arrivedByPath;
    for (const auto& [key, count] : received) ++arrivedByPath[key.substr(0, key.find(' '))];
    EXPECT_EQ(arrivedByPath, kRecordsByPath) << "every record arrived, each with its own body";
    EXPECT_TRUE(resentAfterAcknowledgement.empty())
        << resentAfterAcknowledgement.size() << " acknowledged records came again";
    for (const auto& [key, count] : received) {
        const bool dropped = discarded.count(key) != 0;
        EXPECT_EQ(acknowledged.count(key), dropped ? 0u : 1u) << key;
        if (dropped) {
            EXPECT_EQ(count, 1) << "a discarded record is not sent again: " << key;
        }
    }

    // One of the two blocks is dropped by a discard; the totals keep what the server accepted, and nothing
    // stays counted as pending.
    const time_duration kept = seconds(fault.discards ? 600 : 1200);
    const Project after = project();
    EXPECT_EQ(after.total_tracked, kept);
    EXPECT_EQ(after.server_tracked, kept);
    EXPECT_EQ(host->storage().PendingActivityTime(kProject, {}, {}), seconds(0));
    if (!fault.discards) {
        EXPECT_FALSE(clock->uploadPauses().empty()) << "the failure paused the uploads";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, BackendUploadFaultsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

} // namespace
