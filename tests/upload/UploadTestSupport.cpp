#include "UploadTestSupport.h"

#include "core/Clock.h"
#include "core/Exception.h"
#include "model/Task.h"
#include "model/UserInfo.h"
#include "server/NetworkAccess.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/thread/thread.hpp>

#include <sstream>
#include <thread>

namespace upload_testing {

using namespace Kestrion;

namespace {

// The tests' requests leave idle handles in the transport's pool; the program lets go of them before it ends,
// as the backend does when it goes. The doubles are reached over plain http.
class TransportCleanup : public ::testing::Environment {
public:
    // Every double of these tests (service, object store, analytics) is a plain-http server.
    void SetUp() override { NetworkAccess::AllowPlainHttp(true); }
    void TearDown() override { NetworkAccess::Cleanup(); }
};
[[maybe_unused]] ::testing::Environment* const transportCleanup =
    ::testing::AddGlobalTestEnvironment(new TransportCleanup);

} // namespace

void openProfile(Storage& store)
{
    store.selectServerFolder(kServerKey);
    UserInfo user;
    user.user_id = 5;
    store.InitializeForUser(user);
}

namespace {
std::string id(const char* type, long number) { return std::string(type) + ":" + std::to_string(number); }
long stamp(const boost::posix_time::ptime& t) { return t.is_special() ? 0 : t.time_of_day().total_seconds(); }
} // namespace

std::string identity(const TrackingStateData& r) { return id("TrackingStateData", r.project_id); }
std::string identity(const LocationFeatureState& r) { return id("LocationFeatureState", stamp(r.recorded_at)); }
std::string identity(const TrackingFeatureState& r) { return id("TrackingFeatureState", stamp(r.recorded_at)); }
std::string identity(const ActivityData& r) { return id("ActivityData", r.project_id); }
std::string identity(const TaskComplete& r) { return id("TaskComplete", r.task_id); }
std::string identity(const TaskDelete& r) { return id("TaskDelete", r.task_id); }
std::string identity(const ApplicationData& r) { return id("ApplicationData", r.project_id); }
std::string identity(const UrlData& r) { return id("UrlData", r.project_id); }
std::string identity(const TaskNoteData& r) { return id("TaskNoteData", r.task_id); }
std::string identity(const NoteData& r) { return id("NoteData", r.project_id); }
std::string identity(const LocationData& r) { return id("LocationData", r.project_id); }
std::string identity(const ScreenData& r) { return id("ScreenData", r.project_id); }
std::string identity(const FullScreenData& r) { return id("FullScreenData", r.project_id); }

void HttpTransmitter::post(const std::string& type, const std::string& recordId)
{
    boost::property_tree::ptree body;
    body.put("id", recordId);
    NetworkAccess::JsonPOST(NetworkAccess::NullCredentials::Instance(), base_ + "/" + type, body);
}

const std::vector<std::string>& recordPaths()
{
    static const std::vector<std::string> paths = {"/TrackingStateData",    "/LocationFeatureState",
                                                   "/TrackingFeatureState", "/ActivityData",
                                                   "/TaskComplete",         "/TaskDelete",
                                                   "/ApplicationData",      "/UrlData",
                                                   "/TaskNoteData",         "/NoteData",
                                                   "/LocationData",         "/ScreenData",
                                                   "/FullScreenData"};
    return paths;
}

void acceptAll(testing_service::FakeService& service)
{
    for (const std::string& path : recordPaths()) service.reply("POST", path, testing_service::Reply::Json(200, "{}"));
}

std::vector<std::string> sentIds(const testing_service::FakeService& service)
{
    std::vector<std::string> ids;
    for (const auto& request : service.requests()) {
        boost::property_tree::ptree body;
        std::istringstream in(request.body);
        try {
            boost::property_tree::read_json(in, body);
            ids.push_back(body.get<std::string>("id", "?"));
        } catch (const std::exception&) {
            ids.push_back("?");
        }
    }
    return ids;
}

void FakeBackend::record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> FakeBackend::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void FakeBackend::clearCalls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void FakeBackend::AuthenticationFailure()
{
    record("AuthenticationFailure");
    if (onFailure) onFailure();
}

void FakeBackend::AuthenticationFailureLogOut()
{
    record("LogOut");
    if (onLogOut) onLogOut();
}

int FakeBackend::RefreshCredentials(bool forced)
{
    record(forced ? "Refresh(forced)" : "Refresh");
    return refreshResult.load();
}

void FakeBackend::ValidateToken()
{
    record("Validate");
    switch (validateFailure.load()) {
    case 401: BOOST_THROW_EXCEPTION(Exception::UnauthorizedError());
    case 403: BOOST_THROW_EXCEPTION(Exception::ForbiddenError());
    case -1: BOOST_THROW_EXCEPTION(Exception::NetworkError());
    default: break;
    }
}

void FakeBackend::ApplyActivity(const ActivityData& block, OperationStatus status)
{
    record("ApplyActivity(" + identity(block) + "," + std::to_string(static_cast<int>(status)) + ")");
}

void FakeBackend::updateTaskCompletion(uint32_t taskId, const Task& task, std::exception_ptr error)
{
    record("TaskCompleted(" + std::to_string(taskId) + "," + std::to_string(task.id) + (error ? ",error)" : ")"));
}

void FakeBackend::updateTaskDeletion(uint32_t taskId, const Task& task, std::exception_ptr error)
{
    record("TaskDeleted(" + std::to_string(taskId) + "," + std::to_string(task.id) + (error ? ",error)" : ")"));
}

SleepRecorder::SleepRecorder()
{
    Clock::SetSleepHook([this](const boost::posix_time::time_duration& d) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pauses_.push_back(d.total_seconds());
        }
        do {
            boost::this_thread::sleep_for(boost::chrono::milliseconds(1)); // an interruption point
        } while (hold.load());
    });
}

SleepRecorder::~SleepRecorder() { Clock::Reset(); }

std::vector<long> SleepRecorder::pauses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
}

} // namespace upload_testing
